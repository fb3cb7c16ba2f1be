// Tests of the guided up-sampling weights and interpolation: the builders
// against a plain full search written here, the weight-map contract (what is
// written and what is left), and the interpolation rules.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "softedge/upsample.h"

namespace {

// A strided interleaved 8-bit image.
struct Img {
  int w = 0, h = 0, pb = 1, step = 0;
  std::vector<unsigned char> px;
  Img() = default;
  Img(int w_, int h_, int pb_, int pad = 0)
      : w(w_), h(h_), pb(pb_), step(w_ * pb_ + pad), px(std::size_t(step) * h_ + 1, 0) {}
  unsigned char* at(int x, int y) { return px.data() + std::size_t(y) * step + std::size_t(x) * pb; }
  const unsigned char* at(int x, int y) const { return px.data() + std::size_t(y) * step + std::size_t(x) * pb; }
  unsigned char* data() { return px.data(); }
};

// Fills with random bytes; a small palette makes exact fits and ties common.
void fill_random(Img& im, std::mt19937& rng, bool palette) {
  static const unsigned char pal[] = {0, 10, 128, 200, 255};
  std::uniform_int_distribution<int> any(0, 255), pick(0, 4);
  for (auto& v : im.px) v = palette ? pal[pick(rng)] : static_cast<unsigned char>(any(rng));
}

// The weight map with strides, pre-filled the way an owner does (-1) and the
// weights with a marker so that untouched entries show.
struct Map {
  int idxStride, wtStride, H;
  std::vector<int> idx;
  std::vector<short> wt;
  Map(int W, int H_, int pad = 3) : idxStride(2 * W + pad), wtStride(W + pad), H(H_) {
    idx.assign(std::size_t(idxStride) * (H_ > 0 ? H_ : 0) + 1, -1);
    wt.assign(std::size_t(wtStride) * (H_ > 0 ? H_ : 0) + 1, short(0x5555));
  }
  int& a(int x, int y) { return idx[std::size_t(y) * idxStride + 2 * x]; }
  int& b(int x, int y) { return idx[std::size_t(y) * idxStride + 2 * x + 1]; }
  short& t(int x, int y) { return wt[std::size_t(y) * wtStride + x]; }
};

int ref_trunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return int(v);
}

struct RefChoice {
  int ia, ib, t;
};

// Plain full search for one pixel: lists the candidates, tries every pair and
// keeps the first one with the smallest error (no early stop).
RefChoice ref_search(const Img& G, const Img& L, int x, int y, int block) {
  const int W = G.w, H = G.h, w = L.w, h = L.h;
  const double sx = double(w - 1) / double(W - 1), sy = double(h - 1) / double(H - 1);
  std::vector<std::pair<int, int>> cand;
  if (block == 2) {
    int cx = ref_trunc(std::fma(double(x), sx, 0.5));
    if (cx >= w - 1) cx = w - 2;
    int cy = ref_trunc(double(y) * sy);
    if (cy >= h - 1) cy = h - 2;
    cand = {{cx, cy}, {cx + 1, cy}, {cx + 1, cy + 1}, {cx, cy + 1}};
  } else {
    int cx = ref_trunc(std::fma(double(x), sx, 0.5));
    int cy = ref_trunc(std::fma(double(y), sy, 0.5));
    cx = cx == 0 ? 1 : (cx >= w - 1 ? w - 2 : cx);
    cy = cy == 0 ? 1 : (cy >= h - 1 ? h - 2 : cy);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) cand.push_back({cx + dx, cy + dy});
  }
  const unsigned char* I = G.at(x, y);
  std::vector<long> d;
  for (auto& c : cand) {
    const unsigned char* P = L.at(c.first, c.second);
    long s = 1;
    for (int j = 0; j < 3; ++j) s += long(P[j] - I[j]) * (P[j] - I[j]);
    d.push_back(s);
  }
  long bestErr = LONG_MAX;
  RefChoice best{-1, -1, -1};
  for (std::size_t a = 0; a < cand.size(); ++a)
    for (std::size_t b = a + 1; b < cand.size(); ++b) {
      const long t = d[b] * 4096 / (d[a] + d[b]);
      const unsigned char* Pa = L.at(cand[a].first, cand[a].second);
      const unsigned char* Pb = L.at(cand[b].first, cand[b].second);
      long e = 0;
      for (int j = 0; j < G.pb; ++j) {
        // floor of the Q12 blend, written in the weighted-sum form
        const long p = long(std::floor((Pb[j] * (4096.0 - t) + Pa[j] * double(t)) / 4096.0));
        e += (p - I[j]) * (p - I[j]);
      }
      if (e < bestErr) {
        bestErr = e;
        best = {cand[a].second * w + cand[a].first, cand[b].second * w + cand[b].first, int(t)};
      }
    }
  return best;
}

