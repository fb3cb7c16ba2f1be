// Tests of the three-dimensional chamfer distance field: the weight record,
// the transform against its eight passes written plainly (with and without
// a nearest-seed map, which take different paths), the closed-form chamfer
// distance in an open volume, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "softedge/kx_distance_3d.h"

namespace {

// An unreached neighbour can never win: kFar plus a weight is at least kFar, and the update needs
// strictly less. The largest 16-bit weight, 65535, added to it still fits 32 bits, so the sums do
// not wrap.
constexpr unsigned int kFar = 10000000u;

// A dense volume without padding, x running fastest, then y, then z. In the mask, 0 is open space,
// the seed label marks a source and other values are walls.
struct Vol {
  int w = 0, h = 0, d = 0;
  std::vector<unsigned char> m;
  // The cast comes first so that the products are formed in size_t. In a 4 x 3 x 5 volume (3, 2,
  // 4) gives (4 * 3 + 2) * 4 + 3 = 59, the last of 60 voxels.
  size_t idx(int x, int y, int z) const { return (static_cast<size_t>(z) * h + y) * w + x; }
  size_t size() const { return static_cast<size_t>(w) * h * d; }
};

Vol blank(int w, int h, int d, unsigned char v = 0) {
  Vol v0;
  v0.w = w;
  v0.h = h;
  v0.d = d;
  v0.m.assign(v0.size(), v);
  return v0;
}

struct Result {
  std::vector<unsigned int> dist;
  // Voxel i owns entries 3 * i to 3 * i + 2, holding x, y and z of its seed.
  std::vector<unsigned short> nearest;  // three a voxel
};

// The transform written plainly: eight passes in their scan orders, every
// voxel looking at its 26 neighbours in raster order (those outside the
// volume never win), strictly-less updates, winners' seeds copied.
Result reference(const Vol& v, const std::vector<unsigned short>& wt, unsigned char seed) {
  Result r;
  r.dist.assign(v.size(), kFar);
  r.nearest.resize(3 * v.size());
  // Starting from its own coordinates gives a seed the value that is later copied outwards, and
  // leaves walls and unreached voxels pointing at themselves.
  for (int z = 0; z < v.d; ++z)
    for (int y = 0; y < v.h; ++y)
      for (int x = 0; x < v.w; ++x) {
        const size_t i = v.idx(x, y, z);
        r.nearest[3 * i] = static_cast<unsigned short>(x);
        r.nearest[3 * i + 1] = static_cast<unsigned short>(y);
        r.nearest[3 * i + 2] = static_cast<unsigned short>(z);
      }
  // Signs for x, y and z; each odd entry is the reverse of the one before it. The order matters:
  // it decides which of several equal paths is found first, and what a maze still lacks after the
  // last pass.
  const int dirs[8][3] = {{1, 1, 1},  {-1, -1, -1}, {-1, 1, 1},  {1, -1, -1},
                          {1, -1, 1}, {-1, 1, -1},  {-1, -1, 1}, {1, 1, -1}};
  // The passes work in place, so a distance set earlier in a pass already feeds the voxels after
  // it. That is how one pass carries a path across the whole volume.
  for (const auto& dir : dirs)
    for (int zi = 0; zi < v.d; ++zi)
      for (int yi = 0; yi < v.h; ++yi)
        for (int xi = 0; xi < v.w; ++xi) {
          // A negative direction mirrors the index: with width 5, xi = 0..4 visits x = 4..0.
          const int x = dir[0] > 0 ? xi : v.w - 1 - xi;
          const int y = dir[1] > 0 ? yi : v.h - 1 - yi;
          const int z = dir[2] > 0 ? zi : v.d - 1 - zi;
          const size_t i = v.idx(x, y, z);
          // This test must precede the wall and open cases: with seed label 0 the open voxels are
          // themselves the seeds.
          if (v.m[i] == seed) {
            r.dist[i] = 0;
            continue;
          }
          // Keeping a wall at kFar stops paths from passing through it. A diagonal step between
          // two walls is still allowed, since only the target neighbour is looked at.
          if (v.m[i] != 0) {
            r.dist[i] = kFar;
            continue;
          }
          // Starting from the voxel's present distance means a later pass replaces an earlier
          // result only by a shorter one, never by a tie.
          unsigned int best = r.dist[i];
          long win = -1;
          int n = 0;
          for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) {
                if (!dx && !dy && !dz) continue;
                // The index advances before the bounds test, so a weight stays tied to its offset
                // at the border too. The centre takes no index, which leaves 26 entries numbered 0
                // to 25.
                const int k = n++;
                const int nx = x + dx, ny = y + dy, nz = z + dz;
                if (nx < 0 || nx >= v.w || ny < 0 || ny >= v.h || nz < 0 || nz >= v.d) continue;
                const size_t j = v.idx(nx, ny, nz);
                // Among equal candidates the first in raster order stays the winner, which fixes
                // the nearest seed when there are ties.
                if (r.dist[j] + wt[k] < best) {
                  best = r.dist[j] + wt[k];
                  win = static_cast<long>(j);
                }
              }
          if (win >= 0) {
            r.dist[i] = best;
            for (int c = 0; c < 3; ++c) r.nearest[3 * i + c] = r.nearest[3 * win + c];
          }
        }
  return r;
}

