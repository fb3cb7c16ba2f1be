// Tests of the brush weight profile and the erode, dilate, set, smooth and
// undo dabs against plain references written here (windows walked pixel by
// pixel over an enclosing image) and the hand-worked values.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "softedge/matte_tools.h"

namespace {

typedef unsigned char u8;

// An interleaved byte image of nc channels with padded rows.
struct Buf {
  int w, h, nc, step;
  std::vector<u8> px;
  // pad adds bytes after each row. The one extra byte at the end keeps px non-empty for an empty
  // size, and expect_same compares it as well. step must stay declared before px, which uses it,
  // because members are initialised in the order of their declaration.
  Buf(int w_, int h_, int nc_ = 1, int pad = 0, u8 fill = 0)
      : w(w_), h(h_), nc(nc_), step(w_ * nc_ + pad), px(std::size_t(step) * h_ + 1, fill) {}
  u8* at(int x, int y) { return px.data() + std::size_t(y) * step + std::size_t(x) * nc; }
  const u8* at(int x, int y) const { return px.data() + std::size_t(y) * step + std::size_t(x) * nc; }
};

// About two in ten values are 0, two are 255 and the rest are spread over the whole range, so the
// extremes come up often. Row gaps and the extra end byte are filled too, so an unwanted write
// there tends to show against a copy.
Buf random_buf(int w, int h, int nc, int pad, std::mt19937& rng) {
  Buf b(w, h, nc, pad);
  std::uniform_int_distribution<int> pick(0, 9), any(0, 255);
  for (auto& v : b.px) {
    const int p = pick(rng);
    v = u8(p < 2 ? 0 : p < 4 ? 255 : any(rng));
  }
  return b;
}

// Compares the full buffers, gaps and end byte included, so both need the same layout; the callers
// make want from a copy or a buffer of the same shape. A fatal failure leaves this function, not
// the test that called it.
void expect_same(const Buf& got, const Buf& want, const std::string& what) {
  ASSERT_EQ(got.px.size(), want.px.size());
  for (std::size_t i = 0; i < got.px.size(); ++i)
    ASSERT_EQ(int(got.px[i]), int(want.px[i])) << what << " at byte " << i << " (row " << i / got.step << ")";
}

// A patch of w x h pixels at (x0, y0) of an enclosing image, with the margins
// that tell how much of the enclosing image the filters may read.
struct Patch {
  int x0, y0, w, h;
  // Left, top, right and bottom, as ref_mean reads them.
  int margins[4];
  bool use_margins;
};

// Rounded mean of channel c over the n x n window (radius n / 2) of patch
// pixel (x, y), restricted to the patch plus the margins.
int ref_mean(const Buf& img, const Patch& p, int x, int y, int c, int n) {
  // A size below 1 keeps just the pixel, and an even size behaves like the next odd one: n = 4
  // gives r = 2, a 5 x 5 window.
  const int r = n < 1 ? 0 : n / 2;
  auto reach = [&](int i) { return p.use_margins ? std::max(p.margins[i], 0) : 0; };
  int sum = 0, cnt = 0;
  // Each bound takes the nearer of the window edge and the readable area, so sum and cnt cover the
  // same pixels. The pixel itself is inside, so cnt is at least 1.
  for (int yy = std::max(y - r, -reach(1)); yy <= std::min(y + r, p.h - 1 + reach(3)); ++yy)
    for (int xx = std::max(x - r, -reach(0)); xx <= std::min(x + r, p.w - 1 + reach(2)); ++xx)
      sum += img.at(p.x0 + xx, p.y0 + yy)[c], ++cnt;
  // Half the count is added for rounding: a sum of 11 over 4 pixels gives 13 / 4 = 3.
  return (sum + cnt / 2) / cnt;
}

// Maximum over the k x k window clipped to the patch.
int ref_patch_max(const Buf& img, const Patch& p, int x, int y, int k) {
  // Margins are ignored here, unlike in ref_mean, so the mean around a pixel can exceed this
  // maximum. Starting from 0 works because bytes are not negative.
  const int r = k / 2;
  int best = 0;
  for (int yy = std::max(y - r, 0); yy <= std::min(y + r, p.h - 1); ++yy)
    for (int xx = std::max(x - r, 0); xx <= std::min(x + r, p.w - 1); ++xx)
      best = std::max<int>(best, img.at(p.x0 + xx, p.y0 + yy)[0]);
  return best;
}

// A random patch inside an enclosing image with room around it.
Patch random_patch(int max_side, std::mt19937& rng) {
  std::uniform_int_distribution<int> side(1, max_side), room(0, 5), coin(0, 2);
  Patch p;
  p.w = side(rng), p.h = side(rng), p.x0 = room(rng), p.y0 = room(rng);
  // The margins may claim less than the room actually there (never less
  // than 0, which the mean filter does not take).
  p.margins[0] = std::max(p.x0 - room(rng) / 2, 0);
  p.margins[1] = std::max(p.y0 - room(rng) / 3, 0);
  p.margins[2] = room(rng);
  p.margins[3] = room(rng);
  p.use_margins = coin(rng) != 0;
  return p;
}

// With x0 = 3, w = 10 and a right margin of 2 the image has 15 columns, so the margin ends at the
// last one. Left and top margins need no extra room, as random_patch keeps them at or below x0 and
// y0.
Buf enclosing(const Patch& p, int nc, std::mt19937& rng) {
  return random_buf(p.x0 + p.w + std::max(p.margins[2], 0), p.y0 + p.h + std::max(p.margins[3], 0), nc, 2, rng);
}

// ---------------------------------------------------------------------------
// mat_make_rect_weight
// ---------------------------------------------------------------------------

unsigned ref_to_u32(float v) {
  // The range is checked first because converting a float outside the range of unsigned is
  // undefined in C++. NaN and values up to 0 become 0, and values from 2^32 on become UINT_MAX.
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 4294967296.0f) return UINT_MAX;
  return unsigned(v);
}