// Reference builder: weighs the pixels where want(x, y) holds.
template <typename Want>
void ref_build(const Img& G, const Img& L, Map& map, int block, Want want) {
  for (int y = 0; y < G.h; ++y)
    for (int x = 0; x < G.w; ++x) {
      if (!want(x, y)) continue;
      const RefChoice c = ref_search(G, L, x, y, block);
      map.a(x, y) = c.ia;
      map.b(x, y) = c.ib;
      map.t(x, y) = short(c.t);
    }
}

void build(const Img& G, const unsigned char* M, int mStep, const Img& L, Map& map, int block) {
  if (G.pb == 4)
    usam_calc_weights_8u_c4(G.px.data(), G.w, G.h, G.step, M, mStep, L.px.data(), L.w, L.h, L.step, map.idx.data(),
                            map.idxStride, map.wt.data(), map.wtStride, block);
  else
    usam_calc_weights_8u_c3(G.px.data(), G.w, G.h, G.step, M, mStep, L.px.data(), L.w, L.h, L.step, map.idx.data(),
                            map.idxStride, map.wt.data(), map.wtStride, block);
}

Img random_mask(int W, int H, std::mt19937& rng, int zeroPercent) {
  Img m(W, H, 1, 2);
  std::uniform_int_distribution<int> pc(0, 99), v(1, 255);
  for (auto& b : m.px) b = pc(rng) < zeroPercent ? 0 : static_cast<unsigned char>(v(rng));
  return m;
}

// ---------------------------------------------------------------------------
// Builders against the reference
// ---------------------------------------------------------------------------

struct BuildCase {
  int W, H, w, h, pb, block;
  bool masked, palette;
};

class BuildVsReference : public ::testing::TestWithParam<BuildCase> {};

TEST_P(BuildVsReference, MatchesFullSearch) {
  const BuildCase c = GetParam();
  std::mt19937 rng(c.W * 131 + c.H * 17 + c.w * 7 + c.h + c.pb * 1000 + c.block * 5000 + c.masked);
  Img G(c.W, c.H, c.pb, 5), L(c.w, c.h, c.pb, 3);
  fill_random(G, rng, c.palette);
  fill_random(L, rng, c.palette);
  Img M = random_mask(c.W, c.H, rng, 40);

  Map got(c.W, c.H), want(c.W, c.H);
  build(G, c.masked ? M.data() : nullptr, M.step, L, got, c.block);
  ref_build(G, L, want, c.block, [&](int x, int y) { return !c.masked || *M.at(x, y) != 0; });
  EXPECT_EQ(got.idx, want.idx);
  EXPECT_EQ(got.wt, want.wt);
  for (int y = 0; y < c.H; ++y)
    for (int x = 0; x < c.W; ++x)
      if (got.a(x, y) >= 0) {
        ASSERT_LT(got.a(x, y), c.w * c.h);
        ASSERT_LT(got.b(x, y), c.w * c.h);
        ASSERT_GE(got.t(x, y), 0);
        ASSERT_LE(got.t(x, y), 4095);
      }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildVsReference,
    ::testing::Values(BuildCase{7, 5, 3, 3, 3, 3, false, false}, BuildCase{13, 9, 5, 4, 3, 3, true, true},
                      BuildCase{40, 30, 12, 9, 3, 3, true, false}, BuildCase{37, 23, 11, 7, 3, 3, false, true},
                      BuildCase{10, 2, 3, 3, 3, 3, false, false},  // bands 2 and 4 only
                      BuildCase{10, 3, 4, 3, 3, 3, true, true}, BuildCase{9, 1, 4, 3, 3, 3, false, false},
                      BuildCase{1, 6, 3, 4, 3, 3, false, true}, BuildCase{1, 1, 3, 3, 3, 3, false, false},
                      BuildCase{4, 4, 8, 8, 3, 3, false, false},  // low resolution larger than full
                      BuildCase{5, 5, 3, 3, 3, 2, false, true}, BuildCase{23, 17, 7, 5, 3, 2, true, false},
                      BuildCase{1, 1, 2, 2, 3, 2, false, false}, BuildCase{8, 1, 2, 2, 3, 2, false, true},
                      BuildCase{16, 11, 6, 5, 4, 3, true, false}, BuildCase{21, 14, 5, 5, 4, 3, false, true},
                      BuildCase{12, 3, 4, 3, 4, 3, false, false}, BuildCase{23, 17, 7, 5, 4, 2, true, true}));