std::vector<unsigned short> table_of(const kx::dist_field* f) { return {f->weights, f->weights + 26}; }

// Runs the transform with and without a nearest map (output buffers
// prefilled with a sentinel); both must agree on the distances.
Result run(kx::dist_field* f, const Vol& v, unsigned char seed, int* rc = nullptr) {
  Result r;
  // The prefill differs from kFar and from real distances here, so a voxel the transform leaves
  // unwritten shows up in the comparisons.
  r.dist.assign(v.size(), 0xDEADBEEFu);
  r.nearest.assign(3 * v.size(), 0xABCD);
  const int got = kx::ipf_distance_transform_3d(f, v.m.data(), static_cast<unsigned short>(v.w),
                                                static_cast<unsigned short>(v.h), static_cast<unsigned short>(v.d),
                                                seed, r.dist.data(), r.nearest.data());
  if (rc) *rc = got;
  std::vector<unsigned int> plain(v.size(), 0xDEADBEEFu);
  // The expected return value is -1 for a completed run as well as for a refusal, so the buffers,
  // not the return code, tell the two apart.
  EXPECT_EQ(kx::ipf_distance_transform_3d(f, v.m.data(), static_cast<unsigned short>(v.w),
                                          static_cast<unsigned short>(v.h), static_cast<unsigned short>(v.d), seed,
                                          plain.data(), nullptr),
            -1);
  EXPECT_EQ(plain, r.dist) << "without a nearest map";
  return r;
}

// ---------------------------------------------------------------------------
// Record
// ---------------------------------------------------------------------------

TEST(DistanceField3D, CreatorFillsTheRecord) {
  struct Case {
    unsigned short straight, edge, corner;
  };
  // The edge and corner values follow from straight times 1.414 and 1.732 with the fraction
  // dropped: 1 gives 1.732, hence 1, and 37 gives 52.318 and 64.084, hence 52 and 64. The last
  // case comes near the 16-bit limit, with 64084 against 65535.
  const Case cases[] = {{100, 141, 173}, {1, 1, 1}, {0, 0, 0}, {37, 52, 64}, {3, 4, 5}, {37000, 52318, 64084}};
  for (const Case& c : cases) {
    SCOPED_TRACE("straight " + std::to_string(c.straight));
    kx::dist_field* f = kx::ipf_create_distance_field_3d(5, 6, 7, c.straight);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 5);
    EXPECT_EQ(f->height, 6);
    EXPECT_EQ(f->depth, 7);
    EXPECT_EQ(f->nbr_count, 26);
    EXPECT_EQ(f->flags, 1u);
    ASSERT_NE(f->weights, nullptr);
    int i = 0;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // The number of axes that change classifies the step: one is a face, two an edge, three
          // a corner.
          const int changed = (dx != 0) + (dy != 0) + (dz != 0);
          if (!changed) continue;
          const unsigned short want = changed == 1 ? c.straight : changed == 2 ? c.edge : c.corner;
          EXPECT_EQ(f->weights[i], want) << "index " << i;
          ++i;
        }
    // Index 0 is (-1, -1, -1), 12 is (-1, 0, 0), 13 is (1, 0, 0), 25 is (1, 1, 1).
    EXPECT_EQ(f->weights[0], c.corner);
    EXPECT_EQ(f->weights[12], c.straight);
    EXPECT_EQ(f->weights[13], c.straight);
    EXPECT_EQ(f->weights[25], c.corner);
    kx::ipf_release_distance_field(f);
  }
}

// ---------------------------------------------------------------------------
// Transform
// ---------------------------------------------------------------------------

