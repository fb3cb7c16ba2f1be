// Throughput of the foundation window filters on a 4000 x 3000 one-channel
// 8-bit plane: the min and max filters at windows 3, 13 and 81, and the box
// mean from 8 bits to int and from 8 bits to 8 bits.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "softedge/kx_image.h"

namespace {

// Measures four filter variants over one shared, read-only input. test_plane builds that input on
// first use, and each benchmark fetches it before its timed loop, so generation is not timed. The
// window size comes from the registered argument, and the output buffer is reused across
// iterations. set_pixel_rate runs after the loop, when the iteration count is final.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A mask-like plane: soft blobs with some noise, so the filters see both
// flat areas and edges.
const std::vector<unsigned char>& test_plane() {
  static const std::vector<unsigned char> plane = [] {
    std::vector<unsigned char> p(static_cast<size_t>(kWidth) * kHeight);
    uint32_t state = 12345u;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        state = state * 1664525u + 1013904223u;
        // Cells of 97 x 61 pixels form diagonal stripes, one in three white: x = 97, y = 122 gives
        // 1 + 2 = 3, hence 255.
        const int blob = ((x / 97) + (y / 61)) % 3 == 0 ? 255 : 0;
        const int noise = static_cast<int>(state >> 28);
        // XOR with 0 to 15 keeps dark cells in 0..15 and white ones in 240..255, so no clamping is
        // needed.
        p[static_cast<size_t>(y) * kWidth + x] = static_cast<unsigned char>(blob ^ noise);
      }
    return p;
  }();
  return plane;
}

void set_pixel_rate(benchmark::State& state) {
  // The product needs 64 bits: at 12 million pixels a pass, 179 iterations already exceed a 32-bit
  // int.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}

void BM_MinFilter(benchmark::State& state) {
  const auto& src = test_plane();
  std::vector<unsigned char> dst(src.size());
  const int k = static_cast<int>(state.range(0));
  for (auto _ : state) {
    kx::ipf_min_filter(src.data(), kWidth, kHeight, kWidth, 1, dst.data(), kWidth, k, 1, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  set_pixel_rate(state);
}
BENCHMARK(BM_MinFilter)->Arg(3)->Arg(13)->Arg(81)->Unit(benchmark::kMillisecond);

void BM_MaxFilter(benchmark::State& state) {
  const auto& src = test_plane();
  std::vector<unsigned char> dst(src.size());
  const int k = static_cast<int>(state.range(0));
  for (auto _ : state) {
    kx::ipf_max_filter(src.data(), kWidth, kHeight, kWidth, 1, dst.data(), kWidth, k, 1, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  set_pixel_rate(state);
}
BENCHMARK(BM_MaxFilter)->Arg(3)->Arg(13)->Arg(81)->Unit(benchmark::kMillisecond);

void BM_MeanFilter8uTo32s(benchmark::State& state) {
  const auto& src = test_plane();
  std::vector<int> dst(src.size());
  const int k = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // With no count map supplied, the filter allocates its own on each call, and that cost is
    // timed. Null margins restrict border windows to the plane: at k = 5 a corner averages 9
    // pixels, not 25.
    kx::ipf_mean_filter(src.data(), kWidth, kHeight, kWidth, 1, dst.data(), kWidth, nullptr, 0, k, k, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  set_pixel_rate(state);
}
// Wall time is used because the filter spreads its work over OpenMP threads, which the calling
// thread's CPU time would not cover.
BENCHMARK(BM_MeanFilter8uTo32s)->Arg(5)->Arg(31)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeanFilter8uTo8u(benchmark::State& state) {
  const auto& src = test_plane();
  std::vector<unsigned char> dst(src.size());
  const int k = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The destination type selects the 8-bit overload. It still forms int sums first, and a mean
    // of bytes stays within 255, so the narrowing store loses nothing.
    kx::ipf_mean_filter(src.data(), kWidth, kHeight, kWidth, 1, dst.data(), kWidth, nullptr, 0, k, k, nullptr);
    benchmark::DoNotOptimize(dst.data());
  }
  set_pixel_rate(state);
}
BENCHMARK(BM_MeanFilter8uTo8u)->Arg(5)->Arg(31)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
