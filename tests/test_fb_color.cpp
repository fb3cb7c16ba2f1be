// Tests of the pieces of the colour estimator: the S weight table, the choice
// of the starting level, the climbing sizes, the ring search, candidate ties,
// the band widths and the per-pixel arithmetic of the final refinement.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "../matting/fb_color_detail.h"
#include "softedge/fb_color.h"

namespace {

// ---------------------------------------------------------------------------
// S table
// ---------------------------------------------------------------------------

TEST(CalcSFunc, ListedValuesForLo1Hi253) {
  float S[256];
  _calc_S_func(S, 1, 253, 1.0, 0.5);
  const std::pair<int, float> expected[] = {
      {0, 0.0f},          {1, 1.0f},           {2, 0.99619055f},  {64, 0.75386590f},
      {127, 0.5f},        {128, 0.49594942f},  {190, 0.24613409f}, {252, 0.0038094549f},
      {254, 0.0f},        {255, 0.0f},
  };
  for (const auto& e : expected) EXPECT_FLOAT_EQ(S[e.first], e.second) << "entry " << e.first;
  EXPECT_NEAR(S[253], 0.0f, 1e-6f);
  for (int i = 2; i <= 253; ++i) EXPECT_LT(S[i], S[i - 1]) << "not falling at " << i;
}

TEST(CalcSFunc, EndsAreOneAndZeroForOtherRangesAndWidths) {
  struct Case {
    int lo, hi;
    double s, m;
  };
  const Case cases[] = {{0, 255, 1.0, 0.5}, {10, 20, 1.0, 0.5}, {1, 253, 0.3, 0.5}, {1, 253, 2.0, 0.25},
                        {50, 51, 1.0, 0.5}};
  for (const Case& c : cases) {
    float S[256];
    _calc_S_func(S, c.lo, c.hi, c.s, c.m);
    EXPECT_NEAR(S[c.lo], 1.0f, 1e-5f) << c.lo << ".." << c.hi << " s " << c.s;
    EXPECT_NEAR(S[c.hi], 0.0f, 1e-5f) << c.lo << ".." << c.hi << " s " << c.s;
    for (int i = 0; i < 256; ++i) {
      if (i < c.lo || i > c.hi) EXPECT_EQ(S[i], 0.0f) << "entry " << i;
      if (i > c.lo && i <= c.hi) EXPECT_LT(S[i], S[i - 1]) << "entry " << i;
    }
  }
}

TEST(CalcSFunc, DegenerateArgumentsStayInsideTheTable) {
  struct Case {
    int lo, hi;
    double s;
    int one;  // entry expected to be 1, or -1 for an all-zero table
  };
  const Case cases[] = {
      {200, 100, 1.0, -1},  // empty range
      {300, 400, 1.0, -1},  // range above the table
      {-50, -1, 1.0, -1},   // range below the table
      {1, 253, 0.0, -1},    // no width
      {1, 253, -1.0, -1},   // negative width
      {1, 253, std::numeric_limits<double>::quiet_NaN(), -1},
      {77, 77, 1.0, 77},    // one entry: the start of the curve
  };
  for (const Case& c : cases) {
    // Guard entries on both sides catch writes outside the 256 entries.
    std::vector<float> buf(260, 42.0f);
    _calc_S_func(buf.data() + 2, c.lo, c.hi, c.s, 0.5);
    EXPECT_EQ(buf[0], 42.0f);
    EXPECT_EQ(buf[1], 42.0f);
    EXPECT_EQ(buf[258], 42.0f);
    EXPECT_EQ(buf[259], 42.0f);
    for (int i = 0; i < 256; ++i) {
      if (i == c.one)
        EXPECT_FLOAT_EQ(buf[2 + i], 1.0f) << "lo " << c.lo;
      else
        EXPECT_EQ(buf[2 + i], 0.0f) << "lo " << c.lo << " hi " << c.hi << " entry " << i;
    }
  }
}

TEST(CalcSFunc, ClipsARangeThatOverhangsTheTable) {
  float S[256], T[256];
  _calc_S_func(S, -20, 300, 1.0, 0.5);
  _calc_S_func(T, 0, 255, 1.0, 0.5);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(S[i], T[i]) << i;
}

// ---------------------------------------------------------------------------
// Starting level
// ---------------------------------------------------------------------------

// Packed label plane filled with `fill`.
struct Labels {
  int w, h;
  std::vector<unsigned char> v;
  Labels(int w_, int h_, unsigned char fill) : w(w_), h(h_), v(static_cast<size_t>(w_) * h_, fill) {}
  void set(int x, int y, unsigned char l) { v[static_cast<size_t>(y) * w + x] = l; }
  // Columns [0, a) label 1, [a, b) mixed, [b, w) label 2.
  static Labels band(int w, int h, int a, int b) {
    Labels L(w, h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) L.set(x, y, x < a ? 1 : (x < b ? 0 : 2));
    return L;
  }
};

std::pair<int, int> start_level(const Labels& L) {
  int lw = -1, lh = -1;
  fbc::choose_start_level(L.v.data(), L.w, L.h, &lw, &lh);
  return {lw, lh};
}

TEST(StartLevel, ChoiceOfExamples) {
  struct Case {
    const char* name;
    Labels labels;
    std::pair<int, int> expected;
  };
  // 101 x 75 whose only label-2 pixel (1, 1) is missed by the half-size
  // sampling (columns and rows 0, 2, 4, ...), and whose mixed pixels at full
  // size lack label 2 nearby: the half level 50 x 37 has no label 2, so the
  // choice steps back to 100 x 74.
  Labels stepBack(101, 75, 0);
  for (int y = 0; y < 75; ++y) {
    stepBack.set(99, y, 1);
    stepBack.set(100, y, 1);
  }
  stepBack.set(1, 1, 2);
  // Same at 64 x 64 (even sides): the step back lands on the full size.
  Labels stepBackEven(64, 64, 0);
  for (int y = 0; y < 64; ++y) stepBackEven.set(63, y, 1);
  stepBackEven.set(1, 1, 2);
  // Halving twice: at 64 x 32 the 4-wide band still lacks a layer, at 32 x 16
  // the 2-wide band sees both.
  Labels twoHalvings = Labels::band(128, 64, 60, 68);
  Labels squareBand = Labels::band(128, 128, 60, 68);
  // A band too wide for every level: the 16-pixel floor stops at 32 x 16.
  Labels floor = Labels::band(128, 64, 40, 90);
  // Short image: the first lacking pixel stops at once.
  Labels shortImage = Labels::band(200, 16, 50, 120);
  Labels noMixed = Labels::band(80, 60, 40, 40);
  Labels noLabel1 = Labels::band(80, 60, 0, 40);
  Labels noLabel2 = Labels::band(80, 60, 40, 80);
  Labels allMixed(80, 60, 0);
  // Narrow band at full size: every mixed pixel sees both layers.
  Labels narrow = Labels::band(80, 60, 39, 41);
  const Case cases[] = {
      {"step back 101x75", stepBack, {100, 74}},
      {"step back 64x64", stepBackEven, {64, 64}},
      {"two halvings", twoHalvings, {32, 16}},
      {"square band", squareBand, {32, 32}},
      {"16-pixel floor", floor, {32, 16}},
      {"short image", shortImage, {200, 16}},
      {"no mixed pixel", noMixed, {80, 60}},
      {"no label 1", noLabel1, {80, 60}},
      {"no label 2", noLabel2, {80, 60}},
      {"all mixed", allMixed, {80, 60}},
      {"narrow band", narrow, {80, 60}},
  };
  for (const Case& c : cases) EXPECT_EQ(start_level(c.labels), c.expected) << c.name;
}

TEST(StartLevel, ZeroBorderCountsAsNeitherLayer) {
  // A mixed corner pixel whose window inside the image holds both layers is
  // fine at full size.
  Labels ok(40, 40, 1);
  ok.set(0, 0, 0);
  ok.set(2, 2, 2);
  EXPECT_EQ(start_level(ok), std::make_pair(40, 40));
  // Without label 2 nearby the corner pixel lacks a layer at every level:
  // 40 -> 20 -> 10, where the 16-pixel floor stops, as long as the 10 x 10
  // sampling (every fourth column and row) still meets the label-2 block.
  Labels far(40, 40, 1);
  far.set(0, 0, 0);
  for (int y = 28; y < 32; ++y)
    for (int x = 28; x < 32; ++x) far.set(x, y, 2);
  EXPECT_EQ(start_level(far), std::make_pair(10, 10));
  // A block the 10 x 10 sampling misses: the choice steps back to 20 x 20.
  Labels missed(40, 40, 1);
  missed.set(0, 0, 0);
  for (int y = 30; y < 32; ++y)
    for (int x = 30; x < 32; ++x) missed.set(x, y, 2);
  EXPECT_EQ(start_level(missed), std::make_pair(20, 20));
}

// ---------------------------------------------------------------------------
// Climbing sizes
// ---------------------------------------------------------------------------

std::vector<std::pair<int, int>> climb(int kw, int kh, int W, int H) {
  std::vector<std::pair<int, int>> sizes;
  while ((kw != W || kh != H) && sizes.size() < 64) {
    fbc::next_level_size(kw, kh, W, H, &kw, &kh);
    sizes.emplace_back(kw, kh);
  }
  return sizes;
}

TEST(ClimbSizes, Examples) {
  using V = std::vector<std::pair<int, int>>;
  struct Case {
    int kw, kh, W, H;
    V expected;
  };
  const Case cases[] = {
      {125, 125, 1000, 1000, V{{250, 250}, {500, 500}, {1000, 1000}}},
      {225, 225, 900, 900, V{{450, 450}, {900, 900}}},
      {8, 8, 17, 17, V{{17, 17}}},
      {100, 74, 101, 75, V{{101, 75}}},
      // The height reaches four fifths first: straight to full size.
      {20, 10, 160, 40, V{{40, 20}, {160, 40}}},
      {30, 15, 240, 40, V{{60, 30}, {240, 40}}},
      {16, 9, 128, 72, V{{32, 18}, {64, 36}, {128, 72}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(climb(c.kw, c.kh, c.W, c.H), c.expected) << c.kw << "x" << c.kh << " to " << c.W << "x" << c.H;
}

// ---------------------------------------------------------------------------
// Ring search
// ---------------------------------------------------------------------------

struct RingResult {
  std::vector<std::pair<int, int>> a, b;  // (x, y) of the samples in list order
};

// Direct statement of the search: the full ring of radius r walked in side
// order, each pixel tested against the level on its own.
RingResult reference_ring(const Labels& L, int x, int y) {
  RingResult res;
  for (int r = 1;; ++r) {
    if (res.a.size() >= 100 && res.b.size() >= 100) break;
    std::vector<std::pair<int, int>> ring;
    for (int dx = -r; dx <= r - 1; ++dx) ring.emplace_back(x + dx, y - r);
    for (int dy = -r; dy <= r - 1; ++dy) ring.emplace_back(x + r, y + dy);
    for (int dx = -r + 1; dx <= r; ++dx) ring.emplace_back(x + dx, y + r);
    for (int dy = -r + 1; dy <= r; ++dy) ring.emplace_back(x - r, y + dy);
    bool inside = false;
    for (const auto& p : ring) {
      if (p.first < 0 || p.first >= L.w || p.second < 0 || p.second >= L.h) continue;
      inside = true;
      const unsigned char l = L.v[static_cast<size_t>(p.second) * L.w + p.first];
      if (l == 2) res.a.push_back(p);
      if (l == 1) res.b.push_back(p);
    }
    if (!inside) break;
  }
  return res;
}

// The search over a colour plane whose pixel (x, y) holds (x, y, 0), so the
// sample pointers decode back to positions.
RingResult run_ring(const Labels& L, int x, int y) {
  const int cs = 3 * L.w + 5;  // padded rows
  std::vector<unsigned char> colour(static_cast<size_t>(cs) * L.h);
  for (int yy = 0; yy < L.h; ++yy)
    for (int xx = 0; xx < L.w; ++xx) {
      colour[static_cast<size_t>(yy) * cs + 3 * xx] = static_cast<unsigned char>(xx);
      colour[static_cast<size_t>(yy) * cs + 3 * xx + 1] = static_cast<unsigned char>(yy);
    }
  const size_t cap = static_cast<size_t>(L.w) * L.h;
  std::vector<const unsigned char*> A(cap), B(cap);
  int nA = 0, nB = 0;
  fbc::_collect_ring_samples(L.w, L.h, colour.data() + static_cast<size_t>(y) * cs + 3 * x, x, y, cs,
                            L.v.data() + static_cast<size_t>(y) * L.w + x, L.w, A.data(), &nA, B.data(), &nB);
  RingResult res;
  auto decode = [&](const unsigned char* p) {
    const ptrdiff_t off = p - colour.data();
    EXPECT_EQ(off % cs % 3, 0);
    return std::make_pair(static_cast<int>(off % cs / 3), static_cast<int>(off / cs));
  };
  for (int i = 0; i < nA; ++i) res.a.push_back(decode(A[i]));
  for (int i = 0; i < nB; ++i) res.b.push_back(decode(B[i]));
  return res;
}

TEST(RingSearch, OrderOfTheFirstTwoRings) {
  Labels L(5, 5, 2);
  L.set(2, 2, 0);
  const RingResult r = run_ring(L, 2, 2);
  const std::vector<std::pair<int, int>> expected = {
      // r = 1: top, right, bottom, left
      {1, 1}, {2, 1}, {3, 1}, {3, 2}, {2, 3}, {3, 3}, {1, 2}, {1, 3},
      // r = 2
      {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3},
      {1, 4}, {2, 4}, {3, 4}, {4, 4}, {0, 1}, {0, 2}, {0, 3}, {0, 4}};
  EXPECT_EQ(r.a, expected);
  EXPECT_TRUE(r.b.empty());
}

TEST(RingSearch, ClippedAtTheLevelEdges) {
  // Pixel in the last column: no right side; top and bottom rows stop at the
  // last column; every pixel of the level is visited exactly once.
  Labels L(6, 4, 2);
  L.set(5, 1, 0);
  const RingResult r = run_ring(L, 5, 1);
  const std::vector<std::pair<int, int>> ring1 = {{4, 0}, {5, 0}, {5, 2}, {4, 1}, {4, 2}};
  ASSERT_GE(r.a.size(), ring1.size());
  const std::vector<std::pair<int, int>> first5(r.a.begin(), r.a.begin() + 5);
  EXPECT_EQ(first5, ring1);
  EXPECT_EQ(r.a.size(), 23u);
  std::vector<int> seen(24, 0);
  for (const auto& p : r.a) ++seen[p.second * 6 + p.first];
  for (int i = 0; i < 24; ++i) EXPECT_EQ(seen[i], i == 1 * 6 + 5 ? 0 : 1) << "pixel " << i;
}

TEST(RingSearch, MatchesDirectStatementOnRandomPlanes) {
  std::mt19937 rng(7);
  struct Case {
    int w, h;
    int p1, p2;  // per mille of label-1 and label-2 pixels
  };
  const Case cases[] = {{1, 1, 300, 300}, {1, 9, 300, 300}, {9, 1, 300, 300}, {7, 5, 400, 400},
                        {30, 20, 100, 100}, {40, 40, 500, 400}, {25, 33, 20, 600}, {50, 30, 5, 5}};
  for (const Case& c : cases) {
    for (int trial = 0; trial < 6; ++trial) {
      Labels L(c.w, c.h, 0);
      for (auto& v : L.v) {
        const int t = static_cast<int>(rng() % 1000);
        v = t < c.p1 ? 1 : (t < c.p1 + c.p2 ? 2 : (t % 7 == 0 ? 3 : 0));
      }
      const int x = static_cast<int>(rng() % c.w), y = static_cast<int>(rng() % c.h);
      const RingResult got = run_ring(L, x, y), want = reference_ring(L, x, y);
      EXPECT_EQ(got.a, want.a) << c.w << "x" << c.h << " at " << x << "," << y;
      EXPECT_EQ(got.b, want.b) << c.w << "x" << c.h << " at " << x << "," << y;
    }
  }
}

TEST(RingSearch, StopsBetweenRingsOnceBothListsHold100) {
  // All pure pixels alternate: both lists pass 100 inside ring 7 (the rings
  // up to radius 7 hold 224 pixels) and the search stops after it.
  Labels L(41, 41, 0);
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 41; ++x) L.set(x, y, (x + y) % 2 ? 1 : 2);
  L.set(20, 20, 0);
  const RingResult r = run_ring(L, 20, 20);
  EXPECT_EQ(r.a.size() + r.b.size(), 224u);
  EXPECT_GE(r.a.size(), 100u);
  EXPECT_GE(r.b.size(), 100u);
  // Only label 2 around: list B never fills, the search covers the level.
  Labels onlyTwo(41, 41, 2);
  onlyTwo.set(20, 20, 0);
  EXPECT_EQ(run_ring(onlyTwo, 20, 20).a.size(), 41u * 41u - 1u);
}

// ---------------------------------------------------------------------------
// Compositing error and ties
// ---------------------------------------------------------------------------

TEST(Candidates, CompositingErrorTruncatesEachChannel) {
  const unsigned char b[3] = {100, 0, 255}, p[3] = {10, 255, 0}, img[3] = {99, 3, 250};
  // a = 1: (254 * 100 + 10) / 255 = 99, (0 + 255) / 255 = 1, (254 * 255) / 255 = 254.
  EXPECT_EQ(fbc::composite_error(1, b, p, img), 0 + 4 + 16);
  // a = 255: the candidate alone.
  EXPECT_EQ(fbc::composite_error(255, b, p, img), 89 * 89 + 252 * 252 + 250 * 250);
  const unsigned char w0[3] = {0, 0, 0}, w1[3] = {255, 255, 255};
  EXPECT_EQ(fbc::composite_error(0, w1, w0, w0), 3 * 255 * 255);
}

TEST(Candidates, FirstOfEqualErrorsWins) {
  const unsigned char b[3] = {100, 100, 100}, img[3] = {90, 90, 90};
  const unsigned char c10[3] = {10, 10, 10}, c50[3] = {50, 50, 50}, c99[3] = {99, 99, 99}, c200[3] = {200, 200, 200};
  // At a = 1 every candidate below 100 gives the same error.
  const unsigned char* list1[] = {c50, c10, c99};
  EXPECT_EQ(fbc::best_candidate(list1, 3, 1, b, img), c50);
  const unsigned char* list2[] = {c10, c50, c99};
  EXPECT_EQ(fbc::best_candidate(list2, 3, 1, b, img), c10);
  // A strictly smaller error later in the list wins.
  const unsigned char* list3[] = {c200, c10};
  EXPECT_EQ(fbc::best_candidate(list3, 2, 128, b, img), c10);
  EXPECT_EQ(fbc::best_candidate(list3, 0, 128, b, img), nullptr);
}

TEST(Candidates, MeanTruncates) {
  const unsigned char c0[3] = {10, 20, 30}, c1[3] = {11, 21, 31}, c2[3] = {255, 255, 255};
  const unsigned char* list[] = {c0, c1, c2};
  unsigned char out[3];
  fbc::mean_colour(list, 2, out);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 20);
  EXPECT_EQ(out[2], 30);
  fbc::mean_colour(list, 3, out);
  EXPECT_EQ(out[0], 92);  // 276 / 3
  EXPECT_EQ(out[1], 98);  // 296 / 3
  EXPECT_EQ(out[2], 105);  // 316 / 3
}

// ---------------------------------------------------------------------------
// Band widths and the refinement of one pixel
// ---------------------------------------------------------------------------

TEST(BandWidths, HistogramCases) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> counts;  // (k, pixels)
    int t, u;
  };
  const Case cases[] = {
      {"no pixel", {}, 0, 1},
      {"one pixel", {{5, 1}}, 0, 1},
      {"listed example", {{2, 6}, {3, 4}}, 3, 4},
      {"upper width 5t/2 + 1", {{2, 5}, {3, 5}, {20, 1}}, 3, 8},
      {"median at 0", {{0, 9}, {7, 2}}, 1, 3},
      {"two pixels", {{4, 1}, {6, 1}}, 5, 7},
  };
  for (const Case& c : cases) {
    std::vector<int> hist(1024, 0);
    int count = 0, kmax = 0;
    for (const auto& kc : c.counts) {
      hist[kc.first] += kc.second;
      count += kc.second;
      kmax = std::max(kmax, kc.first);
    }
    int t = -1, u = -1;
    fbc::median_band_widths(hist.data(), 1024, count, kmax, &t, &u);
    EXPECT_EQ(t, c.t) << c.name;
    EXPECT_EQ(u, c.u) << c.name;
  }
}

