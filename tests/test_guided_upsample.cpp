// Tests of the guided up-sampling weights and interpolation: the builders
// against a plain full search written here and, on every vector target,
// against the library's plain rule; the weight-map contract (what is written
// and what is left), and the interpolation rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "matting/guided_upsample_rule.h"
#include "simd_targets.h"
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
// Vector search against the plain rule, on every target
// ---------------------------------------------------------------------------

// Guide contents that reach different parts of the search.
enum class Scene {
  Noise,      // random bytes: large errors, few ties
  Palette,    // five levels: exact fits and ties everywhere
  Photo,      // smooth colours with grey noise: small errors, many exact fits
  Blend,      // the full image blends the low one: exact fits at every weight
  Extremes,   // 0 and 255 only: distances and errors at their limits, and
              // pixels whose every pair misses by more than 16 bits hold
};

void paint(Img& im, Scene scene, std::mt19937& rng, const Img* low = nullptr) {
  std::uniform_int_distribution<int> any(0, 255), noise(-6, 6), bit(0, 1), wt(0, 4095);
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      unsigned char* p = im.at(x, y);
      const int grey = noise(rng);
      for (int c = 0; c < im.pb; ++c) {
        int v = 0;
        switch (scene) {
          case Scene::Noise: v = any(rng); break;
          case Scene::Palette: v = (any(rng) % 5) * 60; break;
          case Scene::Photo:
            v = 60 + (x * (c + 2) * 7) / (im.w + 1) * 9 + (y * (3 - c % 3) * 5) / (im.h + 1) * 9 + grey;
            break;
          case Scene::Blend: {
            // Two neighbouring low pixels blended with a random weight.
            const int lx = std::min(low->w - 2, x * low->w / im.w), ly = std::min(low->h - 1, y * low->h / im.h);
            const int t = wt(rng);
            v = (low->at(lx, ly)[c] * 4096 + t * (low->at(lx + 1, ly)[c] - low->at(lx, ly)[c])) >> 12;
            break;
          }
          case Scene::Extremes: v = bit(rng) * 255; break;
        }
        p[c] = static_cast<unsigned char>(std::min(255, std::max(0, v)));
      }
    }
}

// The map that the plain rule gives over the rows of G, weighing the pixels
// where want(x, y) holds; map holds the entries it starts from.
template <int PB, typename Want>
void plain_3x3(const Img& G, const Img& L, Map& map, Want want) {
  std::vector<int> ctab(std::max(G.w, 1));
  const double sx = softedge_usam::scale_factor(L.w, G.w);
  for (int x = 0; x < G.w; ++x) ctab[x] = softedge_usam::block_centre(x, sx, L.w);
  const softedge_usam::Search s = {G.px.data(), G.w, G.step, L.px.data(), L.w, L.h, L.step,
                                   softedge_usam::scale_factor(L.h, G.h), ctab.data()};
  const softedge_usam::MapStore store = {map.idx.data(), map.idxStride, map.wt.data(), map.wtStride};
  softedge_usam::search_3x3_rows<PB>(s, 0, G.h, want, store);
}

enum class MaskKind { None, AllSet, Sparse, Blocks };

Img make_mask(MaskKind kind, int W, int H, std::mt19937& rng) {
  Img m(W, H, 1, 3);
  std::uniform_int_distribution<int> pc(0, 99), v(1, 255);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      bool on = true;
      if (kind == MaskKind::Sparse) on = pc(rng) < 30;
      if (kind == MaskKind::Blocks) on = ((x / 11) + (y / 3)) % 3 == 0;  // runs longer and shorter than a vector
      *m.at(x, y) = on ? static_cast<unsigned char>(v(rng)) : 0;
    }
  return m;
}

struct TargetCase {
  int W, H, w, h, pb;
  int gPad, lPad, mapPad;
  Scene scene;
  MaskKind mask;
};

class VectorSearchVsPlainRule : public ::testing::TestWithParam<TargetCase> {};
class VectorUpdateVsPlainRule : public ::testing::TestWithParam<TargetCase> {};

