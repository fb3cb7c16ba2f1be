// Tests of the two-dimensional chamfer distance field: the record's weights
// and release, the small planes whose distances are known by hand, random
// walls and seeds checked against the four raster passes written out plainly,
// and the row-vector passes checked against the plain rule on every target.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "image/distance_field_2d_plain.h"
#include "simd_targets.h"
#include "softedge/kx_image.h"
#include "spiral_corridor.h"

namespace {

// Distance of walls and of pixels no seed has reached. Candidates are compared with a strict
// less-than and add a weight of zero or more, so a neighbour at this value can't win: 10000000 + 0
// is not below 10000000. A real path whose sum gets this high stays unreached too; with weights of
// 65535 that takes 153 steps (152 steps give 9961320).
constexpr unsigned int kFar = 10000000u;

// Lets unique_ptr hand the record back to the library's own release call. unique_ptr skips the
// deleter for a null pointer, so an empty FieldPtr releases nothing.
struct FieldDeleter {
  void operator()(kx::dist_field* f) const { kx::ipf_release_distance_field(f); }
};
using FieldPtr = std::unique_ptr<kx::dist_field, FieldDeleter>;

FieldPtr make_field(int w, int h, unsigned short straight) {
  return FieldPtr(kx::ipf_create_distance_field_2d(w, h, straight));
}

// A record with one table of eight weights per pixel, as a host would build it.
FieldPtr make_per_pixel_field(int w, int h, const std::vector<unsigned short>& weights) {
  // The record and its table come from new and new[], as in the hand-built records of
  // ReleaseAcceptsNullAndAnyRecord, because the library's release call takes ownership of both
  // through FieldPtr.
  auto* f = new kx::dist_field;
  f->width = w;
  f->height = h;
  f->depth = 1;
  f->nbr_count = 8;
  // Zero marks a table with its own eight weights for each pixel, w * h * 8 entries in all; the
  // creator sets 1 for a single table of eight shared by the whole plane.
  f->flags = 0;
  f->weights = new unsigned short[weights.size()];
  std::copy(weights.begin(), weights.end(), f->weights);
  return FieldPtr(f);
}

struct Pos {
  int x, y;
  bool operator==(const Pos& o) const { return x == o.x && y == o.y; }
};

// Plain four-pass reference. weight(x, y, i) gives the weight of neighbour
// index i (raster order NW N NE W E SW S SE) at pixel (x, y).
template <typename WeightFn>
void reference_transform(const std::vector<unsigned char>& mask, int w, int h, int mask_step, unsigned char seed,
                         WeightFn weight, std::vector<unsigned int>& dist, std::vector<Pos>& nearest) {
  dist.assign(static_cast<size_t>(w) * h, kFar);
  nearest.resize(dist.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) nearest[y * w + x] = Pos{x, y};
  struct Nbr {
    int dx, dy, wi;
  };
  struct Pass {
    bool down, right;
    Nbr n[4];
  };
  const Pass passes[4] = {{true, true, {{-1, -1, 0}, {0, -1, 1}, {1, -1, 2}, {-1, 0, 3}}},   // NW N NE W
                          {false, false, {{1, 0, 4}, {-1, 1, 5}, {0, 1, 6}, {1, 1, 7}}},     // E SW S SE
                          {true, false, {{0, -1, 1}, {1, -1, 2}, {1, 0, 4}, {1, 1, 7}}},     // N NE E SE
                          {false, true, {{0, 1, 6}, {-1, 1, 5}, {-1, 0, 3}, {-1, -1, 0}}}};  // S SW W NW
  for (const Pass& p : passes) {
    for (int r = 0; r < h; ++r) {
      const int y = p.down ? r : h - 1 - r;
      for (int c = 0; c < w; ++c) {
        const int x = p.right ? c : w - 1 - c;
        const unsigned char m = mask[y * mask_step + x];
        if (m == seed) {
          dist[y * w + x] = 0;
        } else if (m != 0) {
          dist[y * w + x] = kFar;
        } else {
          unsigned int best = dist[y * w + x];
          int win = -1;
          for (int k = 0; k < 4; ++k) {
            const int nx = x + p.n[k].dx, ny = y + p.n[k].dy;
            const unsigned int nd = (nx < 0 || nx >= w || ny < 0 || ny >= h) ? kFar : dist[ny * w + nx];
            const unsigned int cand = nd + weight(x, y, p.n[k].wi);
            if (cand < best) {
              best = cand;
              win = ny * w + nx;
            }
          }
          if (win >= 0) {
            dist[y * w + x] = best;
            nearest[y * w + x] = nearest[win];
          }
        }
      }
    }
  }
}

// Runs the library transform into padded outputs; checks the padding stayed.
struct Outputs {
  std::vector<unsigned int> dist;  // packed
  std::vector<Pos> nearest;        // packed, empty without a map
  int ret = 0;
};

Outputs run_transform(kx::dist_field* f, const std::vector<unsigned char>& mask, int w, int h, int mask_step,
                      unsigned char seed, bool with_nearest, int dist_pad = 0, int nearest_pad = 0) {
  const int dstep = w + dist_pad, nstep = w + nearest_pad;
  std::vector<unsigned int> dist(static_cast<size_t>(dstep) * h, 0xDEADBEEFu);
  std::vector<unsigned short> near(with_nearest ? static_cast<size_t>(nstep) * h * 2 : 0, 0xBEEF);
  Outputs o;
  o.ret =
      kx::ipf_distance_transform_2d(f, mask.data(), static_cast<unsigned short>(w), static_cast<unsigned short>(h),
                                    mask_step, seed, dist.data(), dstep, with_nearest ? near.data() : nullptr, nstep);
  o.dist.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) o.dist[y * w + x] = dist[y * dstep + x];
    for (int x = w; x < dstep; ++x) EXPECT_EQ(dist[y * dstep + x], 0xDEADBEEFu) << "distance padding written";
  }
  if (with_nearest) {
    o.nearest.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) o.nearest[y * w + x] = Pos{near[(y * nstep + x) * 2], near[(y * nstep + x) * 2 + 1]};
      for (int x = w; x < nstep; ++x) {
        EXPECT_EQ(near[(y * nstep + x) * 2], 0xBEEF) << "nearest padding written";
        EXPECT_EQ(near[(y * nstep + x) * 2 + 1], 0xBEEF) << "nearest padding written";
      }
    }
  }
  return o;
}

