// Tests of the S-shaped tone curve (worked curves, index clamping, and a
// reference that fits a logistic through its three defining points by
// bisection) and of the unknown-band level estimate against direct counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "softedge/colour_tools.h"

namespace {

using Curve = std::array<unsigned char, 256>;

Curve curve_of(int steepness, int midpoint) {
  Curve c;
  c.fill(77);
  mat_calc_S_transform(c.data(), steepness, midpoint);
  return c;
}

// ---------------------------------------------------------------------------
// Tone curve
// ---------------------------------------------------------------------------

struct WorkedCurve {
  int steepness, midpoint;
  std::array<int, 10> values;  // at kSampleInputs
};

constexpr int kSampleInputs[10] = {0, 32, 64, 96, 127, 128, 160, 192, 224, 255};

const WorkedCurve kWorkedCurves[] = {
    {50, 50, {0, 15, 41, 80, 127, 128, 176, 215, 240, 255}},
    {100, 50, {0, 0, 2, 20, 125, 130, 237, 253, 255, 255}},
    {0, 50, {0, 29, 60, 94, 127, 128, 162, 196, 227, 255}},
    {50, 0, {0, 1, 3, 8, 16, 16, 34, 68, 134, 255}},
    {50, 100, {0, 124, 189, 222, 239, 239, 248, 252, 254, 255}},
};

TEST(ToneCurve, WorkedCurves) {
  for (const auto& w : kWorkedCurves) {
    SCOPED_TRACE(testing::Message() << "steepness " << w.steepness << " midpoint " << w.midpoint);
    const Curve c = curve_of(w.steepness, w.midpoint);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(c[kSampleInputs[k]], w.values[k]) << "input " << kSampleInputs[k];
  }
}

TEST(ToneCurve, IndicesAreClamped) {
  struct Case {
    int steepness, midpoint, as_steepness, as_midpoint;
  };
  const Case cases[] = {{-5, 50, 0, 50},  {101, 50, 100, 50}, {1000, 50, 100, 50},
                        {50, 200, 50, 100}, {50, -1, 50, 0},   {-7, 300, 0, 100}};
  for (const auto& c : cases)
    EXPECT_EQ(curve_of(c.steepness, c.midpoint), curve_of(c.as_steepness, c.as_midpoint))
        << c.steepness << " " << c.midpoint;
}

TEST(ToneCurve, RepeatedCallWritesTheSameCurve) {
  const Curve first = curve_of(37, 63);
  curve_of(90, 10);
  EXPECT_EQ(curve_of(37, 63), first);
}

// Plain reference: the logistic l(x) = 1 / (1 + exp((c - x) / s)) rescaled to
// run from 0 at x = 0 to 1 at x = 1, with its centre c found by bisection so
// that the rescaled curve passes through (0.5, m'), m' = ((1-q) m + q) / (1+q),
// q = exp(-0.5 / s). The width s and the middle value m follow from the
// indices: s = 0.05 p + 0.5 (1 - p) with p = sqrt(steepness / 100), and
// m = g / 255 + (1 - g) 254 / 255 with g = (100 - midpoint) / 100.
std::vector<double> reference_curve(int steepness, int midpoint) {
  const long double p = std::sqrt(steepness / 100.0L);
  const long double s = 0.05L * p + 0.5L * (1 - p);
  const long double g = (100 - midpoint) / 100.0L;
  const long double m = g / 255 + (1 - g) * 254 / 255;
  const long double q = std::exp(-0.5L / s);
  const long double target = ((1 - q) * m + q) / (1 + q);

  // (l(x) - l(0)) / (l(1) - l(0)) rearranged so that nothing cancels when the
  // centre lies far outside [0, 1].
  auto rescaled = [s](long double c, long double x) {
    const long double E = std::exp((c - x) / s), E1 = std::exp((c - 1) / s);
    return std::expm1(-x / s) / std::expm1(-1 / s) * (1 + E1) / (1 + E);
  };
  // The value at 0.5 falls as the centre moves right.
  long double lo = -10, hi = 10;
  for (int it = 0; it < 200; ++it) {
    const long double mid = (lo + hi) / 2;
    (rescaled(mid, 0.5L) > target ? lo : hi) = mid;
  }
  const long double c = (lo + hi) / 2;
  std::vector<double> out(256);
  for (int i = 0; i < 256; ++i) out[i] = static_cast<double>(rescaled(c, i / 255.0L) * 255);
  return out;
}

TEST(ToneCurve, MatchesFittedLogistic) {
  for (int steepness = 0; steepness <= 100; steepness += 5)
    for (int midpoint = 0; midpoint <= 100; midpoint += 5) {
      const Curve c = curve_of(steepness, midpoint);
      const std::vector<double> ref = reference_curve(steepness, midpoint);
      for (int i = 0; i < 256; ++i) {
        // Rounded to nearest; rounding error in the curve's own steps may
        // move a value lying next to a half-way point by one.
        const double want = std::min(255.0, std::max(0.0, std::floor(ref[i] + 0.5)));
        const double slack = std::fabs(ref[i] + 0.5 - std::floor(ref[i] + 0.5)) < 1e-6 ? 1 : 0;
        ASSERT_LE(std::fabs(c[i] - want), slack)
            << "steepness " << steepness << " midpoint " << midpoint << " input " << i << " ref " << ref[i];
      }
    }
}

TEST(ToneCurve, EndsAreFixedAndCurveRises) {
  for (int steepness = 0; steepness <= 100; ++steepness)
    for (int midpoint = 0; midpoint <= 100; ++midpoint) {
      const Curve c = curve_of(steepness, midpoint);
      ASSERT_EQ(c[0], 0) << steepness << " " << midpoint;
      ASSERT_EQ(c[255], 255) << steepness << " " << midpoint;
      ASSERT_TRUE(std::is_sorted(c.begin(), c.end())) << steepness << " " << midpoint;
    }
}

// ---------------------------------------------------------------------------
// Level estimate
// ---------------------------------------------------------------------------

// A strided trimap with padding filled with 128, which must be ignored.
struct Trimap {
  int w, h, stride;
  std::vector<unsigned char> px;
  Trimap(int w_, int h_, unsigned char fill = 0, int pad = 3)
      : w(w_), h(h_), stride(w_ + pad), px(std::size_t(stride) * h_, 128) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = fill;
  }
  unsigned char& at(int x, int y) { return px[std::size_t(y) * stride + x]; }
  double level(int nx, int ny) const { return mat_estimate_opt_level(px.data(), w, h, stride, nx, ny); }
};