// One seed in the middle of an open 7 x 7 x 7 volume.
TEST(DistanceField3D, SingleSeedInTheMiddle) {
  Vol v = blank(7, 7, 7);
  v.m[v.idx(3, 3, 3)] = 1;
  kx::dist_field* f = kx::ipf_create_distance_field_3d(7, 7, 7, 100);
  const Result r = run(f, v, 1);
  struct Probe {
    int x, y, z;
    unsigned int want;
  };
  // (5, 4, 4) lies 2, 1, 1 from the seed: one corner step and one face step, 173 + 100 = 273. The
  // outer corners lie 3, 3, 3 away, so 3 * 173 = 519.
  const Probe probes[] = {{3, 3, 3, 0},   {4, 3, 3, 100}, {3, 2, 3, 100}, {3, 3, 4, 100}, {4, 4, 3, 141},
                          {2, 3, 4, 141}, {4, 4, 4, 173}, {2, 2, 2, 173}, {5, 3, 3, 200}, {5, 4, 4, 273},
                          {0, 0, 0, 519}, {6, 6, 6, 519}, {6, 0, 6, 519}};
  for (const Probe& p : probes) {
    const size_t i = v.idx(p.x, p.y, p.z);
    EXPECT_EQ(r.dist[i], p.want) << p.x << "," << p.y << "," << p.z;
    EXPECT_EQ(r.nearest[3 * i], 3);
    EXPECT_EQ(r.nearest[3 * i + 1], 3);
    EXPECT_EQ(r.nearest[3 * i + 2], 3);
  }
  kx::ipf_release_distance_field(f);
}

// In an open volume whose height, width and depth differ, every voxel
// (x, y, z), found at index (z * height + y) * width + x, gets the chamfer
// distance of its offset from the seed: corner steps, then edge, then face.
TEST(DistanceField3D, OpenVolumeGivesTheChamferDistanceInPlace) {
  struct Case {
    int w, h, d, sx, sy, sz;
  };
  // The seeds sit in opposite corners, on a face and on an edge, so that paths have to spread in
  // different directions. Unequal sizes make a swapped axis visible.
  const Case cases[] = {{4, 3, 5, 0, 0, 0}, {4, 3, 5, 3, 2, 4}, {6, 2, 9, 1, 1, 5}, {9, 7, 3, 4, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.d));
    Vol v = blank(c.w, c.h, c.d);
    v.m[v.idx(c.sx, c.sy, c.sz)] = 9;
    kx::dist_field* f = kx::ipf_create_distance_field_3d(c.w, c.h, c.d, 100);
    const Result r = run(f, v, 9);
    for (int z = 0; z < c.d; ++z)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          int o[3] = {std::abs(x - c.sx), std::abs(y - c.sy), std::abs(z - c.sz)};
          std::sort(o, o + 3);
          // With the offsets sorted, the smallest counts the corner steps and the differences
          // count the rest. From seed (0, 0, 0) to (3, 2, 4) the order is 2, 3, 4, so 2 * 173 +
          // 141 + 100 = 587.
          const unsigned int want = 173u * o[0] + 141u * (o[1] - o[0]) + 100u * (o[2] - o[1]);
          // The index is written out instead of calling idx, so the layout is checked
          // independently of the helper.
          EXPECT_EQ(r.dist[(static_cast<size_t>(z) * c.h + y) * c.w + x], want) << x << "," << y << "," << z;
        }
    kx::ipf_release_distance_field(f);
  }
}