u8 ref_rect_weight(int w, int h, int col, int row, float hardness) {
  // The centre is pixel (w / 2, h / 2), so an even size is not symmetric: for w = 4 the x values
  // are -1, -0.5, 0 and 0.5. A side of 1 gives a divisor of 0, and that coordinate is NaN.
  const int a = w / 2, b = h / 2;
  const float y = float(row - b) / float(b), x = float(col - a) / float(a);
  const float q = std::fma(x, x, y * y);
  // t is 1 at the centre, 0 on the inscribed ellipse and 1 - sqrt(2) at the top left corner. The
  // root and the subtraction are done in double and rounded to float once; another order could
  // shift a weight by one.
  const float t = float(1.0 - std::sqrt(double(q)));
  // NaN compares false, so it falls through here and ends as weight 0 in ref_to_u32.
  if (t > hardness) return 255;
  // Corner of a 5 x 5 brush at hardness 0: q = 2, t = -0.4142, quot = 0.0058 / 0.42 = 0.0138, and
  // 0.0138 * 255 + 0.5 = 4.02 is cut to 4.
  const float quot = (t + 0.42f) / (hardness + 0.42f);
  return u8(ref_to_u32(std::fma(quot, 255.0f, 0.5f)) & 255u);
}

struct WeightCase {
  int w, h;
  float hardness;
  std::vector<int> rows;
};

class RectWeightExamples : public ::testing::TestWithParam<WeightCase> {};

TEST_P(RectWeightExamples, GivesWorkedRows) {
  const WeightCase& c = GetParam();
  Buf d(c.w, c.h, 1, 3, 99);
  mat_make_rect_weight(d.px.data(), c.w, c.h, d.step, c.hardness);
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x) EXPECT_EQ(int(d.at(x, y)[0]), c.rows[std::size_t(y) * c.w + x]) << x << "," << y;
    for (int x = c.w; x < d.step; ++x) EXPECT_EQ(int(d.px[std::size_t(y) * d.step + x]), 99) << "padding";
  }
}

