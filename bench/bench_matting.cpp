// Benchmarks of the matting object: Init and one request from a rough
// segmentation on generated photographs, the guided weight builder alone on
// the same photographs, and the trimap form on the benchmark photographs of
// the shared data folder (skipped when absent). Peak resident memory is
// reported per case; run one case per process (--benchmark_filter) for a
// figure that belongs to that case alone.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "softedge.h"
#ifdef SOFTEDGE_HAVE_PNG
#include "png_io.h"
#endif

namespace {

struct Photo {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  std::vector<unsigned char> seg;
};

// A textured ellipse over a smooth background, with its thresholded
// segmentation: enough structure for the trimap, the solve and the weights.
Photo make_photo(int W, int H) {
  Photo p;
  p.width = W;
  p.height = H;
  p.rgb.resize(static_cast<size_t>(W) * H * 3);
  p.seg.resize(static_cast<size_t>(W) * H);
  const double cx = W * 0.5, cy = H * 0.55, rx = W * 0.3, ry = H * 0.35;
  unsigned state = 12345;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>((state >> 24) & 15) - 8;
      const double dx = (x - cx) / rx, dy = (y - cy) / ry;
      const double d = std::sqrt(dx * dx + dy * dy);
      const double a = std::fmin(1.0, std::fmax(0.0, (1.02 - d) * 25.0));
      const double fg[3] = {200.0 + 30 * std::sin(x * 0.05), 120.0 + 40 * std::cos(y * 0.07), 60.0};
      const double bg[3] = {40.0 + 100.0 * x / W, 90.0, 150.0 + 60.0 * y / H};
      unsigned char* px = &p.rgb[(static_cast<size_t>(y) * W + x) * 3];
      for (int c = 0; c < 3; ++c) {
        const int v = static_cast<int>(a * fg[c] + (1 - a) * bg[c]) + noise;
        px[c] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
      }
      p.seg[static_cast<size_t>(y) * W + x] = a >= 0.5 ? 255 : 0;
    }
  }
  return p;
}

const Photo& photo(int W, int H) {
  static std::vector<Photo*> cache;
  for (Photo* p : cache)
    if (p->width == W && p->height == H) return *p;
  cache.push_back(new Photo(make_photo(W, H)));
  return *cache.back();
}

// Resident memory of the process now, in bytes.
double resident_bytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Peak resident memory of the process, and the part of it above what the
// process held before the measured calls (the inputs and the test harness),
// per full-size pixel.
void report_memory(benchmark::State& state, int W, int H, double baseline) {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const double peak = static_cast<double>(ru.ru_maxrss) * 1024.0;
  state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
  state.counters["lib_B_per_px"] = (peak - baseline) / (static_cast<double>(W) * H);
}

void BM_Init(benchmark::State& state) {
  const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
  const int maxSize = static_cast<int>(state.range(2));
  const Photo& p = photo(W, H);
  const double baseline = resident_bytes();
  for (auto _ : state) {
    TRQMatting m(p.rgb.data(), W, H, 3 * W, maxSize);
    benchmark::DoNotOptimize(m.GetAlpha(static_cast<int*>(nullptr)));
  }
  report_memory(state, W, H, baseline);
}