// ---------------------------------------------------------------------------
// Record and tables
// ---------------------------------------------------------------------------

TEST(DistanceField2D, CreatorFillsRecordAndWeights) {
  // Worked diagonals: 100 gives 141.4, cut to 141. 46341 gives 65526, which still fits 16 bits.
  // 50000 gives 70700, which wraps to 70700 - 65536 = 5164.
  struct Case {
    unsigned short straight, diagonal;
  };
  // Diagonal = (unsigned)(s * 1.414), low 16 bits kept.
  const Case cases[] = {{100, 141}, {1, 1}, {0, 0}, {3, 4}, {46341, 65526}, {50000, 5164}, {65535, 27130}};
  for (const Case& c : cases) {
    FieldPtr f = make_field(17, 9, c.straight);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 17);
    EXPECT_EQ(f->height, 9);
    EXPECT_EQ(f->depth, 1);
    EXPECT_EQ(f->nbr_count, 8);
    EXPECT_EQ(f->flags, 1u);
    ASSERT_NE(f->weights, nullptr);
    const unsigned short s = c.straight, d = c.diagonal;
    // Raster order NW N NE W E SW S SE, so the diagonal weight sits at indices 0, 2, 5 and 7.
    const unsigned short expected[8] = {d, s, d, s, s, d, s, d};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f->weights[i], expected[i]) << "straight " << s << " index " << i;
  }
}

// Has no expectations: it passes if each release returns. The records cover a null pointer, a
// created one, one without a weight table and one with 26 weights.
TEST(DistanceField2D, ReleaseAcceptsNullAndAnyRecord) {
  kx::ipf_release_distance_field(nullptr);
  kx::ipf_release_distance_field(kx::ipf_create_distance_field_2d(4, 4, 100));
  auto* bare = new kx::dist_field{3, 3, 1, 8, 1u, nullptr};
  kx::ipf_release_distance_field(bare);
  auto* volume = new kx::dist_field{3, 3, 5, 26, 1u, new unsigned short[26]()};
  kx::ipf_release_distance_field(volume);
}

// PCD lists the passes' neighbours; PWI is each entry's raster weight index.
TEST(DistanceField2D, NeighbourTables) {
  const int pcd[16][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1},  {1, 1},
                          {0, -1},  {1, -1}, {1, 0},  {1, 1},  {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
  const int pwi[16] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 4, 7, 6, 5, 3, 0};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(kx::dfp_c8::PCD[i][0], pcd[i][0]) << i;
    EXPECT_EQ(kx::dfp_c8::PCD[i][1], pcd[i][1]) << i;
    EXPECT_EQ(kx::dfp_c8::PWI[i], pwi[i]) << i;
    const int raster = (pcd[i][1] + 1) * 3 + (pcd[i][0] + 1);
    EXPECT_EQ(pwi[i], raster > 4 ? raster - 1 : raster) << i;
  }
}

// ---------------------------------------------------------------------------
// Known planes
// ---------------------------------------------------------------------------