// The 4 x 4 rows are not mirrored because the centre lies at column 2 and row 2. The left edge
// peaks at 116 where y = 0 and t = 0: 0.42 / 0.92 * 255 + 0.5 = 116.9.
INSTANTIATE_TEST_SUITE_P(Cases, RectWeightExamples,
                         ::testing::Values(WeightCase{5, 5, 0.0f, {4,   183, 255, 183, 4,   183, 255, 255, 255,
                                                                   183, 255, 255, 255, 255, 255, 183, 255, 255,
                                                                   255, 183, 4,   183, 255, 183, 4}},
                                           WeightCase{4, 4, 0.5f, {2,   84,  116, 84,  84,  198, 255, 198,
                                                                   116, 255, 255, 255, 84,  198, 255, 198}},
                                           // A side of 1 divides 0 by 0: weight 0 everywhere.
                                           WeightCase{1, 4, 0.3f, {0, 0, 0, 0}},
                                           WeightCase{3, 1, 0.3f, {0, 0, 0}},
                                           WeightCase{1, 1, 1.0f, {0}}));

TEST(RectWeight, MatchesReferenceOnRandomSizesAndHardness) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> side(1, 40);
  std::uniform_real_distribution<float> hard(-0.6f, 1.2f);
  for (int trial = 0; trial < 200; ++trial) {
    const int w = side(rng), h = side(rng);
    // The first trial makes the divisor hardness + 0.42f zero; the second, NaN, gives weight 0
    // everywhere. The random range reaches below 1 - sqrt(2), where sides above 1 get 255
    // throughout, and above 1, where even the centre can stay below 255.
    const float hardness = trial == 0 ? -0.42f : trial == 1 ? NAN : hard(rng);
    Buf d(w, h, 1, 2, 99);
    Buf want = d;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) want.at(x, y)[0] = ref_rect_weight(w, h, x, y, hardness);
    mat_make_rect_weight(d.px.data(), w, h, d.step, hardness);
    expect_same(d, want, std::to_string(w) + "x" + std::to_string(h) + " hardness " + std::to_string(hardness));
  }
}

TEST(RectWeight, RadiusIsOneFusedStep) {
  // At these pixels x * x + y * y rounded in two steps lands one step lower
  // and gives 67; the fused sum gives 68.
  Buf d(34, 16);
  // Here the half sizes are 17 and 8, so the three pixels mirror each other at 15/17 across and
  // 7/8 down from the centre and must agree.
  mat_make_rect_weight(d.px.data(), 34, 16, d.step, 0.25f);
  EXPECT_EQ(int(d.at(2, 1)[0]), 68);
  EXPECT_EQ(int(d.at(32, 1)[0]), 68);
  EXPECT_EQ(int(d.at(2, 15)[0]), 68);
}

TEST(RectWeight, EmptySizesWriteNothing) {
  Buf d(4, 4, 1, 0, 99);
  mat_make_rect_weight(d.px.data(), 4, 0, d.step, 0.5f);
  mat_make_rect_weight(d.px.data(), -3, 4, d.step, 0.5f);
  mat_make_rect_weight(d.px.data(), 0, 4, d.step, 0.5f);
  for (u8 v : d.px) EXPECT_EQ(int(v), 99);
}

// ---------------------------------------------------------------------------
// mat_erode_brush and mat_dilate_brush
// ---------------------------------------------------------------------------