// ---------------------------------------------------------------------------
// Worked examples
// ---------------------------------------------------------------------------

struct UniformCase {
  int block;
  bool sameColour;
};

class UniformNeighbourhood : public ::testing::TestWithParam<UniformCase> {};

// One colour everywhere in L: the first pair (0, 1) wins with t = 2048 (an
// exact fit when the pixel has that colour, through the tie rule otherwise).
// The stored first index gives away the block centre or cell corner.
TEST_P(UniformNeighbourhood, FirstPairAtExpectedPositions) {
  const UniformCase c = GetParam();
  Img G(5, 5, 3), L(3, 3, 3);
  for (auto& v : L.px) v = 90;
  for (auto& v : G.px) v = c.sameColour ? 90 : 17;
  Map map(5, 5);
  build(G, nullptr, 0, L, map, c.block);
  const int cellCol[5] = {0, 1, 1, 1, 1}, cellRow[5] = {0, 0, 1, 1, 1};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y);
      EXPECT_EQ(map.t(x, y), 2048);
      if (c.block == 2) {
        const int base = cellRow[y] * 3 + cellCol[x];
        EXPECT_EQ(map.a(x, y), base);
        EXPECT_EQ(map.b(x, y), base + 1);
      } else {
        const int base = 1 * 3 + 1;  // every pixel is centred on (1, 1)
        EXPECT_EQ(map.a(x, y), base - 3 - 1);
        EXPECT_EQ(map.b(x, y), base - 3);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UniformNeighbourhood,
                         ::testing::Values(UniformCase{3, true}, UniformCase{3, false}, UniformCase{2, true},
                                           UniformCase{2, false}));

// Block centres move inwards at the borders: (0, 0) uses the block around
// (1, 1), the last column and row the block around (w - 2, h - 2).
TEST(GuidedWeights, BorderBlocksMoveInwards) {
  const int W = 9, H = 7, w = 5, h = 4;
  Img G(W, H, 3), L(w, h, 3);
  for (auto& v : L.px) v = 3;
  for (auto& v : G.px) v = 3;
  Map map(W, H);
  build(G, nullptr, 0, L, map, 3);
  auto centre = [&](int x, int y) { return map.a(x, y) + w + 1; };
  EXPECT_EQ(centre(0, 0), 1 * w + 1);
  EXPECT_EQ(centre(W - 1, H - 1), (h - 2) * w + (w - 2));
  EXPECT_EQ(centre(W - 1, 0), 1 * w + (w - 2));
  EXPECT_EQ(centre(0, H - 1), (h - 2) * w + 1);
  EXPECT_EQ(centre(4, 3), 2 * w + 2);  // 4 * 0.5 = 2; 3 * 0.5 + 0.5 = 2
}