// Random volumes with walls and several seeds against the plain passes,
// distances and nearest seeds alike; weight 1 makes ties everywhere.
TEST(DistanceField3D, MatchesPlainPasses) {
  struct Case {
    int w, h, d;
    unsigned short weight;
    unsigned char seed;
    int wall_percent, seed_percent;
  };
  const Case cases[] = {{1, 1, 1, 100, 1, 0, 0},     {1, 1, 1, 100, 0, 0, 0},    {5, 1, 1, 100, 2, 20, 20},
                        {1, 6, 1, 100, 2, 10, 20},   {1, 1, 7, 5, 2, 10, 20},    {7, 1, 3, 100, 1, 15, 10},
                        {4, 3, 5, 100, 1, 20, 5},    {9, 8, 7, 100, 255, 30, 2}, {9, 8, 7, 1, 3, 25, 3},
                        {16, 5, 3, 100, 1, 40, 4},   {12, 11, 10, 37, 1, 35, 1}, {6, 9, 4, 100, 0, 0, 0},
                        {13, 3, 11, 2, 7, 45, 2},    {20, 20, 20, 100, 1, 75, 1}, {24, 16, 20, 100, 1, 82, 1}};
  // One generator runs through all cases, so inserting or reordering a case changes the volumes of
  // those after it.
  std::mt19937 rng(41);
  for (const Case& c : cases)
    for (int rep = 0; rep < 2; ++rep) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.d) + " w" +
                   std::to_string(c.weight) + " seed " + std::to_string(c.seed) + " rep " + std::to_string(rep));
      std::uniform_int_distribution<int> pct(0, 99), label(1, 255);
      Vol v = blank(c.w, c.h, c.d);
      for (auto& m : v.m) {
        // One draw picks the kind by bands: with 20 and 20, values 0 to 19 become seeds, 20 to 39
        // walls, and the rest stay open.
        const int r = pct(rng);
        if (r < c.seed_percent)
          m = c.seed;
        else if (r < c.seed_percent + c.wall_percent) {
          int l = label(rng);
          // A wall label that hits the seed label moves to a neighbouring value and stays nonzero,
          // so the wall share holds: 3 becomes 4, 255 becomes 254.
          if (l == c.seed) l = l == 255 ? 254 : l + 1;
          m = static_cast<unsigned char>(l);
        }
      }
      kx::dist_field* f = kx::ipf_create_distance_field_3d(c.w, c.h, c.d, c.weight);
      // The plain passes borrow the weights of the record under test, so a wrong table would not
      // show here; CreatorFillsTheRecord checks it.
      const Result want = reference(v, table_of(f), c.seed);
      const Result got = run(f, v, c.seed);
      EXPECT_EQ(got.dist, want.dist);
      EXPECT_EQ(got.nearest, want.nearest);
      kx::ipf_release_distance_field(f);
    }
}

// Shortest path lengths through the 0 voxels of one slice (8 neighbours,
// weights 100 and 141), by Dijkstra's algorithm on a small grid.
std::vector<unsigned int> geodesic_2d(const Vol& v, unsigned char seed) {
  std::vector<unsigned int> g(v.size(), kFar);
  std::vector<char> done(v.size(), 0);
  for (size_t i = 0; i < v.size(); ++i)
    if (v.m[i] == seed) g[i] = 0;
  for (;;) {
    size_t best = v.size();
    // Cells still at kFar are not candidates, so the search ends once everything reachable is
    // settled. The linear scan is quadratic overall, which suits a grid of a few hundred cells.
    for (size_t i = 0; i < v.size(); ++i)
      if (!done[i] && g[i] < kFar && (best == v.size() || g[i] < g[best])) best = i;
    if (best == v.size()) break;
    done[best] = 1;
    const int x = static_cast<int>(best % v.w), y = static_cast<int>(best / v.w);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if ((!dx && !dy) || nx < 0 || nx >= v.w || ny < 0 || ny >= v.h) continue;
        const size_t j = v.idx(nx, ny, 0);
        if (v.m[j] != 0) continue;
        g[j] = std::min(g[j], g[best] + (dx && dy ? 141u : 100u));
      }
  }
  return g;
}

// A serpentine of walls, its openings alternating between the two ends,
// needs more turns than the eight scan orders make: the transform keeps what
// its passes give (as the plain passes do), longer than the shortest path or
// unreached in the far corridors, never shorter.
TEST(DistanceField3D, SerpentineKeepsThePassResult) {
  const int n = 21;
  Vol v = blank(n, n, 1);
  for (int y = 1; y < n; y += 2) {
    for (int x = 0; x < n; ++x) v.m[v.idx(x, y, 0)] = 5;
    // The opening alternates with the wall number: y = 1 opens at the right end, y = 3 at the
    // left, so each corridor has to be crossed in full.
    v.m[v.idx((y / 2) % 2 == 0 ? n - 1 : 0, y, 0)] = 0;
  }
  v.m[v.idx(0, 0, 0)] = 1;  // the seed at the start of the first corridor
  kx::dist_field* f = kx::ipf_create_distance_field_3d(n, n, 1, 100);
  const Result got = run(f, v, 1);
  const Result want = reference(v, table_of(f), 1);
  EXPECT_EQ(got.dist, want.dist);
  EXPECT_EQ(got.nearest, want.nearest);
  const std::vector<unsigned int> g = geodesic_2d(v, 1);
  int longer = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    // A distance from the transform is the length of a real path, so it cannot be below the
    // shortest one.
    EXPECT_GE(got.dist[i], g[i]) << i;
    longer += got.dist[i] > g[i];
  }
  EXPECT_GT(longer, 0);
  // The far end is reachable by a true path, so a kFar there in the transform comes from the
  // passes, not from a closed wall.
  EXPECT_LT(g[v.idx(0, n - 1, 0)], kFar);
  kx::ipf_release_distance_field(f);
}