void BM_InitAndRequest(benchmark::State& state) {
  const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
  const int maxSize = static_cast<int>(state.range(2));
  const Photo& p = photo(W, H);
  std::vector<unsigned char> matte(static_cast<size_t>(W) * H, 0);
  const double baseline = resident_bytes();
  for (auto _ : state) {
    TRQMatting m(p.rgb.data(), W, H, 3 * W, maxSize);
    m.MakeMatteFromSegmRes(p.seg.data(), W, H, W, matte.data(), W, 20, 0.1, 5, 1);
    benchmark::DoNotOptimize(matte.data());
  }
  report_memory(state, W, H, baseline);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int maxSize : {640, 800}) {
    b->Args({1280, 720, maxSize});
    b->Args({1920, 1080, maxSize});
    b->Args({4000, 3000, maxSize});
  }
  b->ArgNames({"W", "H", "maxSize"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Init)->Apply(sizes);
BENCHMARK(BM_InitAndRequest)->Apply(sizes);

// The share of the guided weights in a request: Init and one request, then
// the weight builder alone on the same photograph and the same working copy
// that Init makes, both on one OpenMP thread.
class OneThread {
 public:
  OneThread() : saved_(omp_get_max_threads()) { omp_set_num_threads(1); }
  ~OneThread() { omp_set_num_threads(saved_); }

 private:
  int saved_;
};

void BM_InitAndRequestOneThread(benchmark::State& state) {
  const OneThread one;
  BM_InitAndRequest(state);
}

void BM_UpsampleWeightsOneThread(benchmark::State& state) {
  const OneThread one;
  const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
  const int maxSize = static_cast<int>(state.range(2));
  const Photo& p = photo(W, H);
  // Working size and nearest-neighbour working copy as Init makes them.
  int ww = W, wh = H;
  if (maxSize < W && maxSize < H) {
    const double r = std::min(static_cast<double>(maxSize) / W, static_cast<double>(maxSize) / H);
    ww = static_cast<int>(std::fma(r, static_cast<double>(W), 0.5));
    wh = static_cast<int>(std::fma(r, static_cast<double>(H), 0.5));
  }
  ww &= ~3;
  std::vector<int> xt(ww), yt(wh);
  kx::ipf_calc_resize_tab_nn(W, ww, xt.data(), 3);
  kx::ipf_calc_resize_tab_nn(H, wh, yt.data(), 1);
  std::vector<unsigned char> work(static_cast<size_t>(ww) * wh * 3);
  for (int y = 0; y < wh; ++y)
    for (int x = 0; x < ww; ++x)
      std::copy_n(&p.rgb[static_cast<size_t>(yt[y]) * W * 3 + xt[x]], 3, &work[(static_cast<size_t>(y) * ww + x) * 3]);
  std::vector<int> index(static_cast<size_t>(W) * H * 2, -1);
  std::vector<short> weights(static_cast<size_t>(W) * H);
  for (auto _ : state) {
    usam_calc_weights_8u_c3(p.rgb.data(), W, H, 3 * W, nullptr, 0, work.data(), ww, wh, 3 * ww, index.data(), 2 * W,
                            weights.data(), W, 3);
    benchmark::DoNotOptimize(index.data());
  }
}

void one_thread_sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080, 800})->Args({4000, 3000, 800});
  b->ArgNames({"W", "H", "maxSize"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_InitAndRequestOneThread)->Apply(one_thread_sizes);
BENCHMARK(BM_UpsampleWeightsOneThread)->Apply(one_thread_sizes);

#ifdef SOFTEDGE_HAVE_PNG
// The trimap form on the benchmark photographs: Init without a segmentation,
// then Refine with the photograph's trimap.
void BM_TrimapPhotograph(benchmark::State& state, const std::string& name) {
  const std::string dir = SOFTEDGE_SHARED_DATA "/alphamatting/";
  softedge_tools::PngImage img, tri;
  std::string err;
  if (!softedge_tools::read_png(dir + "input/" + name, 3, img, err) ||
      !softedge_tools::read_png(dir + "trimap/" + name, 1, tri, err)) {
    state.SkipWithError("benchmark photographs not available");
    return;
  }
  const int W = img.width, H = img.height;
  InvertMatte(tri.pixels.data(), W, H, W);
  std::vector<unsigned char> matte(static_cast<size_t>(W) * H, 0);
  const double baseline = resident_bytes();
  for (auto _ : state) {
    TRQMatting m(img.pixels.data(), W, H, 3 * W, 800);
    m.Refine(tri.pixels.data(), W, H, W, matte.data(), W, 5, 0);
    benchmark::DoNotOptimize(matte.data());
  }
  report_memory(state, W, H, baseline);
}

const int registered = [] {
  for (const char* n : {"GT01.png", "GT04.png", "GT11.png", "GT18.png", "GT25.png"})
    benchmark::RegisterBenchmark((std::string("BM_TrimapPhotograph/") + n).c_str(), BM_TrimapPhotograph, std::string(n))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return 0;
}();
#endif

}  // namespace

BENCHMARK_MAIN();