// A full-resolution side of 1 gives an infinite scale; 0 * inf is NaN,
// which converts to 0: centre 1 in the 3 x 3 search, cell 0 in the 2 x 2.
TEST(GuidedWeights, SideOfOneMapsToFirstPosition) {
  Img L(4, 5, 3);
  for (auto& v : L.px) v = 50;
  {
    Img G(1, 6, 3);
    for (auto& v : G.px) v = 50;
    Map m3(1, 6), m2(1, 6);
    build(G, nullptr, 0, L, m3, 3);
    build(G, nullptr, 0, L, m2, 2);
    for (int y = 0; y < 6; ++y) {
      EXPECT_EQ((m3.a(0, y) + L.w + 1) % L.w, 1);
      EXPECT_EQ(m2.a(0, y) % L.w, 0);
    }
  }
  {
    Img G(6, 1, 3);
    for (auto& v : G.px) v = 50;
    Map m3(6, 1), m2(6, 1);
    build(G, nullptr, 0, L, m3, 3);
    build(G, nullptr, 0, L, m2, 2);
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ((m3.a(x, 0) + L.w + 1) / L.w, 1);
      EXPECT_EQ(m2.a(x, 0) / L.w, 0);
    }
  }
}

// Four-byte guides sharing one colour in bytes 0-2: all distances tie, every
// pair gets t = 2048 and the fourth byte decides: the pair whose rounded-down
// mean is nearest to the pixel's, the earliest on ties.
TEST(GuidedWeights, FourthByteDecidesAmongEqualColours) {
  const unsigned char alpha[9] = {3, 100, 40, 60, 200, 50, 10, 90, 255};
  Img L(3, 3, 4);
  for (int k = 0; k < 9; ++k) {
    unsigned char* p = L.at(k % 3, k / 3);
    p[0] = 10, p[1] = 20, p[2] = 30, p[3] = alpha[k];
  }
  struct {
    unsigned char pixel;
    int a, b;
  } cases[] = {
      {50, 2, 3},  // (40 + 60) / 2 fits exactly; (3 + 100) / 2 = 51 comes first but misses by 1
      {48, 0, 7},  // (3 + 90) / 2 = 46, (40 + 60) / 2 = 50, (10 + 90) / 2 = 50 tie at 2: first wins
      {51, 0, 1},
  };
  for (auto& c : cases) {
    Img G(1, 1, 4);
    unsigned char* p = G.at(0, 0);
    p[0] = 10, p[1] = 20, p[2] = 30, p[3] = c.pixel;
    Map map(1, 1);
    build(G, nullptr, 0, L, map, 3);
    EXPECT_EQ(map.a(0, 0), c.a) << int(c.pixel);
    EXPECT_EQ(map.b(0, 0), c.b) << int(c.pixel);
    EXPECT_EQ(map.t(0, 0), 2048);
  }
}

// ---------------------------------------------------------------------------
// Weight-map contract
// ---------------------------------------------------------------------------

class MapContract : public ::testing::Test {
 protected:
  static constexpr int W = 19, H = 13, w = 7, h = 5;
  std::mt19937 rng{77};
  Img G{W, H, 3, 1}, L{w, h, 3, 2};
  void SetUp() override {
    fill_random(G, rng, false);
    fill_random(L, rng, false);
  }
};

// A null mask, a mask of all non-zero bytes and the overload with a value
// (whatever it is) give one and the same map.
TEST_F(MapContract, MaskOverloadsAgree) {
  for (int block : {2, 3}) {
    Map ref(W, H);
    build(G, nullptr, 0, L, ref, block);
    Img M = random_mask(W, H, rng, 0);
    Map full(W, H);
    build(G, M.data(), M.step, L, full, block);
    EXPECT_EQ(full.idx, ref.idx);
    EXPECT_EQ(full.wt, ref.wt);
    for (int value : {0, 128, 255}) {
      Map v(W, H);
      usam_calc_weights_8u_c3(G.data(), W, H, G.step, nullptr, 0, static_cast<unsigned char>(value), L.data(), w, h,
                              L.step, v.idx.data(), v.idxStride, v.wt.data(), v.wtStride, block);
      EXPECT_EQ(v.idx, ref.idx) << value;
      EXPECT_EQ(v.wt, ref.wt) << value;
    }
    // Only the non-zero mask bytes count, in the overload with a value too.
    Img Z = random_mask(W, H, rng, 50);
    Map masked(W, H), refMasked(W, H);
    usam_calc_weights_8u_c3(G.data(), W, H, G.step, Z.data(), Z.step, 0, L.data(), w, h, L.step,
                            masked.idx.data(), masked.idxStride, masked.wt.data(), masked.wtStride, block);
    ref_build(G, L, refMasked, block, [&](int x, int y) { return *Z.at(x, y) != 0; });
    EXPECT_EQ(masked.idx, refMasked.idx);
    EXPECT_EQ(masked.wt, refMasked.wt);
  }
}