TEST(DistanceField2D, SingleSeedInOpenPlane) {
  const int w = 9, h = 7, sx = 4, sy = 3;
  std::vector<unsigned char> mask(w * h, 0);
  mask[sy * w + sx] = 2;
  FieldPtr f = make_field(w, h, 100);
  for (bool with_nearest : {false, true}) {
    const Outputs o = run_transform(f.get(), mask, w, h, w, 2, with_nearest);
    // A completed transform returns -1, the same value RejectedCallsWriteNothing expects of a
    // refused one, so the return value can't tell them apart; the output buffers have to.
    EXPECT_EQ(o.ret, -1);
    auto at = [&](int dx, int dy) { return o.dist[(sy + dy) * w + sx + dx]; };
    EXPECT_EQ(at(0, 0), 0u);
    EXPECT_EQ(at(1, 0), 100u);
    EXPECT_EQ(at(-1, 0), 100u);
    EXPECT_EQ(at(0, 1), 100u);
    EXPECT_EQ(at(0, -1), 100u);
    EXPECT_EQ(at(1, 1), 141u);
    EXPECT_EQ(at(-1, -1), 141u);
    EXPECT_EQ(at(1, -1), 141u);
    EXPECT_EQ(at(-1, 1), 141u);
    EXPECT_EQ(at(2, 0), 200u);
    // One diagonal and one straight step, 141 + 100. The corner below takes three diagonals and
    // one straight step, 523 in all.
    EXPECT_EQ(at(1, 2), 241u);
    EXPECT_EQ(at(-4, -3), 3u * 141u + 100u);
    if (with_nearest)
      for (const Pos& p : o.nearest) EXPECT_EQ(p, (Pos{sx, sy}));
  }
}

TEST(DistanceField2D, NoSeedLeavesEverythingUnreached) {
  const int w = 6, h = 5;
  std::vector<unsigned char> mask(w * h, 0);
  // Labels 1 and 3 are both walls for seed 2. Walls and open pixels without a seed end with the
  // same distance, so the output alone doesn't separate them.
  mask[7] = 1;
  mask[20] = 3;
  FieldPtr f = make_field(w, h, 100);
  const Outputs o = run_transform(f.get(), mask, w, h, w, 2, true, 2, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(o.dist[y * w + x], kFar);
      EXPECT_EQ(o.nearest[y * w + x], (Pos{x, y}));
    }
}

// Seed column at x = 0 (label 2), wall column at x = 2 (label 1).
TEST(DistanceField2D, WallColumnBlocksUnlessItHasAGap) {
  const int w = 6, h = 5;
  // A gap of -1 matches no row and leaves the wall whole; 2 opens the middle row.
  for (int gap : {-1, 2}) {
    std::vector<unsigned char> mask(w * h, 0);
    for (int y = 0; y < h; ++y) {
      mask[y * w] = 2;
      if (y != gap) mask[y * w + 2] = 1;
    }
    FieldPtr f = make_field(w, h, 100);
    const Outputs o = run_transform(f.get(), mask, w, h, w, 2, true);
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(o.dist[y * w + 0], 0u);
      EXPECT_EQ(o.dist[y * w + 1], 100u);
      EXPECT_EQ(o.dist[y * w + 2], y == gap ? 200u : kFar);
      for (int x = 3; x < w; ++x) {
        if (gap < 0) {
          EXPECT_EQ(o.dist[y * w + x], kFar) << x << "," << y;
          EXPECT_EQ(o.nearest[y * w + x], (Pos{x, y}));
        } else {
          EXPECT_LT(o.dist[y * w + x], kFar) << x << "," << y;
          EXPECT_EQ(o.nearest[y * w + x].x, 0);
        }
      }
    }
    // The way through is (0, 2), (1, 2), (2, 2), (3, 2) at 100 a step, giving 300. One row down,
    // the last step leaves the gap diagonally: 200 + 141 = 341.
    if (gap >= 0) {
      EXPECT_EQ(o.dist[gap * w + 3], 300u);
      EXPECT_EQ(o.dist[(gap + 1) * w + 3], 341u);
      EXPECT_EQ(o.dist[0 * w + 3], 441u);  // up from (3, 1) = 341
    }
  }
}

