// Tests of kx::ipf_connected_component: the fixed small planes whose labels
// are known by hand, random planes checked against a breadth-first flood
// fill that numbers regions in the raster order of their first pixels, and
// the run labelling checked against the plain rule on every vector target.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "image/connected_component_plain.h"
#include "simd_targets.h"
#include "softedge/kx_image.h"
#include "spiral_corridor.h"

namespace {

// Flood-fill reference: packed labels, returns the region count.
int reference_components(const std::vector<unsigned char>& src, int w, int h, int src_step, std::vector<int>& labels) {
  labels.assign(static_cast<size_t>(w) * h, -1);
  int count = 0;
  std::queue<int> q;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      if (labels[y0 * w + x0] >= 0) continue;
      const unsigned char v = src[y0 * src_step + x0];
      labels[y0 * w + x0] = count;
      q.push(y0 * w + x0);
      while (!q.empty()) {
        const int i = q.front();
        q.pop();
        const int x = i % w, y = i / w;
        const int nx[4] = {x - 1, x + 1, x, x};
        const int ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
          if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
          const int j = ny[k] * w + nx[k];
          if (labels[j] < 0 && src[ny[k] * src_step + nx[k]] == v) {
            labels[j] = count;
            q.push(j);
          }
        }
      }
      ++count;
    }
  return count;
}

struct SmallCase {
  const char* name;
  int w, h;
  std::vector<unsigned char> src;  // packed rows
  std::vector<int> labels;         // expected, packed rows
  int count;
};

class SmallPlanes : public ::testing::TestWithParam<SmallCase> {};

TEST_P(SmallPlanes, LabelsAndCount) {
  const SmallCase& c = GetParam();
  std::vector<int> labels(c.src.size(), -7);
  const int n = kx::ipf_connected_component(c.src.data(), c.w, c.h, c.w, labels.data(), c.w);
  EXPECT_EQ(n, c.count);
  EXPECT_EQ(labels, c.labels);
}

INSTANTIATE_TEST_SUITE_P(Known, SmallPlanes,
                         ::testing::Values(SmallCase{"Constant", 4, 3, std::vector<unsigned char>(12, 9),
                                                     std::vector<int>(12, 0), 1},
                                           SmallCase{"SinglePixel", 1, 1, {0}, {0}, 1},
                                           SmallCase{"EqualValuesApart", 3, 1, {5, 0, 5}, {0, 1, 2}, 3},
                                           SmallCase{"DiagonalsDoNotConnect", 2, 2, {1, 2, 2, 1}, {0, 1, 2, 3}, 4},
                                           // The right arm opens its own provisional label; the bottom row joins it.
                                           SmallCase{"UAroundPocket", 3, 2, {1, 0, 1, 1, 1, 1}, {0, 1, 0, 0, 0, 0}, 2},
                                           // Background regions are numbered among the others in raster order.
                                           SmallCase{"BackgroundNumberedInOrder",
                                                     4,
                                                     3,
                                                     {255, 0, 0, 255,    //
                                                      255, 0, 255, 255,  //
                                                      0, 0, 255, 0},
                                                     {0, 1, 1, 2,  //
                                                      0, 1, 2, 2,  //
                                                      1, 1, 2, 3},
                                                     4},
                                           // Two arms joined far down: a pair found late must relabel the whole
                                           // right arm, including its first row.
                                           SmallCase{"CombJoinedAtBottom",
                                                     5,
                                                     4,
                                                     {7, 0, 7, 0, 7,  //
                                                      7, 0, 7, 0, 7,  //
                                                      7, 0, 7, 0, 7,  //
                                                      7, 7, 7, 7, 7},
                                                     {0, 1, 0, 2, 0,  //
                                                      0, 1, 0, 2, 0,  //
                                                      0, 1, 0, 2, 0,  //
                                                      0, 0, 0, 0, 0},
                                                     3},
                                           SmallCase{"Column", 1, 5, {3, 3, 4, 3, 3}, {0, 0, 1, 2, 2}, 3}),
                         [](const ::testing::TestParamInfo<SmallCase>& i) { return std::string(i.param.name); });