// One dab on the patch of img: the reference reads the statistics from the
// untouched image first.
void ref_contrast_dab(const Buf& img, const Patch& p, const Buf& wt, Buf& dst, int dx0, int dy0, int n,
                      bool dilate) {
  // The size of the maximum window follows from the patch width alone, is odd and at least 7: w =
  // 12 gives 7, w = 16 gives 9 and w = 40 gives 21.
  const int k = std::max((p.w / 2) | 1, 7);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const int M = ref_patch_max(img, p, x, y, k);
      // Skipping M = 0 avoids a division by zero and leaves dst as it is.
      if (M == 0) continue;
      const int m = ref_mean(img, p, x, y, 0, n), g = wt.at(x, y)[0];
      // The mean is pushed towards or away from the maximum in proportion to the weight and to
      // their distance. With M = 200, m = 100 and g = 255 the step is 2550000 / 51200 = 49, so
      // dilate gives 149 and erode 51.
      const int v = dilate ? m + (m * g * (M - m)) / (M * 256) : m + (m * g * (m - M)) / (M * 256);
      u8& d = dst.at(dx0 + x, dy0 + y)[0];
      // Dilate can just raise a pixel and erode just lower it. v is cut to its low byte before the
      // comparison, which matters when m is above M and v leaves the range of a byte.
      d = dilate ? std::max<u8>(d, u8(v)) : std::min<u8>(d, u8(v));
    }
}

TEST(ContrastBrush, MatchesReferenceOnRandomPatches) {
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> nn(0, 9), coin(0, 2);
  for (int trial = 0; trial < 400; ++trial) {
    const bool dilate = trial % 2 == 1;
    // Each fifth trial allows sides up to 40, because the maximum window grows past 7 only from a
    // width of 16 on.
    const Patch p = random_patch(trial % 5 == 0 ? 40 : 12, rng);
    const int n = nn(rng);
    const bool in_place = coin(rng) == 0;
    Buf img = enclosing(p, 1, rng);
    const Buf wt = random_buf(p.w, p.h, 1, 1, rng);
    Buf dst = random_buf(p.w, p.h, 1, 3, rng);
    const Buf img0 = img;
    // Both buffers get an expected copy, and the reference updates just one of them. The other has
    // to come back unchanged, which also covers writes to a separate source.
    Buf want_img = img, want_dst = dst;
    if (in_place)
      ref_contrast_dab(img0, p, wt, want_img, p.x0, p.y0, n, dilate);
    else
      ref_contrast_dab(img0, p, wt, want_dst, 0, 0, n, dilate);

    u8* d = in_place ? img.at(p.x0, p.y0) : dst.px.data();
    const int dstep = in_place ? img.step : dst.step;
    int margins[4] = {p.margins[0], p.margins[1], p.margins[2], p.margins[3]};
    int* mg = p.use_margins ? margins : nullptr;
    if (dilate)
      mat_dilate_brush(img.at(p.x0, p.y0), p.w, p.h, img.step, wt.px.data(), wt.step, d, dstep, n, mg);
    else
      mat_erode_brush(img.at(p.x0, p.y0), p.w, p.h, img.step, wt.px.data(), wt.step, d, dstep, n, mg);
    const std::string what = std::string(dilate ? "dilate" : "erode") + " trial " + std::to_string(trial);
    expect_same(img, want_img, what + " image");
    expect_same(dst, want_dst, what + " destination");
  }
}

TEST(ContrastBrush, MeanAboveMaximumKeepsLowByte) {
  // A dark patch inside a bright image: the mean reaches into the margins,
  // the maximum does not, so m > M. Erode: v = m + m g (m - M) / (256 M).
  Buf img(8, 8, 1, 0, 255);
  for (int y = 2; y < 5; ++y)
    for (int x = 2; x < 5; ++x) img.at(x, y)[0] = 10;
  const Patch p{2, 2, 3, 3, {2, 2, 3, 3}, true};
  Buf wt(3, 3, 1, 0, 255), dst(3, 3, 1, 0, 255);
  int margins[4] = {2, 2, 3, 3};
  mat_erode_brush(img.at(2, 2), 3, 3, img.step, wt.px.data(), wt.step, dst.px.data(), dst.step, 5, margins);
  // Centre: the 5 x 5 window holds 9 pixels of 10 and 16 of 255: m = 167,
  // M = 10, v = 2778, whose low byte is 218.
  const int m = (9 * 10 + 16 * 255 + 12) / 25;
  ASSERT_EQ(m, 167);
  const int v = m + (m * 255 * (m - 10)) / (10 * 256);
  EXPECT_EQ(int(dst.at(1, 1)[0]), std::min(255, v & 255));
  Buf want = Buf(3, 3, 1, 0, 255);
  ref_contrast_dab(img, p, wt, want, 0, 0, 5, false);
  expect_same(dst, want, "erode");
}

