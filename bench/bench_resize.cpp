// Throughput of kx::zouResize on 8-bit images: 4000 x 3000 to 1000 x 750 in
// each mode (shrinking both ways is always nearest-neighbour), a one-way
// shrink to 1000 x 3000 that keeps bilinear and cubic, and the 1000 x 750 to
// 4000 x 3000 enlargement, for one and three channels.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "softedge/kx_memory.h"
#include "softedge/kx_resample.h"

namespace {

constexpr int kSrcW = 4000, kSrcH = 3000;
constexpr int kSmallW = 1000, kSmallH = 750;

// Smooth gradients with noise, so interpolation sees both flat areas and edges.
std::vector<unsigned char> make_image(int w, int h, int channels) {
  std::vector<unsigned char> p(static_cast<size_t>(w) * h * channels);
  uint32_t state = 12345u;
  for (size_t i = 0; i < p.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const size_t px = i / channels;
    const int x = static_cast<int>(px % w), y = static_cast<int>(px / w);
    p[i] = static_cast<unsigned char>((x / 7 + y / 5 + static_cast<int>(i % channels) * 60) ^ (state >> 29));
  }
  return p;
}

// Arguments: mode, channels, destination width, destination height, source
// width, source height.
void BM_Resize8u(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0)), ch = static_cast<int>(state.range(1));
  const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  const int sw = static_cast<int>(state.range(4)), sh = static_cast<int>(state.range(5));
  const std::vector<unsigned char> src = make_image(sw, sh, ch);
  std::vector<unsigned char> dst(static_cast<size_t>(dw) * dh * ch);
  const int type = (ch << 8) | 0x10;
  for (auto _ : state) {
    kx::zouResize(src.data(), sw, sh, sw * ch, type, dst.data(), dw, dh, dw * ch, mode);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dw) * dh);
  kx::kx_gfree_all();  // the cubic weight table
}

void resize_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"mode", "ch", "dw", "dh", "sw", "sh"});
  for (int ch : {1, 3})
    for (int mode : {1, 2, 3}) {
      b->Args({mode, ch, kSmallW, kSmallH, kSrcW, kSrcH});
      b->Args({mode, ch, kSmallW, kSrcH, kSrcW, kSrcH});
      b->Args({mode, ch, kSrcW, kSrcH, kSmallW, kSmallH});
    }
}
BENCHMARK(BM_Resize8u)->Apply(resize_cases)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