// Null buffers and planes without pixels: result 0, label map untouched.
TEST(ConnectedComponent, DegenerateArgumentsWriteNothing) {
  const unsigned char src[4] = {1, 2, 3, 4};
  struct Args {
    const unsigned char* src;
    bool null_labels;
    int w, h;
  };
  const Args cases[] = {{nullptr, false, 2, 2}, {src, true, 2, 2},   {src, false, 0, 2},
                        {src, false, 2, 0},     {src, false, -1, 2}, {src, false, 2, -3}};
  for (const Args& a : cases) {
    std::vector<int> labels(4, -5);
    const int n = kx::ipf_connected_component(a.src, a.w, a.h, 2, a.null_labels ? nullptr : labels.data(), 2);
    EXPECT_EQ(n, 0) << a.w << "x" << a.h;
    EXPECT_EQ(labels, std::vector<int>(4, -5));
  }
}

// Planes of 2^30 pixels or more are refused before anything is read or written.
TEST(ConnectedComponent, OversizedPlaneThrowsBeforeWriting) {
  const unsigned char src[4] = {0, 0, 0, 0};
  int labels[4] = {-5, -5, -5, -5};
  const int sizes[][2] = {{1 << 15, 1 << 15}, {1 << 30, 1}, {65536, 65536}, {1 << 20, 1 << 20}};
  for (const auto& s : sizes) {
    EXPECT_THROW(kx::ipf_connected_component(src, s[0], s[1], s[0], labels, s[0]), std::bad_alloc);
    for (int v : labels) EXPECT_EQ(v, -5);
  }
}

struct RandomCase {
  int w, h;
  int values;      // distinct values drawn
  double p_first;  // probability of value 0 (the rest share the remainder)
  int src_pad;     // extra bytes per source row
  int label_pad;   // extra ints per label row
};

class RandomPlanes : public ::testing::TestWithParam<RandomCase> {};

// Probabilities near the percolation threshold give large winding regions
// with many equivalence pairs, duplicate pairs and deep walks.
TEST_P(RandomPlanes, MatchesFloodFill) {
  const RandomCase& c = GetParam();
  std::mt19937 rng(1234u + c.w * 31u + c.h * 7u + c.values);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int src_step = c.w + c.src_pad;
  const int label_step = c.w + c.label_pad;
  for (int trial = 0; trial < 6; ++trial) {
    std::vector<unsigned char> src(static_cast<size_t>(src_step) * c.h, 0xEE);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const double r = u(rng);
        int v = 0;
        if (r >= c.p_first && c.values > 1)
          v = 1 + static_cast<int>((r - c.p_first) / (1.0 - c.p_first) * (c.values - 1)) % (c.values - 1);
        src[y * src_step + x] = static_cast<unsigned char>(v * 40);
      }
    std::vector<int> expected;
    const int expected_count = reference_components(src, c.w, c.h, src_step, expected);

    std::vector<int> labels(static_cast<size_t>(label_step) * c.h, -9);
    const int n = kx::ipf_connected_component(src.data(), c.w, c.h, src_step, labels.data(), label_step);
    ASSERT_EQ(n, expected_count) << "trial " << trial;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x)
        ASSERT_EQ(labels[y * label_step + x], expected[y * c.w + x]) << "trial " << trial << " at " << x << "," << y;
      for (int x = c.w; x < label_step; ++x) ASSERT_EQ(labels[y * label_step + x], -9) << "padding written";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Random, RandomPlanes,
                         ::testing::Values(RandomCase{64, 48, 2, 0.5, 0, 0},    //
                                           RandomCase{64, 48, 2, 0.593, 3, 5},  //
                                           RandomCase{97, 61, 2, 0.4, 1, 0},    //
                                           RandomCase{80, 80, 2, 0.7, 0, 2},    //
                                           RandomCase{50, 70, 3, 0.45, 2, 1},   //
                                           RandomCase{40, 30, 5, 0.2, 0, 0},    //
                                           RandomCase{1, 200, 2, 0.5, 3, 1},    //
                                           RandomCase{200, 1, 2, 0.5, 0, 0},    //
                                           RandomCase{2, 150, 2, 0.5, 0, 0},    //
                                           RandomCase{256, 256, 2, 0.6, 0, 0}),
                         [](const ::testing::TestParamInfo<RandomCase>& i) {
                           return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) + "_v" +
                                  std::to_string(i.param.values) + "_" + std::to_string(i.index);
                         });