TEST(DistanceField2D, TiesKeepTheFirstWinner) {
  FieldPtr f3 = make_field(3, 1, 100);
  // Seeds at both ends: pass 1 reaches the middle from the left first; the
  // equal candidate from the right in pass 2 changes nothing.
  {
    const std::vector<unsigned char> mask = {5, 0, 5};
    const Outputs o = run_transform(f3.get(), mask, 3, 1, 3, 5, true);
    EXPECT_EQ(o.dist[1], 100u);
    EXPECT_EQ(o.nearest[1], (Pos{0, 0}));
  }
  // Seeds N and W of the pixel (1, 1): both give 100 in pass 1, N is listed
  // before W and wins. The other seeds block nothing.
  {
    FieldPtr f = make_field(3, 3, 100);
    const std::vector<unsigned char> mask = {1, 5, 1,  //
                                             5, 0, 1,  //
                                             1, 1, 1};
    const Outputs o = run_transform(f.get(), mask, 3, 3, 3, 5, true);
    EXPECT_EQ(o.dist[4], 100u);
    EXPECT_EQ(o.nearest[4], (Pos{1, 0}));
  }
  // Seeds E and S of the pixel (0, 0): both arrive in pass 2 (E listed first).
  {
    // In pass 1 the neighbours NW, N, NE and W of (0, 0) all lie outside, so it stays unreached
    // until pass 2 looks at E and S.
    FieldPtr f = make_field(2, 2, 100);
    const std::vector<unsigned char> mask = {0, 5,  //
                                             5, 1};
    const Outputs o = run_transform(f.get(), mask, 2, 2, 2, 5, true);
    EXPECT_EQ(o.dist[0], 100u);
    EXPECT_EQ(o.nearest[0], (Pos{1, 0}));
  }
}

// Each pixel is either a seed or a wall here, so no neighbour is ever compared and the nearest map
// stays at its starting positions.
TEST(DistanceField2D, SeedZeroMakesEveryZeroPixelASeed) {
  const int w = 5, h = 4;
  std::vector<unsigned char> mask(w * h, 0);
  mask[3] = 1;
  mask[12] = 9;
  FieldPtr f = make_field(w, h, 100);
  const Outputs o = run_transform(f.get(), mask, w, h, w, 0, true);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(o.dist[i], mask[i] == 0 ? 0u : kFar) << i;
    EXPECT_EQ(o.nearest[i], (Pos{i % w, i / w}));
  }
}

TEST(DistanceField2D, RejectedCallsWriteNothing) {
  const int w = 4, h = 3;
  std::vector<unsigned char> mask(w * h, 0);
  mask[5] = 2;
  FieldPtr good = make_field(w, h, 100);
  FieldPtr wrong_w = make_field(w + 1, h, 100);
  FieldPtr wrong_h = make_field(w, h - 1, 100);
  struct Case {
    kx::dist_field* f;
    bool null_mask, null_dist;
  };
  const Case cases[] = {{nullptr, false, false},
                        {good.get(), true, false},
                        {good.get(), false, true},
                        {wrong_w.get(), false, false},
                        {wrong_h.get(), false, false}};
  for (const Case& c : cases) {
    std::vector<unsigned int> dist(w * h, 77u);
    std::vector<unsigned short> near(w * h * 2, 55);
    const int r = kx::ipf_distance_transform_2d(c.f, c.null_mask ? nullptr : mask.data(), w, h, w, 2,
                                                c.null_dist ? nullptr : dist.data(), w, near.data(), w);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(dist, std::vector<unsigned int>(w * h, 77u));
    EXPECT_EQ(near, std::vector<unsigned short>(w * h * 2, 55));
  }
  // A plane without pixels has nothing to write.
  FieldPtr empty = make_field(0, 3, 100);
  unsigned int d = 77u;
  EXPECT_EQ(kx::ipf_distance_transform_2d(empty.get(), mask.data(), 0, 3, 0, 2, &d, 0, nullptr, 0), -1);
  EXPECT_EQ(d, 77u);
}

// A record that is not two-dimensional runs no pass: even seeds stay 10000000.
TEST(DistanceField2D, NotEightNeighboursRunsNoPass) {
  const int w = 5, h = 4;
  std::vector<unsigned char> mask(w * h, 0);
  mask[6] = 2;
  mask[8] = 1;
  FieldPtr f = make_field(w, h, 100);
  // Only the count changes; the size still matches the call, so the outputs are still filled with
  // their starting values even though no pass runs.
  f->nbr_count = 26;
  for (bool with_nearest : {false, true}) {
    const Outputs o = run_transform(f.get(), mask, w, h, w, 2, with_nearest, 1, 2);
    for (int i = 0; i < w * h; ++i) {
      EXPECT_EQ(o.dist[i], kFar) << i;
      if (with_nearest) EXPECT_EQ(o.nearest[i], (Pos{i % w, i / w}));
    }
  }
}