struct ContrastCase {
  const char* name;
  bool dilate;
  int src_fill;  // -1: random source
  int weight;    // -1: random weights
};

class ContrastBrushCases : public ::testing::TestWithParam<ContrastCase> {};

// With a weight of 0, or a uniform source (m = M), the dab gives the mean:
// erode min(dst, m), dilate max(dst, m). A source of 0 (M = 0) leaves dst.
TEST_P(ContrastBrushCases, ReducesToTheMean) {
  const ContrastCase& c = GetParam();
  std::mt19937 rng(31);
  const int w = 9, h = 7, n = 3;
  // The plain mean is the expected result only where M is above 0. For erode, a random source
  // therefore needs a nonzero pixel in each clipped 7 x 7 window, since a dab with M = 0 leaves
  // dst instead of lowering it to 0.
  Buf src = c.src_fill < 0 ? random_buf(w, h, 1, 1, rng) : Buf(w, h, 1, 1, u8(c.src_fill));
  Buf wt = c.weight < 0 ? random_buf(w, h, 1, 0, rng) : Buf(w, h, 1, 0, u8(c.weight));
  Buf dst = random_buf(w, h, 1, 2, rng);
  Buf want = dst;
  const Patch p{0, 0, w, h, {0, 0, 0, 0}, false};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (c.src_fill == 0) continue;
      const u8 m = u8(ref_mean(src, p, x, y, 0, n));
      u8& d = want.at(x, y)[0];
      d = c.dilate ? std::max(d, m) : std::min(d, m);
    }
  if (c.dilate)
    mat_dilate_brush(src.px.data(), w, h, src.step, wt.px.data(), wt.step, dst.px.data(), dst.step, n, nullptr);
  else
    mat_erode_brush(src.px.data(), w, h, src.step, wt.px.data(), wt.step, dst.px.data(), dst.step, n, nullptr);
  expect_same(dst, want, c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, ContrastBrushCases,
                         ::testing::Values(ContrastCase{"ErodeWeightZero", false, -1, 0},
                                           ContrastCase{"DilateWeightZero", true, -1, 0},
                                           ContrastCase{"ErodeUniformSource", false, 140, -1},
                                           ContrastCase{"DilateUniformSource", true, 140, -1},
                                           ContrastCase{"DilateZeroSource", true, 0, -1},
                                           ContrastCase{"ErodeZeroSource", false, 0, -1}),
                         [](const ::testing::TestParamInfo<ContrastCase>& i) { return std::string(i.param.name); });

// Source and weights stay apart from dst, so both dabs compute the same v, and a second minimum or
// maximum with v changes nothing. In place this need not hold, as the second dab would read the
// result of the first.
TEST(ContrastBrush, RepeatedDabOverSameSourceChangesNothingMore) {
  std::mt19937 rng(37);
  const Buf src = random_buf(14, 11, 1, 0, rng), wt = random_buf(14, 11, 1, 0, rng);
  for (bool dilate : {false, true}) {
    Buf dst = random_buf(14, 11, 1, 0, rng);
    auto dab = [&] {
      (dilate ? mat_dilate_brush : mat_erode_brush)(src.px.data(), 14, 11, src.step, wt.px.data(), wt.step,
                                                    dst.px.data(), dst.step, 5, nullptr);
    };
    dab();
    const Buf once = dst;
    dab();
    expect_same(dst, once, dilate ? "dilate" : "erode");
  }
}