// Builders (3 x 3 search) on every target equal the plain rule entry for
// entry, untouched entries included.
TEST_P(VectorSearchVsPlainRule, Builders) {
  const TargetCase c = GetParam();
  std::mt19937 rng(c.W * 7 + c.H * 131 + c.w + c.h * 3 + c.pb * 17 + int(c.scene) * 1000 + int(c.mask) * 77);
  Img G(c.W, c.H, c.pb, c.gPad), L(c.w, c.h, c.pb, c.lPad);
  paint(L, c.scene == Scene::Blend ? Scene::Photo : c.scene, rng);
  paint(G, c.scene, rng, &L);
  const Img M = make_mask(c.mask, c.W, c.H, rng);
  const unsigned char* mp = c.mask == MaskKind::None ? nullptr : M.px.data();

  Map want(c.W, c.H, c.mapPad);
  auto nonZero = [&](int x, int y) { return !mp || *M.at(x, y) != 0; };
  if (c.pb == 4)
    plain_3x3<4>(G, L, want, nonZero);
  else
    plain_3x3<3>(G, L, want, nonZero);

  for_each_simd_target([&] {
    Map got(c.W, c.H, c.mapPad);
    build(G, mp, M.step, L, got, 3);
    EXPECT_EQ(got.idx, want.idx);
    EXPECT_EQ(got.wt, want.wt);
    if (c.pb == 3) {
      Map withValue(c.W, c.H, c.mapPad);
      usam_calc_weights_8u_c3(G.px.data(), c.W, c.H, G.step, mp, M.step, 128, L.px.data(), c.w, c.h, L.step,
                              withValue.idx.data(), withValue.idxStride, withValue.wt.data(), withValue.wtStride, 3);
      EXPECT_EQ(withValue.idx, want.idx);
      EXPECT_EQ(withValue.wt, want.wt);
    }
  });
}

// After edits that drop weights here and there, usam_update_weights on every
// target fills in what the plain rule fills in; usam_execute writes what the
// plain rule's map and the interpolation give.
TEST_P(VectorUpdateVsPlainRule, UpdateAndExecute) {
  const TargetCase c = GetParam();
  std::mt19937 rng(c.W * 5 + c.H * 11 + c.w * 13 + c.h + int(c.scene) * 300 + int(c.mask) * 9);
  Img G(c.W, c.H, 3, c.gPad), L(c.w, c.h, 3, c.lPad);
  paint(L, c.scene == Scene::Blend ? Scene::Photo : c.scene, rng);
  paint(G, c.scene, rng, &L);
  const Img first = make_mask(c.mask == MaskKind::None ? MaskKind::Sparse : c.mask, c.W, c.H, rng);
  Img edit(c.W, c.H, 1, 2);
  std::uniform_int_distribution<int> pc(0, 99);
  for (auto& b : edit.px) b = pc(rng) < 70 ? 128 : 7;

  // A map from a first mask, then edits that clear rows and scattered pixels.
  Map start(c.W, c.H, c.mapPad);
  usam_calc_weights_8u_c3(G.px.data(), c.W, c.H, G.step, first.px.data(), first.step, L.px.data(), c.w, c.h, L.step,
                          start.idx.data(), start.idxStride, start.wt.data(), start.wtStride, 3);
  for (int y = 0; y < c.H; ++y)
    for (int x = 0; x < c.W; ++x)
      if (y % 4 == 1 || pc(rng) < 10) start.a(x, y) = -1 - pc(rng) % 3;
  Map want = start;
  plain_3x3<3>(G, L, want, [&](int x, int y) { return *edit.at(x, y) == 128 && want.a(x, y) < 0; });

  std::vector<unsigned char> s(static_cast<std::size_t>(c.w) * c.h);
  std::uniform_int_distribution<int> any(0, 255);
  for (auto& v : s) v = static_cast<unsigned char>(any(rng));
  Map full(c.W, c.H, c.mapPad);
  plain_3x3<3>(G, L, full, [](int, int) { return true; });
  Img D0(c.W, c.H, 1, 5);
  for (auto& b : D0.px) b = static_cast<unsigned char>(any(rng));
  Img wantD = D0;
  usam_interpolate_c1(s.data(), c.w, c.h, full.idx.data(), full.idxStride, full.wt.data(), full.wtStride, wantD.data(),
                      c.W, c.H, wantD.step, edit.px.data(), edit.step, 128);

  for_each_simd_target([&] {
    Map got = start;
    usam_update_weights(G.px.data(), c.W, c.H, G.step, edit.px.data(), edit.step, 128, L.px.data(), c.w, c.h, L.step,
                        got.idx.data(), got.idxStride, got.wt.data(), got.wtStride);
    EXPECT_EQ(got.idx, want.idx);
    EXPECT_EQ(got.wt, want.wt);
    Img D = D0;
    usam_execute(G.px.data(), c.W, c.H, G.step, edit.px.data(), edit.step, 128, L.px.data(), c.w, c.h, L.step,
                 s.data(), D.data(), D.step);
    EXPECT_EQ(D.px, wantD.px);
  });
}