// Whatever the array held survives where the builder does not weigh.
TEST_F(MapContract, UnweighedEntriesKeepTheirValues) {
  Img Z = random_mask(W, H, rng, 60);
  Map map(W, H);
  for (std::size_t i = 0; i < map.idx.size(); ++i) map.idx[i] = -int(i % 5) - 2;
  const std::vector<int> before = map.idx;
  build(G, Z.data(), Z.step, L, map, 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (*Z.at(x, y) == 0) {
        EXPECT_EQ(map.a(x, y), before[std::size_t(y) * map.idxStride + 2 * x]);
        EXPECT_EQ(map.t(x, y), short(0x5555));
      } else {
        EXPECT_GE(map.a(x, y), 0);
      }
}

// usam_update_weights weighs exactly the pixels whose mask equals the value
// and whose first index is negative (any negative value), with the 3 x 3
// search; pixels that already have weights stay as they are.
TEST_F(MapContract, UpdateFillsOnlyMissingPixels) {
  Img A = random_mask(W, H, rng, 50);
  Img B(W, H, 1, 3);
  std::uniform_int_distribution<int> v(0, 2);
  for (auto& b : B.px) b = static_cast<unsigned char>(100 + v(rng));
  const unsigned char value = 101;

  Map map(W, H);
  build(G, A.data(), A.step, L, map, 2);  // a map of another kind for the pixels of A
  for (int y = 0; y < H; y += 3) map.a(0, y) = -7;
  Map want = map;
  ref_build(G, L, want, 3, [&](int x, int y) { return *B.at(x, y) == value && map.a(x, y) < 0; });

  usam_update_weights(G.data(), W, H, G.step, B.data(), B.step, value, L.data(), w, h, L.step, map.idx.data(),
                      map.idxStride, map.wt.data(), map.wtStride);
  EXPECT_EQ(map.idx, want.idx);
  EXPECT_EQ(map.wt, want.wt);
}

// usam_execute writes what the 3 x 3 map followed by the interpolation gives,
// at the pixels whose mask equals the value, and nothing elsewhere.
TEST_F(MapContract, ExecuteEqualsMapThenInterpolate) {
  std::vector<unsigned char> s(w * h);
  std::uniform_int_distribution<int> any(0, 255);
  for (auto& v : s) v = static_cast<unsigned char>(any(rng));
  Img M(W, H, 1, 1);
  for (auto& b : M.px) b = static_cast<unsigned char>(any(rng) < 128 ? 128 : 7);

  Map map(W, H);
  build(G, nullptr, 0, L, map, 3);
  Img want(W, H, 1, 4), got(W, H, 1, 4);
  for (auto& b : want.px) b = 33;
  got.px = want.px;
  usam_interpolate_c1(s.data(), w, h, map.idx.data(), map.idxStride, map.wt.data(), map.wtStride, want.data(), W,
                      H, want.step, M.data(), M.step, 128);
  usam_execute(G.data(), W, H, G.step, M.data(), M.step, 128, L.data(), w, h, L.step, s.data(), got.data(),
               got.step);
  EXPECT_EQ(got.px, want.px);
}

// Sizes below the search's needs, empty grids and negative widths.
TEST_F(MapContract, SizesOutsideTheLimits) {
  Img M(W, H, 1);
  for (auto& b : M.px) b = 1;
  std::vector<unsigned char> s(64, 9);
  // 3 x 3 needs w, h >= 3 and 2 x 2 needs w, h >= 2: nothing is written.
  struct {
    int w, h, block;
  } small[] = {{2, 5, 3}, {5, 2, 3}, {1, 4, 2}, {4, 1, 2}};
  for (auto& c : small) {
    Map map(W, H);
    const Map before = map;
    usam_calc_weights_8u_c3(G.data(), W, H, G.step, nullptr, 0, L.data(), c.w, c.h, L.step, map.idx.data(),
                            map.idxStride, map.wt.data(), map.wtStride, c.block);
    EXPECT_EQ(map.idx, before.idx);
    EXPECT_EQ(map.wt, before.wt);
    if (c.block == 3) {
      usam_update_weights(G.data(), W, H, G.step, M.data(), M.step, 1, L.data(), c.w, c.h, L.step, map.idx.data(),
                          map.idxStride, map.wt.data(), map.wtStride);
      EXPECT_EQ(map.idx, before.idx);
      Img D(W, H, 1);
      usam_execute(G.data(), W, H, G.step, M.data(), M.step, 1, L.data(), c.w, c.h, L.step, s.data(), D.data(),
                   D.step);
      for (auto b : D.px) EXPECT_EQ(b, 0);
    }
  }
  // Empty grids write nothing.
  Map map(W, H);
  const Map before = map;
  usam_calc_weights_8u_c3(G.data(), 0, H, G.step, nullptr, 0, L.data(), w, h, L.step, map.idx.data(),
                          map.idxStride, map.wt.data(), map.wtStride, 3);
  usam_calc_weights_8u_c3(G.data(), W, 0, G.step, nullptr, 0, L.data(), w, h, L.step, map.idx.data(),
                          map.idxStride, map.wt.data(), map.wtStride, 2);
  EXPECT_EQ(map.idx, before.idx);
  // A negative width fails as an allocation of the column table, before
  // anything is written.
  EXPECT_THROW(usam_calc_weights_8u_c3(G.data(), -3, H, G.step, nullptr, 0, L.data(), w, h, L.step, map.idx.data(),
                                       map.idxStride, map.wt.data(), map.wtStride, 3),
               std::bad_alloc);
  EXPECT_THROW(usam_calc_weights_8u_c4(G.data(), -1, H, G.step, nullptr, 0, L.data(), w, h, L.step, map.idx.data(),
                                       map.idxStride, map.wt.data(), map.wtStride, 2),
               std::bad_alloc);
  EXPECT_EQ(map.idx, before.idx);
  EXPECT_EQ(map.wt, before.wt);
}

// ---------------------------------------------------------------------------
// Interpolation
// ---------------------------------------------------------------------------

struct BlendCase {
  int t, sa, sb, expected;
};

TEST(Interpolate, BlendExamples) {
  const BlendCase cases[] = {{0, 77, 33, 33}, {2048, 200, 100, 150}, {4095, 255, 0, 254}, {1, 100, 200, 199},
                             {4096, 10, 250, 10}, {2048, 0, 1, 0}, {3000, 255, 255, 255}};
  for (const BlendCase& c : cases) {
    const unsigned char s[2] = {static_cast<unsigned char>(c.sa), static_cast<unsigned char>(c.sb)};
    const int idx[2] = {0, 1};
    const short wt[1] = {static_cast<short>(c.t)};
    const unsigned char M[1] = {128};
    unsigned char d = 0, dm = 0;
    usam_interpolate_c1(s, 2, 1, idx, 2, wt, 1, &d, 1, 1, 1);
    usam_interpolate_c1(s, 2, 1, idx, 2, wt, 1, &dm, 1, 1, 1, M, 1, 128);
    EXPECT_EQ(d, c.expected) << c.t << " " << c.sa << " " << c.sb;
    EXPECT_EQ(dm, c.expected) << c.t << " " << c.sa << " " << c.sb;
  }
}

// Random maps with skipped pixels (any negative first index) against the
// weighted-sum form of the blend; skipped and unmasked pixels keep D.
TEST(Interpolate, RandomMapsAgainstWeightedSum) {
  std::mt19937 rng(5);
  const int W = 23, H = 11, w = 6, h = 4;
  std::uniform_int_distribution<int> any(0, 255), lin(0, w * h - 1), wt(0, 4095), neg(-9, -1), pc(0, 99);
  std::vector<unsigned char> s(w * h);
  for (auto& v : s) v = static_cast<unsigned char>(any(rng));
  Map map(W, H, 5);
  Img M(W, H, 1, 2), D(W, H, 1, 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      map.a(x, y) = pc(rng) < 20 ? neg(rng) : lin(rng);
      map.b(x, y) = lin(rng);
      map.t(x, y) = short(wt(rng));
    }
  for (auto& b : M.px) b = static_cast<unsigned char>(pc(rng) < 70 ? 128 : 129);
  for (auto& b : D.px) b = static_cast<unsigned char>(any(rng));

  Img plain = D, masked = D;
  usam_interpolate_c1(s.data(), w, h, map.idx.data(), map.idxStride, map.wt.data(), map.wtStride, plain.data(), W,
                      H, plain.step);
  usam_interpolate_c1(s.data(), w, h, map.idx.data(), map.idxStride, map.wt.data(), map.wtStride, masked.data(), W,
                      H, masked.step, M.data(), M.step, 128);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int a = map.a(x, y);
      int v = *D.at(x, y);
      if (a >= 0) {
        const int t = map.t(x, y), b = map.b(x, y);
        v = int(std::floor((s[b] * (4096.0 - t) + s[a] * double(t)) / 4096.0));
      }
      EXPECT_EQ(*plain.at(x, y), v) << x << "," << y;
      EXPECT_EQ(*masked.at(x, y), *M.at(x, y) == 128 ? v : *D.at(x, y)) << x << "," << y;
    }
  // Padding bytes beyond W are never written.
  for (int y = 0; y < H; ++y)
    for (int x = W; x < plain.step; ++x)
      EXPECT_EQ(plain.px[std::size_t(y) * plain.step + x], D.px[std::size_t(y) * D.step + x]);
}