TEST(ContrastBrush, EmptySizesWriteNothing) {
  Buf src(4, 4, 1, 0, 100), wt(4, 4, 1, 0, 255), dst(4, 4, 1, 0, 7);
  mat_erode_brush(src.px.data(), 0, 4, 4, wt.px.data(), 4, dst.px.data(), 4, 3, nullptr);
  mat_dilate_brush(src.px.data(), 4, -1, 4, wt.px.data(), 4, dst.px.data(), 4, 3, nullptr);
  for (u8 v : dst.px) EXPECT_EQ(int(v), 7);
}

// ---------------------------------------------------------------------------
// mat_set_brush and mat_undo_brush
// ---------------------------------------------------------------------------

TEST(SetBrush, MatchesReferenceOnRandomPlanes) {
  std::mt19937 rng(43);
  std::uniform_int_distribution<int> side(1, 16), any(0, 255), coin(0, 2);
  for (int trial = 0; trial < 200; ++trial) {
    const int w = side(rng), h = side(rng);
    const u8 value = u8(any(rng));
    const bool in_place = coin(rng) == 0;
    Buf src = random_buf(w, h, 1, 2, rng);
    const Buf wt = random_buf(w, h, 1, 1, rng);
    Buf cov = random_buf(w, h, 1, 3, rng);
    Buf dst = in_place ? src : random_buf(w, h, 1, 0, rng);
    Buf want_dst = dst, want_cov = cov;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int g = wt.at(x, y)[0], s = src.at(x, y)[0];
        if (cov.at(x, y)[0] >= g) continue;
        // The shift rounds down for negative values too: s = 255, value = 0 and g = 128 give
        // (-32640 + 128) >> 8 = -127 and the result 128. Since 256 divides a weight of at most
        // 255, full weight from 0 towards 255 stops at 254.
        want_dst.at(x, y)[0] = u8(s + ((g * (value - s) + 128) >> 8));
        want_cov.at(x, y)[0] = u8(g);
      }
    u8* d = in_place ? src.px.data() : dst.px.data();
    mat_set_brush(src.px.data(), w, h, src.step, wt.px.data(), wt.step, cov.px.data(), cov.step, d,
                  in_place ? src.step : dst.step, value);
    const std::string what = "trial " + std::to_string(trial);
    expect_same(in_place ? src : dst, want_dst, what + " destination");
    expect_same(cov, want_cov, what + " coverage");
  }
}

TEST(SetBrush, WorkedValuesAndStrongestDabWins) {
  // {source, weight, coverage, value} -> {destination, coverage}.
  const int cases[][6] = {{0, 255, 0, 255, 254, 255},   {255, 128, 0, 0, 128, 128}, {100, 50, 50, 0, 9, 50},
                          {100, 50, 60, 0, 9, 60},      {100, 0, 0, 255, 9, 0},     {30, 200, 199, 30, 30, 200},
                          {10, 1, 0, 255, 11, 1}};
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    Buf s1(1, 1, 1, 0, u8(cases[i][0])), w1(1, 1, 1, 0, u8(cases[i][1])), c1(1, 1, 1, 0, u8(cases[i][2]));
    Buf d1(1, 1, 1, 0, 9);
    mat_set_brush(s1.px.data(), 1, 1, 1, w1.px.data(), 1, c1.px.data(), 1, d1.px.data(), 1, u8(cases[i][3]));
    EXPECT_EQ(int(d1.px[0]), cases[i][4]) << "case " << i;
    EXPECT_EQ(int(c1.px[0]), cases[i][5]) << "case " << i;
  }
  // Within a stroke: a weak dab after a strong one leaves the strong blend;
  // a stronger one blends again from the source, not from the last result.
  Buf s(1, 1, 1, 0, 0), c(1, 1, 1, 0, 0), d(1, 1, 1, 0, 0);
  // 200 gives 51128 >> 8 = 199, 100 is skipped, and 255 gives 65153 >> 8 = 254. Blending the last
  // dab from 199 instead of the source would give 199 + 56 = 255.
  for (int g : {200, 100, 255}) {
    Buf w1(1, 1, 1, 0, u8(g));
    mat_set_brush(s.px.data(), 1, 1, 1, w1.px.data(), 1, c.px.data(), 1, d.px.data(), 1, 255);
    const int strongest = g == 100 ? 200 : g;
    EXPECT_EQ(int(d.px[0]), (strongest * 255 + 128) >> 8) << "after weight " << g;
  }
}