// Four passes are not repeated until stable: in a spiral corridor the far
// end stays larger than the true shortest path, exactly as the passes leave it.
TEST(DistanceField2D, FourPassesOnlyInASpiral) {
  const int w = 15, h = 15;
  std::vector<unsigned char> mask(w * h, 1);
  carve_spiral(mask, w, h);
  mask[0] = 2;  // seed at the outer end of the corridor
  FieldPtr f = make_field(w, h, 100);
  const Outputs o = run_transform(f.get(), mask, w, h, w, 2, true);
  std::vector<unsigned int> ref;
  std::vector<Pos> ref_near;
  reference_transform(
      mask, w, h, w, 2, [](int, int, int i) { return (i == 1 || i == 3 || i == 4 || i == 6) ? 100u : 141u; }, ref,
      ref_near);
  EXPECT_EQ(o.dist, ref);
  EXPECT_EQ(o.nearest, ref_near);
  // Breadth-first corridor length (straight steps only suffice in a corridor).
  std::vector<int> steps(w * h, -1);
  std::queue<int> q;
  steps[0] = 0;
  q.push(0);
  while (!q.empty()) {
    const int i = q.front();
    q.pop();
    const int x = i % w, y = i / w;
    const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
    for (const auto& n : nb) {
      if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h) continue;
      const int j = n[1] * w + n[0];
      if (mask[j] == 0 && steps[j] < 0) {
        steps[j] = steps[i] + 1;
        q.push(j);
      }
    }
  }
  int short_of_truth = 0;
  for (int i = 0; i < w * h; ++i)
    if (steps[i] > 0 && o.dist[i] > static_cast<unsigned int>(steps[i]) * 100u) ++short_of_truth;
  EXPECT_GT(short_of_truth, 0);
}

// ---------------------------------------------------------------------------
// Random planes against the plain passes
// ---------------------------------------------------------------------------

struct RandomCase {
  // seed_p and wall_p are shares of the pixels, max_weight is an inclusive limit, and the pads are
  // extra columns per row in each buffer.
  int w, h;
  double wall_p, seed_p;
  bool per_pixel;
  unsigned short max_weight;
  int mask_pad, dist_pad, nearest_pad;
};

class RandomPlanes : public ::testing::TestWithParam<RandomCase> {};

TEST_P(RandomPlanes, MatchesPlainPasses) {
  const RandomCase& c = GetParam();
  // The generator seed comes from the case itself, so a failing case repeats on the next run. The
  // first case gives 77 + 520 + 150 + 300 = 1047.
  std::mt19937 rng(77u + c.w * 13u + c.h * 5u + (c.per_pixel ? 1000u : 0u) + c.max_weight);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> wdist(0, c.max_weight);
  const int mstep = c.w + c.mask_pad;
  const unsigned char seed = 2;
  for (int trial = 0; trial < 4; ++trial) {
    // The padding value is neither 0 nor the seed, so a transform that read it as pixels would
    // meet walls and differ from the reference.
    std::vector<unsigned char> mask(static_cast<size_t>(mstep) * c.h, 0xCC);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const double r = u(rng);
        // Walls of several labels (1, 3, 255), seeds of label 2, the rest 0.
        unsigned char m = 0;
        // One draw decides the pixel. With seed_p 0.01 and wall_p 0.2, r below 0.01 is a seed,
        // below about 0.077 label 1, below about 0.143 label 3, below 0.21 label 255, and the rest
        // is open.
        if (r < c.seed_p)
          m = seed;
        else if (r < c.seed_p + c.wall_p)
          m = static_cast<unsigned char>(r < c.seed_p + c.wall_p / 3 ? 1 : (r < c.seed_p + 2 * c.wall_p / 3 ? 3 : 255));
        mask[y * mstep + x] = m;
      }

    FieldPtr f;
    std::vector<unsigned short> table;
    if (c.per_pixel) {
      table.resize(static_cast<size_t>(c.w) * c.h * 8);
      for (auto& v : table) v = static_cast<unsigned short>(wdist(rng));
      f = make_per_pixel_field(c.w, c.h, table);
    } else {
      // The creator's table is symmetric and would hide a mix-up of opposite neighbours.
      // Overwriting it with random weights exposes one, and the copy in table gives the reference
      // the same values.
      f = make_field(c.w, c.h, 100);
      // Random shared table, not necessarily symmetric.
      for (int i = 0; i < 8; ++i) f->weights[i] = static_cast<unsigned short>(wdist(rng));
      table.assign(f->weights, f->weights + 8);
    }
    const int w = c.w;
    const bool per_pixel = c.per_pixel;
    // The per-pixel index uses the plane width, not the mask step. For w = 40, pixel (3, 2) and
    // neighbour 4 it is (2 * 40 + 3) * 8 + 4 = 668.
    auto weight = [&](int x, int y, int i) -> unsigned int {
      return per_pixel ? table[(static_cast<size_t>(y) * w + x) * 8 + i] : table[i];
    };
    std::vector<unsigned int> ref;
    std::vector<Pos> ref_near;
    reference_transform(mask, c.w, c.h, mstep, seed, weight, ref, ref_near);

    const Outputs with_map = run_transform(f.get(), mask, c.w, c.h, mstep, seed, true, c.dist_pad, c.nearest_pad);
    // Without a map the library takes its minimum-only loops (for a shared
    // table a separate faster one); they must agree with the full loop.
    const Outputs no_map = run_transform(f.get(), mask, c.w, c.h, mstep, seed, false, c.dist_pad, 0);
    for (int i = 0; i < c.w * c.h; ++i) {
      ASSERT_EQ(with_map.dist[i], ref[i]) << "trial " << trial << " pixel " << i % w << "," << i / w;
      ASSERT_EQ(with_map.nearest[i], ref_near[i]) << "trial " << trial << " pixel " << i % w << "," << i / w;
      ASSERT_EQ(no_map.dist[i], ref[i]) << "trial " << trial << " pixel " << i % w << "," << i / w;
    }
  }
}