TEST(BandWidths, WeightsOfOldAndSolvedColour) {
  struct Case {
    unsigned k;
    int t, u;
    float wOld;
  };
  const Case cases[] = {
      // listed example: t = 3, u = 4
      {0, 3, 4, 1.0f}, {2, 3, 4, 1.0f}, {3, 3, 4, 1.0f}, {4, 3, 4, 0.0f}, {5, 3, 4, 0.0f}, {99, 3, 4, 0.0f},
      // no counted pixel: t = 0, u = 1
      {0, 0, 1, 1.0f}, {1, 0, 1, 0.0f}, {100000, 0, 1, 0.0f},
      // linear hand-over
      {6, 4, 8, 0.5f}, {5, 4, 8, 0.75f}, {7, 4, 8, 0.25f},
  };
  for (const Case& c : cases) {
    float wOld = -1, wNew = -1;
    fbc::blend_weights(c.k, c.t, c.u, &wOld, &wNew);
    EXPECT_EQ(wOld, c.wOld) << "k " << c.k << " t " << c.t << " u " << c.u;
    EXPECT_EQ(wNew, 1.0f - c.wOld) << "k " << c.k;
  }
}

unsigned char refine_one(int I, int B, int F, int a, float wOld, float S_a) {
  const float af = static_cast<float>(a) / 255.0f;
  return fbc::refine_channel(static_cast<unsigned char>(I), static_cast<unsigned char>(B),
                             static_cast<unsigned char>(F), af, 1.0f - af, wOld, 1.0f - wOld, S_a, 1.0f - S_a);
}