// One coverage byte decides for all channels of a pixel. Without update the coverage stays as it
// was, so a repeated dab can move dst closer to saved again.
void ref_undo(const Buf& saved, const Buf& wt, Buf& cov, Buf& dst, bool update) {
  for (int y = 0; y < wt.h; ++y)
    for (int x = 0; x < wt.w; ++x) {
      const int g = wt.at(x, y)[0];
      if (cov.at(x, y)[0] >= g) continue;
      for (int c = 0; c < dst.nc; ++c) {
        const int o = saved.at(x, y)[c], d = dst.at(x, y)[c];
        // 127 is added here, not the 128 of the set brush, so exact halves round down: d = 0, o =
        // 1 and g = 128 give 255 >> 8 = 0, where 128 would give 1.
        dst.at(x, y)[c] = u8(d + (((o - d) * g + 127) >> 8));
      }
      if (update) cov.at(x, y)[0] = u8(g);
    }
}

TEST(UndoBrush, MatchesReferenceOnRandomImages) {
  std::mt19937 rng(47);
  std::uniform_int_distribution<int> side(1, 16), ch(1, 4), coin(0, 1);
  for (int trial = 0; trial < 200; ++trial) {
    const int w = side(rng), h = side(rng), nc = ch(rng);
    const bool update = coin(rng) != 0;
    const Buf saved = random_buf(w, h, nc, 2, rng), wt = random_buf(w, h, 1, 1, rng);
    Buf cov = random_buf(w, h, 1, 0, rng), dst = random_buf(w, h, nc, 3, rng);
    Buf want_cov = cov, want_dst = dst;
    ref_undo(saved, wt, want_cov, want_dst, update);
    mat_undo_brush(saved.px.data(), w, h, saved.step, nc, wt.px.data(), wt.step, cov.px.data(), cov.step,
                   dst.px.data(), dst.step, update);
    const std::string what = "trial " + std::to_string(trial);
    expect_same(dst, want_dst, what + " destination");
    expect_same(cov, want_cov, what + " coverage");
  }
}

TEST(UndoBrush, WorkedValuesAndCoverageFlag) {
  for (bool update : {true, false}) {
    Buf saved(1, 1, 3, 0, 255), wt(1, 1, 1, 0, 255), cov(1, 1, 1, 0, 0), dst(1, 1, 3, 0, 0);
    mat_undo_brush(saved.px.data(), 1, 1, 3, 3, wt.px.data(), 1, cov.px.data(), 1, dst.px.data(), 3, update);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(int(dst.px[c]), 254);  // (255 * 255 + 127) >> 8
    EXPECT_EQ(int(cov.px[0]), update ? 255 : 0);
    // A second dab of the same weight: nothing more with the coverage raised,
    // else 254 + ((1 * 255 + 127) >> 8) = 255.
    mat_undo_brush(saved.px.data(), 1, 1, 3, 3, wt.px.data(), 1, cov.px.data(), 1, dst.px.data(), 3, update);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(int(dst.px[c]), update ? 254 : 255) << "update " << update;
  }
  // Moving down rounds with 127 and an arithmetic shift: 200 towards 0 with
  // weight 128 gives 200 + ((-25600 + 127) >> 8) = 200 - 100 = 100.
  Buf saved(1, 1, 1, 0, 0), wt(1, 1, 1, 0, 128), cov(1, 1, 1, 0, 0), dst(1, 1, 1, 0, 200);
  // A division by 256 would cut toward zero, giving -99 and a result of 101; the shift rounds down
  // to -100.
  mat_undo_brush(saved.px.data(), 1, 1, 1, 1, wt.px.data(), 1, cov.px.data(), 1, dst.px.data(), 1, true);
  EXPECT_EQ(int(dst.px[0]), 100);
}