// The road of the matting object: map over the trimap's non-zero pixels,
// interpolation at its unknown (128) pixels; elsewhere the matte stays.
TEST(Interpolate, MaskedBuildThenMaskedInterpolate) {
  std::mt19937 rng(11);
  const int W = 24, H = 18, w = 8, h = 6;
  Img G(W, H, 3), L(w, h, 3), T(W, H, 1), D(W, H, 1);
  fill_random(G, rng, false);
  fill_random(L, rng, false);
  std::uniform_int_distribution<int> k(0, 2), any(0, 255);
  const unsigned char tv[3] = {0, 128, 255};
  for (auto& b : T.px) b = tv[k(rng)];
  for (auto& b : D.px) b = static_cast<unsigned char>(any(rng));
  std::vector<unsigned char> s(w * h);
  for (auto& v : s) v = static_cast<unsigned char>(any(rng));

  Map map(W, H, 0);
  usam_calc_weights_8u_c3(G.data(), W, H, G.step, T.data(), T.step, 128, L.data(), w, h, L.step, map.idx.data(),
                          map.idxStride, map.wt.data(), map.wtStride, 3);
  Img out = D;
  usam_interpolate_c1(s.data(), w, h, map.idx.data(), map.idxStride, map.wt.data(), map.wtStride, out.data(), W, H,
                      out.step, T.data(), T.step, 128);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (*T.at(x, y) != 128) {
        EXPECT_EQ(*out.at(x, y), *D.at(x, y));
        if (*T.at(x, y) == 0) EXPECT_EQ(map.a(x, y), -1);
        continue;
      }
      const RefChoice c = ref_search(G, L, x, y, 3);
      const int v = int(std::floor((s[c.ib] * (4096.0 - c.t) + s[c.ia] * double(c.t)) / 4096.0));
      EXPECT_EQ(*out.at(x, y), v);
    }
}

}  // namespace
