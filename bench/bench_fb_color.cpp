// Benchmark of the foreground colour estimate (mat_estimate_fb_color) as the
// matting object calls it (F only, lo = 1, hi = 253), on generated photographs
// with a soft matte band: 1920 x 1080 and 4000 x 3000.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "softedge/fb_color.h"

namespace {

// Times a colour-estimation call on a synthetic RGB image and its matching alpha plane. make_photo
// builds both from a fixed noise seed, so equal sizes give equal pixels from run to run. Each
// benchmark builds its input and output buffers before the timed loop, and the loop then
// overwrites the same outputs on each pass. One variant requests the foreground alone, the other
// both layers.
struct Photo {
  int w, h;
  std::vector<unsigned char> img, alpha;
};

// Smooth, textured foreground and background composed through a wobbly
// ellipse whose edge ramps over about 1.5% of the shorter side.
Photo make_photo(int w, int h) {
  Photo p{w, h, std::vector<unsigned char>(static_cast<size_t>(w) * h * 3), std::vector<unsigned char>(static_cast<size_t>(w) * h)};
  const double cx = w * 0.5, cy = h * 0.55, rx = w * 0.3, ry = h * 0.35;
  const double band = std::min(w, h) * 0.015;
  uint32_t noise = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = (x - cx) / rx, v = (y - cy) / ry;
      const double ang = std::atan2(v, u);
      const double r = std::sqrt(u * u + v * v) * (1.0 + 0.08 * std::sin(7 * ang) + 0.03 * std::sin(23 * ang));
      const double d = (1.0 - r) * std::min(rx, ry);  // about pixels inside the edge
      // Alpha is 0.5 on the edge and reaches 0 or 1 half a band away: at 1920 x 1080 the band is
      // 16.2 pixels, so the ramp ends about 8.1 pixels either side.
      const double a = std::min(1.0, std::max(0.0, d / band + 0.5));
      noise = noise * 1664525u + 1013904223u;
      // The same offset, -7.5 to 7.5, goes into both layers, so blending leaves the grain at full
      // strength for every alpha.
      const double n = ((noise >> 24) & 15) - 7.5;
      const double f[3] = {60 + 120.0 * x / w + n, 200 - 80.0 * y / h + n, 90 + 40 * std::sin(x * 0.01) + n};
      const double b[3] = {210 - 90.0 * y / h + n, 70 + 100.0 * x / w + n, 40 + 30 * std::cos(y * 0.013) + n};
      const size_t i = static_cast<size_t>(y) * w + x;
      p.alpha[i] = static_cast<unsigned char>(std::lround(a * 255));
      for (int c = 0; c < 3; ++c)
        p.img[3 * i + c] = static_cast<unsigned char>(std::min(255.0, std::max(0.0, std::round(a * f[c] + (1 - a) * b[c]))));
    }
  return p;
}

void BM_EstimateF(benchmark::State& state) {
  const Photo p = make_photo(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<unsigned char> F(p.img.size());
  size_t mixed = 0;
  // Uses the limits passed to the estimator, both inclusive: alphas 0, 254 and 255 are not
  // counted.
  for (unsigned char a : p.alpha) mixed += a >= 1 && a <= 253;
  for (auto _ : state) {
    mat_estimate_fb_color(p.img.data(), p.w, p.h, 3 * p.w, p.alpha.data(), p.w, F.data(), 3 * p.w, nullptr, 0, 1,
                          253);
    benchmark::DoNotOptimize(F.data());
    benchmark::ClobberMemory();
  }
  state.counters["mixed_px"] = static_cast<double>(mixed);
  // kIsRate divides the pixel total by elapsed time; starting from a double keeps the product out
  // of int arithmetic.
  state.counters["Mpx/s"] =
      benchmark::Counter(static_cast<double>(p.w) * p.h * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_EstimateFB(benchmark::State& state) {
  const Photo p = make_photo(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<unsigned char> F(p.img.size()), B(p.img.size());
  for (auto _ : state) {
    // Background comes before foreground in this argument list, the reverse of the call in
    // BM_EstimateF.
    estimate_fb_color_x(p.img.data(), p.w, p.h, 3 * p.w, p.alpha.data(), p.w, B.data(), 3 * p.w, F.data(), 3 * p.w,
                        1, 253);
    benchmark::DoNotOptimize(F.data());
    benchmark::DoNotOptimize(B.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_EstimateF)->Args({1920, 1080})->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EstimateFB)->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