TEST(UndoBrush, EmptySizesOrChannelsWriteNothing) {
  // With weight 255 over coverage 0, and saved 255 against dst 5, a processed pixel would change
  // both buffers.
  Buf saved(3, 3, 1, 0, 255), wt(3, 3, 1, 0, 255), cov(3, 3, 1, 0, 0), dst(3, 3, 1, 0, 5);
  mat_undo_brush(saved.px.data(), 0, 3, 3, 1, wt.px.data(), 3, cov.px.data(), 3, dst.px.data(), 3, true);
  mat_undo_brush(saved.px.data(), 3, -1, 3, 1, wt.px.data(), 3, cov.px.data(), 3, dst.px.data(), 3, true);
  mat_undo_brush(saved.px.data(), 3, 3, 3, 0, wt.px.data(), 3, cov.px.data(), 3, dst.px.data(), 3, true);
  mat_set_brush(saved.px.data(), 0, 3, 3, wt.px.data(), 3, cov.px.data(), 3, dst.px.data(), 3, 255);
  for (u8 v : dst.px) EXPECT_EQ(int(v), 5);
  for (u8 v : cov.px) EXPECT_EQ(int(v), 0);
}

// ---------------------------------------------------------------------------
// mat_smooth_brush
// ---------------------------------------------------------------------------

TEST(SmoothBrush, MatchesReferenceOnRandomPatches) {
  std::mt19937 rng(53);
  std::uniform_int_distribution<int> nn(0, 9), ch(1, 4), coin(0, 2);
  for (int trial = 0; trial < 300; ++trial) {
    const Patch p = random_patch(12, rng);
    const int n = nn(rng), nc = ch(rng);
    const bool in_place = coin(rng) == 0;
    Buf img = enclosing(p, nc, rng);
    Buf dst = random_buf(p.w, p.h, nc, 2, rng);
    const Buf img0 = img;
    Buf want_img = img, want_dst = dst;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x)
        for (int c = 0; c < nc; ++c) {
          // Each channel is averaged on its own, and the tool takes no weight or coverage: the
          // expected result is the plain mean over the window, reaching into the margins when they
          // are passed.
          const u8 m = u8(ref_mean(img0, p, x, y, c, n));
          (in_place ? want_img.at(p.x0 + x, p.y0 + y) : want_dst.at(x, y))[c] = m;
        }
    int margins[4] = {p.margins[0], p.margins[1], p.margins[2], p.margins[3]};
    u8* d = in_place ? img.at(p.x0, p.y0) : dst.px.data();
    mat_smooth_brush(img.at(p.x0, p.y0), p.w, p.h, img.step, nc, d, in_place ? img.step : dst.step, n,
                     p.use_margins ? margins : nullptr);
    const std::string what = "trial " + std::to_string(trial);
    expect_same(img, want_img, what + " image");
    expect_same(dst, want_dst, what + " destination");
  }
}

TEST(SmoothBrush, EmptySizesOrChannelsWriteNothing) {
  // A processed pixel would become the mean, 100, so a remaining 7 shows that the call left it
  // alone.
  Buf src(4, 4, 1, 0, 100), dst(4, 4, 1, 0, 7);
  mat_smooth_brush(src.px.data(), 0, 4, 4, 1, dst.px.data(), 4, 3, nullptr);
  mat_smooth_brush(src.px.data(), 4, 0, 4, 1, dst.px.data(), 4, 3, nullptr);
  mat_smooth_brush(src.px.data(), 4, 4, 4, 0, dst.px.data(), 4, 3, nullptr);
  for (u8 v : dst.px) EXPECT_EQ(int(v), 7);
}

}  // namespace