// Direct reference: box of the 128 pixels, then every strip counted afresh.
double reference_level(Trimap& t, int nx, int ny) {
  int x0 = t.w, y0 = t.h, x1 = 0, y1 = 0;
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x)
      if (t.at(x, y) == 128) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x + 1);
        y1 = std::max(y1, y + 1);
      }
  if (x1 == 0) return 0.0;
  auto unknown_in = [&](int xa, int xb, int ya, int yb) {
    int n = 0;
    for (int y = ya; y < yb; ++y)
      for (int x = xa; x < xb; ++x) n += t.at(x, y) == 128;
    return n;
  };
  double result = 1.0;
  if (nx > 0) {
    const int sw = (x1 - x0) / nx;
    for (int i = 0; i < nx && sw > 0; ++i) {
      const int n = unknown_in(x0 + i * sw, x0 + (i + 1) * sw, y0, y1);
      result = std::min(result, 1.0 - double(n) / double((y1 - y0) * sw));
    }
  }
  if (ny > 0) {
    const int sh = (y1 - y0) / ny;
    for (int j = 0; j < ny && sh > 0; ++j) {
      const int n = unknown_in(x0, x1, y0 + j * sh, y0 + (j + 1) * sh);
      result = std::min(result, 1.0 - double(n) / double((x1 - x0) * sh));
    }
  }
  return result;
}

TEST(LevelEstimate, NullAbsentAndFullBands) {
  EXPECT_EQ(mat_estimate_opt_level(nullptr, 4, 4, 4, 2, 2), 1.0);

  Trimap none(6, 5, 255);
  none.at(1, 1) = 0;
  none.at(2, 2) = 127;
  none.at(3, 3) = 129;
  EXPECT_EQ(none.level(2, 2), 0.0);  // no 128 inside the image (the padding does not count)

  Trimap some(6, 5, 0);
  some.at(2, 1) = some.at(4, 3) = 128;
  for (int nx : {0, -1})
    for (int ny : {0, -3}) EXPECT_EQ(some.level(nx, ny), 1.0) << nx << " " << ny;

  Trimap full(7, 6, 255);
  for (int y = 1; y < 5; ++y)
    for (int x = 2; x < 6; ++x) full.at(x, y) = 128;
  EXPECT_EQ(full.level(1, 0), 0.0);
  EXPECT_EQ(full.level(0, 3), 0.0);
}

// An image without pixels holds no unknown band.
TEST(LevelEstimate, EmptyImageGivesZero) {
  const unsigned char px[4] = {128, 128, 128, 128};
  for (auto wh : {std::array<int, 2>{0, 2}, {2, 0}, {-1, 2}, {2, -5}})
    EXPECT_EQ(mat_estimate_opt_level(px, wh[0], wh[1], 2, 1, 1), 0.0) << wh[0] << " x " << wh[1];
}

TEST(LevelEstimate, WorkedBox) {
  // Box 4 x 2 at (3, 2): the whole first row and the first pixel of the second.
  Trimap t(9, 6, 0);
  for (int x = 3; x < 7; ++x) t.at(x, 2) = 128;
  t.at(3, 3) = 128;
  t.at(6, 3) = 255;
  EXPECT_DOUBLE_EQ(t.level(2, 0), 0.25);
  EXPECT_DOUBLE_EQ(t.level(2, 2), 0.0);
  EXPECT_DOUBLE_EQ(t.level(0, 2), 0.0);
  EXPECT_DOUBLE_EQ(t.level(0, 1), 1.0 - 5.0 / 8.0);
  // More strips than columns: the vertical strips are empty and change nothing.
  EXPECT_EQ(t.level(5, 0), 1.0);
  EXPECT_EQ(t.level(100000000, 0), 1.0);
  EXPECT_DOUBLE_EQ(t.level(5, 1), 1.0 - 5.0 / 8.0);
}

TEST(LevelEstimate, MatchesDirectCounts) {
  std::mt19937 rng(1234);
  std::uniform_int_distribution<int> size(1, 24), pc(0, 99);
  for (int iter = 0; iter < 300; ++iter) {
    Trimap t(size(rng), size(rng), 0, iter % 4);
    const int density = pc(rng);
    for (int y = 0; y < t.h; ++y)
      for (int x = 0; x < t.w; ++x) {
        const int r = pc(rng);
        t.at(x, y) = r < density ? 128 : r % 2 ? 0 : 255;
      }
    for (int k = 0; k < 6; ++k) {
      const int nx = std::uniform_int_distribution<int>(-1, t.w + 2)(rng);
      const int ny = std::uniform_int_distribution<int>(-1, t.h + 2)(rng);
      ASSERT_DOUBLE_EQ(t.level(nx, ny), reference_level(t, nx, ny))
          << t.w << " x " << t.h << " nx " << nx << " ny " << ny << " iter " << iter;
    }
  }
}

}  // namespace