// Small limits such as 2 and 5 make many equal paths and so test the tie order; 65535 tests large
// sums. The planes one pixel wide or high and the 2 x 2 one have most neighbours outside.
INSTANTIATE_TEST_SUITE_P(Random, RandomPlanes,
                         ::testing::Values(RandomCase{40, 30, 0.2, 0.01, false, 300, 0, 0, 0},
                                           RandomCase{40, 30, 0.35, 0.02, false, 65535, 3, 1, 2},
                                           RandomCase{33, 47, 0.1, 0.005, false, 5, 1, 0, 0},
                                           RandomCase{40, 30, 0.2, 0.01, true, 300, 0, 2, 1},
                                           RandomCase{25, 19, 0.3, 0.03, true, 65535, 2, 0, 0},
                                           RandomCase{64, 64, 0.15, 0.002, true, 2, 0, 0, 0},
                                           RandomCase{1, 50, 0.1, 0.05, false, 100, 0, 0, 0},
                                           RandomCase{50, 1, 0.1, 0.05, true, 100, 1, 1, 1},
                                           RandomCase{2, 2, 0.2, 0.3, false, 100, 0, 0, 0},
                                           RandomCase{120, 90, 0.25, 0.001, false, 1000, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<RandomCase>& i) {
                           // The index keeps names unique where size and table kind repeat, as in
                           // 40x30_shared_0 and 40x30_shared_1.
                           return std::to_string(i.param.w) + "x" + std::to_string(i.param.h) +
                                  (i.param.per_pixel ? "_perpixel_" : "_shared_") + std::to_string(i.index);
                         });

// A tenth walls (label 1), a tenth seeds (label 2), the rest 0.
std::vector<unsigned char> sparse_walls_and_seeds(int n, std::mt19937& rng) {
  std::vector<unsigned char> mask(n);
  for (auto& m : mask) {
    const unsigned v = rng() % 10;
    m = static_cast<unsigned char>(v == 0 ? 1 : (v == 1 ? 2 : 0));
  }
  return mask;
}

// Transforms only read the record: two may run at once on one record, as the
// colour estimator does with its two layers.
TEST(DistanceField2D, ConcurrentTransformsOnOneRecord) {
  const int w = 64, h = 48;
  std::mt19937 rng(5);
  const std::vector<unsigned char> mask = sparse_walls_and_seeds(w * h, rng);
  FieldPtr f = make_field(w, h, 100);
  const Outputs to2 = run_transform(f.get(), mask, w, h, w, 2, false);
  const Outputs to1 = run_transform(f.get(), mask, w, h, w, 1, false);
  std::vector<unsigned int> d1(w * h), d2(w * h);
#pragma omp parallel sections num_threads(2)
  {
#pragma omp section
    kx::ipf_distance_transform_2d(f.get(), mask.data(), w, h, w, 2, d2.data(), w, nullptr, 0);
#pragma omp section
    kx::ipf_distance_transform_2d(f.get(), mask.data(), w, h, w, 1, d1.data(), w, nullptr, 0);
  }
  EXPECT_EQ(d2, to2.dist);
  EXPECT_EQ(d1, to1.dist);
}

// ---------------------------------------------------------------------------
// Row-vector passes against the plain rule
// ---------------------------------------------------------------------------

// How the caller lays out the outputs: padding after every row, rows stored
// bottom first (negative steps), rows closer than the width (overlapping),
// a pair plane that starts two bytes off a 4-byte boundary.
struct OutputLayout {
  int dist_pad = 0, nearest_pad = 0;
  bool dist_upwards = false;
  bool nearest_odd_address = false;
  int dist_overlap = 0;  // rows this many elements closer than the width
};

// Output planes in one buffer each, filled with a marker, so that the whole
// buffer (padding and the cells around the rows included) can be compared.
struct OutputPlanes {
  std::vector<unsigned int> dist;
  std::vector<unsigned short> nearest;
  unsigned int* dist0 = nullptr;
  unsigned short* nearest0 = nullptr;
  int dist_step = 0, nearest_step = 0;

  OutputPlanes(int w, int h, const OutputLayout& l, bool with_nearest) {
    const int drow = w + l.dist_pad - l.dist_overlap;
    dist.assign(static_cast<size_t>(drow > 0 ? drow : 1) * h + w + 8, 0xA5A5A5A5u);
    dist_step = l.dist_upwards ? -drow : drow;
    dist0 = dist.data() + 4 + (l.dist_upwards ? static_cast<size_t>(drow) * (h - 1) : 0);
    nearest_step = w + l.nearest_pad;
    if (with_nearest) {
      nearest.assign(static_cast<size_t>(nearest_step) * h * 2 + 8, 0x5A5A);
      nearest0 = nearest.data() + 2 + (l.nearest_odd_address ? 1 : 0);
    }
  }
};

void expect_same_as_plain(kx::dist_field* f, const std::vector<unsigned char>& mask, int w, int h, int mask_step,
                          unsigned char seed, bool with_nearest, const OutputLayout& layout) {
  OutputPlanes got(w, h, layout, with_nearest), want(w, h, layout, with_nearest);
  const int r =
      kx::ipf_distance_transform_2d(f, mask.data(), static_cast<unsigned short>(w), static_cast<unsigned short>(h),
                                    mask_step, seed, got.dist0, got.dist_step, got.nearest0, got.nearest_step);
  EXPECT_EQ(r, -1);
  kx::distance_transform_2d_plain(f, mask.data(), w, h, mask_step, seed, want.dist0, want.dist_step, want.nearest0,
                                  want.nearest_step);
  ASSERT_EQ(got.dist, want.dist) << w << "x" << h << " seed " << int(seed) << (with_nearest ? " with map" : "");
  ASSERT_EQ(got.nearest, want.nearest) << w << "x" << h << " seed " << int(seed);
}

// Weight tables that the passes may meet: the creator's, all equal (every
// candidate ties), all zero (a whole region ties at the seed's distance),
// straight 1 with diagonal 2, small and large random ones, not symmetric.
enum class Weights { kCreator, kEqual, kZero, kOneTwo, kSmallRandom, kLargeRandom };

void set_weights(kx::dist_field* f, Weights kind, std::mt19937& rng) {
  for (int i = 0; i < 8; ++i) {
    const bool diagonal = i == 0 || i == 2 || i == 5 || i == 7;
    unsigned short v = f->weights[i];
    switch (kind) {
      case Weights::kCreator:
        break;
      case Weights::kEqual:
        v = 3;
        break;
      case Weights::kZero:
        v = 0;
        break;
      case Weights::kOneTwo:
        v = diagonal ? 2 : 1;
        break;
      case Weights::kSmallRandom:
        v = static_cast<unsigned short>(rng() % 4);
        break;
      case Weights::kLargeRandom:
        v = static_cast<unsigned short>(rng() % 65536);
        break;
    }
    f->weights[i] = v;
  }
}

struct VectorCase {
  Weights weights;
  double wall_p, seed_p;  // wall and seed densities
};

class VectorPasses : public ::testing::TestWithParam<VectorCase> {};

// Widths around the vector lane counts (4 and 8, plus the two end pixels),
// single rows and columns; the seed label 0 makes every 0 pixel a seed.
TEST_P(VectorPasses, SameAsPlainRule) {
  const VectorCase& c = GetParam();
  const int sizes[][2] = {{1, 1},  {1, 9},  {9, 1},  {2, 2},  {3, 3},   {5, 4},   {6, 3},   {7, 2},   {9, 5},   {10, 7},
                          {11, 2}, {17, 6}, {18, 9}, {19, 3}, {33, 20}, {64, 48}, {100, 1}, {1, 100}, {131, 77}};
  std::mt19937 rng(2024u + static_cast<unsigned>(c.weights) * 101u + static_cast<unsigned>(c.wall_p * 1000));
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for_each_simd_target([&] {
    for (const auto& sz : sizes) {
      const int w = sz[0], h = sz[1];
      const int mask_step = w + static_cast<int>(rng() % 3);
      std::vector<unsigned char> mask(static_cast<size_t>(mask_step) * h, 0xEE);
      const unsigned char seed = rng() % 8 == 0 ? 0 : (rng() % 2 ? 2 : 255);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const double r = u(rng);
          unsigned char m = 0;
          if (r < c.seed_p)
            m = seed;
          else if (r < c.seed_p + c.wall_p)
            m = static_cast<unsigned char>(seed == 255 ? 2 : 255 - static_cast<int>(rng() % 2) * 254);
          mask[static_cast<size_t>(y) * mask_step + x] = m;
        }
      FieldPtr f = make_field(w, h, 100);
      set_weights(f.get(), c.weights, rng);
      OutputLayout layout;
      layout.dist_pad = static_cast<int>(rng() % 3);
      layout.nearest_pad = static_cast<int>(rng() % 3);
      for (bool with_nearest : {false, true})
        expect_same_as_plain(f.get(), mask, w, h, mask_step, seed, with_nearest, layout);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Planes, VectorPasses,
    ::testing::Values(VectorCase{Weights::kCreator, 0.2, 0.01}, VectorCase{Weights::kCreator, 0.0, 0.05},
                      VectorCase{Weights::kCreator, 0.5, 0.2}, VectorCase{Weights::kEqual, 0.2, 0.05},
                      VectorCase{Weights::kEqual, 0.05, 0.3}, VectorCase{Weights::kZero, 0.3, 0.02},
                      VectorCase{Weights::kOneTwo, 0.1, 0.02}, VectorCase{Weights::kSmallRandom, 0.25, 0.1},
                      VectorCase{Weights::kLargeRandom, 0.2, 0.02}, VectorCase{Weights::kLargeRandom, 0.0, 0.001}),
    [](const ::testing::TestParamInfo<VectorCase>& i) { return std::to_string(i.index); });

// Output planes the passes cannot write row by row (rows bottom first, rows
// overlapping each other, a pair plane off a 4-byte boundary, a pair plane
// over the distances), per-pixel weight tables and a record with 26
// neighbours: the result is still the plain rule's, byte for byte.
TEST(DistanceField2D, UnusualLayoutsAsThePlainRule) {
  const int w = 23, h = 9;
  std::mt19937 rng(8);
  const std::vector<unsigned char> mask = sparse_walls_and_seeds(w * h, rng);
  FieldPtr f = make_field(w, h, 100);
  OutputLayout upwards, overlapping, odd, padded;
  upwards.dist_upwards = true;
  overlapping.dist_overlap = 5;
  odd.nearest_odd_address = true;
  padded.dist_pad = 3;
  padded.nearest_pad = 1;
  for_each_simd_target([&] {
    for (const OutputLayout* l : {&upwards, &overlapping, &odd, &padded})
      for (bool with_nearest : {false, true}) expect_same_as_plain(f.get(), mask, w, h, w, 2, with_nearest, *l);

    // The pairs written over the distances: the plain rule writes the
    // distances first and the pairs over them.
    OutputPlanes got(w, h, padded, false), want(w, h, padded, false);
    kx::ipf_distance_transform_2d(f.get(), mask.data(), w, h, w, 2, got.dist0, w,
                                  reinterpret_cast<unsigned short*>(got.dist0), w);
    kx::distance_transform_2d_plain(f.get(), mask.data(), w, h, w, 2, want.dist0, w,
                                    reinterpret_cast<unsigned short*>(want.dist0), w);
    EXPECT_EQ(got.dist, want.dist);

    std::vector<unsigned short> table(static_cast<size_t>(w) * h * 8);
    for (auto& v : table) v = static_cast<unsigned short>(rng() % 300);
    FieldPtr per_pixel = make_per_pixel_field(w, h, table);
    FieldPtr volume = make_field(w, h, 100);
    volume->nbr_count = 26;
    for (bool with_nearest : {false, true}) {
      expect_same_as_plain(per_pixel.get(), mask, w, h, w, 2, with_nearest, padded);
      expect_same_as_plain(volume.get(), mask, w, h, w, 2, with_nearest, padded);
    }
  });
}

// Ties between seeds: equal weights everywhere and seeds on a regular grid,
// so that most pixels see several candidates of one distance in one pass;
// the map must keep the plain rule's choice on every target.
TEST(DistanceField2D, TiesOnAGridOfSeedsAsThePlainRule) {
  for (int spacing : {2, 3, 4, 7}) {
    const int w = 61, h = 29;
    std::vector<unsigned char> mask(w * h, 0);
    for (int y = 0; y < h; y += spacing)
      for (int x = (y / spacing) % 2; x < w; x += spacing) mask[y * w + x] = 9;
    for (unsigned short straight : {0, 1, 2, 100}) {
      FieldPtr f = make_field(w, h, straight);
      for_each_simd_target([&] { expect_same_as_plain(f.get(), mask, w, h, w, 9, true, OutputLayout{}); });
    }
  }
}

}  // namespace