// A checkerboard gives one region per pixel (no pairs at all); a spiral corridor
// is one long region that the raster pass splits into many provisional labels.
TEST(ConnectedComponent, CheckerboardAndSpiralMatchFloodFill) {
  const int w = 41, h = 37;
  std::vector<unsigned char> board(w * h), spiral(w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) board[y * w + x] = static_cast<unsigned char>((x + y) & 1);
  // Spiral corridor of 0s, one pixel wide, inside walls of 1.
  std::fill(spiral.begin(), spiral.end(), 1);
  carve_spiral(spiral, w, h);
  for (const auto* plane : {&board, &spiral}) {
    std::vector<int> expected, labels(w * h, -1);
    const int ec = reference_components(*plane, w, h, w, expected);
    EXPECT_EQ(kx::ipf_connected_component(plane->data(), w, h, w, labels.data(), w), ec);
    EXPECT_EQ(labels, expected);
  }
  std::vector<int> labels(w * h);
  EXPECT_EQ(kx::ipf_connected_component(board.data(), w, h, w, labels.data(), w), w * h);
  kx::ipf_connected_component(spiral.data(), w, h, w, labels.data(), w);
  for (int i = 0; i < w * h; ++i)
    if (spiral[i] == 0) EXPECT_EQ(labels[i], 0) << "corridor split at " << i % w << "," << i / w;
}

// ---------------------------------------------------------------------------
// Run labelling against the plain rule
// ---------------------------------------------------------------------------

// Planes that stress different parts of the run labelling: random pixels of
// several densities and value counts, blocks of a few values (many adjacent
// equal-valued regions), serpentine combs and spirals (long regions that the
// row above joins only late, so roots move to ever smaller runs), diagonal
// stripes (runs that touch the row above only at one end).
enum class Pattern { kRandom, kBlocks, kComb, kSpiral, kDiagonal, kChecker };

struct PlainCase {
  Pattern pattern;
  int values;     // distinct values for random and block planes
  double p_zero;  // probability of value 0 for random planes
};