TEST(RefinePixel, Cases) {
  float S[256];
  _calc_S_func(S, 1, 253, 1.0, 0.5);
  struct Case {
    const char* name;
    int I, B, F, a;
    float wOld, sa;
    int expected;
  };
  const Case cases[] = {
      // S = 1 at lo: the truncated blend of old and solved colour.
      {"alpha lo, solved clamps to 255", 100, 50, 100, 1, 0.5f, S[1], 177},
      {"alpha lo, keeps old", 100, 50, 37, 1, 1.0f, S[1], 37},
      {"alpha lo, solved only", 100, 50, 37, 1, 0.0f, S[1], 255},
      {"alpha lo, solved clamps to 0", 10, 200, 37, 1, 0.0f, S[1], 0},
      // S = 0 at hi: the observed colour exactly.
      {"alpha hi", 123, 7, 250, 253, 0.25f, S[253], 123},
      // Solved from B = 0: 100 / (128 / 255) = 199.2.
      {"solved from black B", 100, 0, 0, 128, 0.0f, 1.0f, 199},
      // alpha 0 inside the mixed set (lo = 0): +inf, -inf, NaN.
      {"alpha 0, I > B", 100, 50, 37, 0, 0.0f, 1.0f, 255},
      {"alpha 0, I < B", 50, 100, 37, 0, 0.0f, 1.0f, 0},
      {"alpha 0, I = B", 80, 80, 37, 0, 1.0f, 1.0f, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(refine_one(c.I, c.B, c.F, c.a, c.wOld, c.sa), c.expected) << c.name;
}

TEST(RefinePixel, AlphaAtHiGivesTheObservedColour) {
  float S[256];
  _calc_S_func(S, 1, 253, 1.0, 0.5);
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    const int I = rng() % 256, B = rng() % 256, F = rng() % 256;
    const float wOld = static_cast<float>(rng() % 1001) / 1000.0f;
    EXPECT_EQ(refine_one(I, B, F, 253, wOld, S[253]), I);
  }
}

TEST(FloatToByte, TruncatesAndSaturates) {
  const std::pair<float, int> cases[] = {{0.0f, 0},   {0.99f, 0},    {1.0f, 1},    {254.999f, 254}, {255.0f, 255},
                                         {256.5f, 0}, {300.0f, 44},  {-0.5f, 0},   {-300.0f, 0},    {1e20f, 255},
                                         {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(fbc::to_byte(c.first), c.second) << c.first;
}

TEST(Bands, FourDisjointBands) {
  const std::pair<int, std::vector<int>> cases[] = {
      {0, {0, 0, 0, 0, 0}}, {1, {0, 0, 0, 0, 1}}, {2, {0, 0, 1, 1, 2}}, {3, {0, 0, 1, 1, 3}},
      {7, {0, 1, 3, 3, 7}}, {8, {0, 2, 4, 6, 8}}, {13, {0, 3, 6, 9, 13}}};
  for (const auto& c : cases) {
    int b[5];
    fbc::band_bounds(c.first, b);
    EXPECT_EQ(std::vector<int>(b, b + 5), c.second) << c.first;
  }
}

}  // namespace