// Weights whose float quotient 4096 d_b / (d_a + d_b) rounds up onto the
// next integer (rare, and only for distances in the thousands): pixels whose
// first two candidates lie at such distances on either side, the other
// candidates repeating the second, so that pair (0, 1) wins. A row of 40
// equal pixels fills whole vectors and a partial one, whose padding lanes
// see other distances. The kernels must store the truncated quotient of the
// plain rule.
TEST(VectorSearch, QuotientsThatRoundUpToAnInteger) {
  std::vector<std::array<int, 4>> offsets;
  for (int x0 = 0; x0 <= 60; ++x0)
    for (int y0 = 0; y0 <= x0; ++y0)
      for (int x1 = 0; x1 <= 60; ++x1)
        for (int y1 = 0; y1 <= x1; ++y1) {
          const int da = 1 + x0 * x0 + y0 * y0, db = 1 + x1 * x1 + y1 * y1;
          if (static_cast<int>(static_cast<float>(db * 4096) / static_cast<float>(da + db)) > db * 4096 / (da + db))
            offsets.push_back({x0, y0, x1, y1});
        }
  ASSERT_GE(offsets.size(), 5u);

  const int W = 40;
  for_each_simd_target([&] {
    for (const auto& o : offsets) {
      Img g(W, 1, 3), l(3, 3, 3);
      for (auto& v : g.px) v = 100;
      for (int k = 0; k < 9; ++k) {
        unsigned char* P = l.at(k % 3, k / 3);
        P[0] = static_cast<unsigned char>(k == 0 ? 100 + o[0] : 100 - o[2]);
        P[1] = static_cast<unsigned char>(k == 0 ? 100 + o[1] : 100 - o[3]);
        P[2] = 100;
      }
      Map want(W, 1, 0), got(W, 1, 0);
      plain_3x3<3>(g, l, want, [](int, int) { return true; });
      ASSERT_EQ(want.a(0, 0), 0);
      ASSERT_EQ(want.b(0, 0), 1);
      build(g, nullptr, 0, l, got, 3);
      EXPECT_EQ(got.idx, want.idx);
      EXPECT_EQ(got.wt, want.wt) << o[0] << " " << o[1] << " " << o[2] << " " << o[3];
    }
  });
}

std::vector<TargetCase> target_cases() {
  std::vector<TargetCase> cases;
  // Sizes: not multiples of any vector, narrower than one vector, one row
  // or column, the smallest grid, a low grid wider than the full one, and
  // scales near the matting object's (a fifth).
  const int sizes[][4] = {{97, 23, 21, 7}, {203, 9, 41, 3},  {5, 17, 3, 5},   {1, 6, 3, 4},  {33, 1, 7, 3},
                          {16, 3, 3, 3},   {31, 31, 40, 35}, {250, 40, 50, 8}, {64, 12, 13, 4}};
  const Scene scenes[] = {Scene::Photo, Scene::Noise, Scene::Palette, Scene::Blend, Scene::Extremes};
  const MaskKind masks[] = {MaskKind::None, MaskKind::Sparse, MaskKind::Blocks, MaskKind::AllSet};
  int i = 0;
  for (const auto& sz : sizes)
    for (Scene sc : scenes) {
      const MaskKind mk = masks[i % 4];
      const int pb = i % 3 == 2 ? 4 : 3;
      cases.push_back({sz[0], sz[1], sz[2], sz[3], pb, i % 4 == 0 ? 0 : 5, i % 5 == 0 ? 0 : 3, i % 2 ? 0 : 7, sc, mk});
      ++i;
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, VectorSearchVsPlainRule, ::testing::ValuesIn(target_cases()));

// The update and the direct execution take three-byte guides only.
std::vector<TargetCase> three_byte_cases() {
  std::vector<TargetCase> cases;
  for (const TargetCase& c : target_cases())
    if (c.pb == 3) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, VectorUpdateVsPlainRule, ::testing::ValuesIn(three_byte_cases()));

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