void fill_pattern(const PlainCase& c, int w, int h, std::mt19937& rng, std::vector<unsigned char>& plane) {
  plane.assign(static_cast<size_t>(w) * h, 0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  auto random_value = [&] {
    const double r = u(rng);
    if (r < c.p_zero || c.values < 2) return 0;
    return 1 + static_cast<int>(rng() % static_cast<unsigned>(c.values - 1));
  };
  const int block = 1 + static_cast<int>(rng() % 4);
  const int tooth = 1 + static_cast<int>(rng() % 3);
  std::vector<int> block_values(static_cast<size_t>((w / block + 1) * (h / block + 1)));
  for (int& v : block_values) v = random_value();
  if (c.pattern == Pattern::kSpiral) {
    std::fill(plane.begin(), plane.end(), 1);
    carve_spiral(plane, w, h);
    return;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int v = 0;
      switch (c.pattern) {
        case Pattern::kRandom:
          v = random_value();
          break;
        case Pattern::kBlocks:
          v = block_values[(y / block) * (w / block + 1) + x / block];
          break;
        case Pattern::kComb: {
          // Vertical teeth of 7, joined alternately at the top and the bottom row.
          const int t = x / tooth;
          const bool wall = t % 2 == 1 && !(t % 4 == 1 ? y == h - 1 : y == 0);
          v = wall ? 0 : 7;
          break;
        }
        case Pattern::kDiagonal:
          v = ((x + y) / tooth) % 2 ? 3 : ((x - y + 4 * h) / (tooth + 1)) % 3;
          break;
        case Pattern::kChecker:
          v = (x + y) & 1;
          break;
        case Pattern::kSpiral:
          break;
      }
      plane[static_cast<size_t>(y) * w + x] = static_cast<unsigned char>(v * 50);
    }
}

std::string pattern_name(Pattern p) {
  static const char* const names[] = {"Random", "Blocks", "Comb", "Spiral", "Diagonal", "Checker"};
  return names[static_cast<int>(p)];
}

class AgainstPlainRule : public ::testing::TestWithParam<PlainCase> {};

// Widths around the vector sizes (16 and 32 bytes) and the 64-pixel words of
// the run bits, single rows and columns, padded and negative row steps.
TEST_P(AgainstPlainRule, SameLabelsAndCount) {
  const PlainCase& c = GetParam();
  const int sizes[][2] = {{1, 1},   {1, 37},  {37, 1},   {2, 2},     {3, 5},    {15, 4}, {16, 3},
                          {17, 9},  {31, 7},  {32, 5},   {33, 6},    {63, 4},   {64, 3}, {65, 5},
                          {127, 3}, {128, 9}, {129, 11}, {200, 150}, {257, 64}, {500, 2}};
  std::mt19937 rng(99u + static_cast<unsigned>(c.pattern) * 17u + c.values * 5u);
  for_each_simd_target([&] {
    for (const auto& sz : sizes) {
      const int w = sz[0], h = sz[1];
      std::vector<unsigned char> plane;
      fill_pattern(c, w, h, rng, plane);
      const int src_pad = static_cast<int>(rng() % 5), label_pad = static_cast<int>(rng() % 4);
      const bool upwards = rng() % 4 == 0;  // rows stored bottom first, negative steps
      const int src_step = (upwards ? -1 : 1) * (w + src_pad);
      const int label_step = (upwards ? -1 : 1) * (w + label_pad);
      std::vector<unsigned char> src(static_cast<size_t>(w + src_pad) * h, 0xA5);
      unsigned char* src0 = src.data() + (upwards ? static_cast<size_t>(w + src_pad) * (h - 1) : 0);
      for (int y = 0; y < h; ++y)
        std::copy(plane.begin() + static_cast<std::ptrdiff_t>(y) * w,
                  plane.begin() + static_cast<std::ptrdiff_t>(y + 1) * w,
                  src0 + static_cast<std::ptrdiff_t>(y) * src_step);
      const size_t label_cells = static_cast<size_t>(w + label_pad) * h;
      const size_t origin = upwards ? static_cast<size_t>(w + label_pad) * (h - 1) : 0;
      std::vector<int> got(label_cells, -3), want(label_cells, -3);
      const int n = kx::ipf_connected_component(src0, w, h, src_step, got.data() + origin, label_step);
      const int n_plain = kx::label_components_plain(src0, w, h, src_step, want.data() + origin, label_step);
      ASSERT_EQ(n, n_plain) << w << "x" << h;
      ASSERT_EQ(got, want) << w << "x" << h << " (padding included)";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Patterns, AgainstPlainRule,
                         ::testing::Values(PlainCase{Pattern::kRandom, 2, 0.5}, PlainCase{Pattern::kRandom, 2, 0.41},
                                           PlainCase{Pattern::kRandom, 2, 0.9}, PlainCase{Pattern::kRandom, 3, 0.3},
                                           PlainCase{Pattern::kRandom, 256, 0.0}, PlainCase{Pattern::kBlocks, 2, 0.5},
                                           PlainCase{Pattern::kBlocks, 4, 0.25}, PlainCase{Pattern::kComb, 2, 0},
                                           PlainCase{Pattern::kSpiral, 2, 0}, PlainCase{Pattern::kDiagonal, 2, 0},
                                           PlainCase{Pattern::kChecker, 2, 0}),
                         [](const ::testing::TestParamInfo<PlainCase>& i) {
                           return pattern_name(i.param.pattern) + "_" + std::to_string(i.index);
                         });

// Label rows closer together than the width overlap; the map must end up as
// the plain rule leaves it.
TEST(ConnectedComponent, OverlappingLabelRowsAsThePlainRule) {
  const int w = 9, h = 6;
  std::mt19937 rng(3);
  std::vector<unsigned char> src(w * h);
  for (auto& v : src) v = static_cast<unsigned char>(rng() % 2);
  for (int step : {4, 1, 0, -3}) {
    const size_t cells = static_cast<size_t>(w) * h + 8 * h;
    const size_t origin = step < 0 ? static_cast<size_t>(-step) * h : 0;
    std::vector<int> got(cells, -1), want(cells, -1);
    const int n = kx::ipf_connected_component(src.data(), w, h, w, got.data() + origin, step);
    EXPECT_EQ(n, kx::label_components_plain(src.data(), w, h, w, want.data() + origin, step)) << step;
    EXPECT_EQ(got, want) << step;
  }
}

}  // namespace