// No seed at all, seed 0 and a two-dimensional record.
TEST(DistanceField3D, DegenerateLabellings) {
  kx::dist_field* f = kx::ipf_create_distance_field_3d(4, 3, 5, 100);
  Vol v = blank(4, 3, 5);
  // Label 7 is a wall for both seed labels used on this volume, 1 and 0.
  for (size_t i = 0; i < v.size(); i += 3) v.m[i] = 7;
  auto own_coordinates = [](const Vol& vol, const Result& r) {
    for (int z = 0; z < vol.d; ++z)
      for (int y = 0; y < vol.h; ++y)
        for (int x = 0; x < vol.w; ++x) {
          const size_t i = vol.idx(x, y, z);
          EXPECT_EQ(r.nearest[3 * i], x);
          EXPECT_EQ(r.nearest[3 * i + 1], y);
          EXPECT_EQ(r.nearest[3 * i + 2], z);
        }
  };
  {
    SCOPED_TRACE("no seed");
    const Result r = run(f, v, 1);
    EXPECT_EQ(r.dist, std::vector<unsigned int>(v.size(), kFar));
    own_coordinates(v, r);
  }
  {
    SCOPED_TRACE("seed 0");
    const Result r = run(f, v, 0);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(r.dist[i], v.m[i] == 0 ? 0u : kFar) << i;
    own_coordinates(v, r);
  }
  kx::ipf_release_distance_field(f);

  SCOPED_TRACE("two-dimensional record");
  kx::dist_field* f2 = kx::ipf_create_distance_field_2d(6, 4, 100);
  Vol flat = blank(6, 4, 1);
  flat.m[flat.idx(2, 1, 0)] = 1;
  int rc = 0;
  const Result r = run(f2, flat, 1, &rc);
  EXPECT_EQ(rc, -1);
  // A record made for two dimensions leaves the initial state in the buffers: even the seed voxel
  // at (2, 1) reads kFar.
  EXPECT_EQ(r.dist, std::vector<unsigned int>(flat.size(), kFar));
  own_coordinates(flat, r);
  kx::ipf_release_distance_field(f2);
}

// Null arguments or a record of another size: -1 and nothing written.
TEST(DistanceField3D, RefusalsWriteNothing) {
  kx::dist_field* f = kx::ipf_create_distance_field_3d(4, 3, 5, 100);
  // 216 voxels exceed all the sizes tried below, at most 80, so a call accepted by mistake stays
  // inside the buffers. The mask is all seed, so such a call would write zeros and be noticed.
  const Vol v = blank(6, 6, 6, 1);
  std::vector<unsigned int> dist(v.size(), 0xDEADBEEFu);
  std::vector<unsigned short> nearest(3 * v.size(), 0xABCD);
  struct Case {
    kx::dist_field* field;
    bool mask, dist;
    unsigned short w, h, d;
  };
  // The last case, 3 x 5 x 4, has the same 60 voxels as the record, so comparing voxel counts
  // alone would not refuse it.
  const Case cases[] = {{nullptr, true, true, 4, 3, 5}, {f, false, true, 4, 3, 5}, {f, true, false, 4, 3, 5},
                        {f, true, true, 5, 3, 5},       {f, true, true, 4, 4, 5},  {f, true, true, 4, 3, 6},
                        {f, true, true, 4, 3, 4},       {f, true, true, 3, 5, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.d));
    EXPECT_EQ(kx::ipf_distance_transform_3d(c.field, c.mask ? v.m.data() : nullptr, c.w, c.h, c.d, 1,
                                            c.dist ? dist.data() : nullptr, nearest.data()),
              -1);
    EXPECT_EQ(dist, std::vector<unsigned int>(v.size(), 0xDEADBEEFu));
    EXPECT_EQ(nearest, std::vector<unsigned short>(3 * v.size(), 0xABCD));
  }
  kx::ipf_release_distance_field(f);
  // Releasing null has to return without crashing.
  kx::ipf_release_distance_field(nullptr);
}

}  // namespace
