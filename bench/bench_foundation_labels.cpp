// Benchmarks of the labelling foundation on a 4000 x 3000 plane: connected
// components of a segmentation-like plane and of fine noise, and the chamfer
// distance transform with and without the nearest-seed map.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "softedge/kx_image.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;

// Two-level plane with large smooth blobs, ragged edges and stray flecks, like a
// rough segmentation.
std::vector<unsigned char> segmentation_plane() {
  std::vector<unsigned char> p(static_cast<size_t>(kW) * kH);
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const double v = std::sin(x * 0.004) * std::cos(y * 0.005) + 0.5 * std::sin((x + y) * 0.013) + noise(rng);
      p[static_cast<size_t>(y) * kW + x] = v > 0.1 ? 255 : 0;
    }
  return p;
}

// Independent random pixels of two values: many small regions and pairs.
std::vector<unsigned char> noise_plane() {
  std::vector<unsigned char> p(static_cast<size_t>(kW) * kH);
  std::mt19937 rng(7);
  for (auto& v : p) v = (rng() & 1) ? 255 : 0;
  return p;
}

// Trimap-like mask: layers 1 and 2 with a band of 0 between them, the shape
// the colour estimator measures distances over.
std::vector<unsigned char> band_mask() {
  std::vector<unsigned char> seg = segmentation_plane();
  std::vector<unsigned char> m(seg.size());
  const int r = 12;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = static_cast<size_t>(y) * kW + x;
      bool edge = false;
      for (int d = -r; d <= r && !edge; d += 4) {
        const int xx = x + d, yy = y + d;
        if (xx >= 0 && xx < kW && seg[static_cast<size_t>(y) * kW + xx] != seg[i]) edge = true;
        if (yy >= 0 && yy < kH && seg[static_cast<size_t>(yy) * kW + x] != seg[i]) edge = true;
      }
      m[i] = edge ? 0 : (seg[i] ? 2 : 1);
    }
  return m;
}

void BM_ConnectedComponent(benchmark::State& state, const std::vector<unsigned char>& (*plane)()) {
  const std::vector<unsigned char>& src = plane();
  std::vector<int> labels(src.size());
  int n = 0;
  for (auto _ : state) {
    n = kx::ipf_connected_component(src.data(), kW, kH, kW, labels.data(), kW);
    benchmark::DoNotOptimize(labels.data());
  }
  state.counters["regions"] = n;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

const std::vector<unsigned char>& cached_segmentation() {
  static const std::vector<unsigned char> p = segmentation_plane();
  return p;
}
const std::vector<unsigned char>& cached_noise() {
  static const std::vector<unsigned char> p = noise_plane();
  return p;
}

void BM_DistanceTransform(benchmark::State& state) {
  static const std::vector<unsigned char> mask = band_mask();
  const bool with_nearest = state.range(0) != 0;
  kx::dist_field* f = kx::ipf_create_distance_field_2d(kW, kH, 100);
  std::vector<unsigned int> dist(mask.size());
  std::vector<unsigned short> nearest(with_nearest ? mask.size() * 2 : 0);
  for (auto _ : state) {
    kx::ipf_distance_transform_2d(f, mask.data(), kW, kH, kW, 2, dist.data(), kW,
                                  with_nearest ? nearest.data() : nullptr, kW);
    benchmark::DoNotOptimize(dist.data());
  }
  kx::ipf_release_distance_field(f);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

}  // namespace

BENCHMARK_CAPTURE(BM_ConnectedComponent, segmentation, cached_segmentation)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ConnectedComponent, noise, cached_noise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistanceTransform)->ArgName("nearest")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
