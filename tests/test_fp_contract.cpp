// Rounding of multiply-add steps: where the library rounds a product before
// adding to it, a fused multiply-add (which GCC may emit on aarch64 unless
// -ffp-contract=off, and clang within one expression) changes table entries.
// Every case here is chosen so that the fused and the separately rounded
// results differ, and the test builds both candidates to show that it can
// tell them apart.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "softedge/fb_color.h"
#include "softedge/kx_image.h"

namespace {

// A value read back from a volatile object has been rounded to its type, and
// no later operation can be fused with the one that produced it.
template <typename T>
T rounded(T v) {
  volatile T r = v;
  return r;
}

std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Single-precision ratio of the two lengths, as both resize tables use it.
float resize_scale(int src_len, int dst_len) {
  return rounded(static_cast<float>(src_len) / static_cast<float>(dst_len));
}

// ---------------------------------------------------------------------------
// Nearest-neighbour table: p = i * s rounded to float, then p + 0.5 in double.
// A fused step skips the float rounding of the product; where that product
// falls just below a half it then truncates one lower.
// ---------------------------------------------------------------------------

int nn_entry_separate(int i, float s) {
  const float p = rounded(static_cast<float>(i) * s);
  return static_cast<int>(static_cast<double>(p) + 0.5);
}

int nn_entry_fused(int i, float s) {
  return static_cast<int>(std::fma(static_cast<double>(i), static_cast<double>(s), 0.5));
}

std::vector<int> nn_reference(int src_len, int dst_len, int elem) {
  std::vector<int> tab(dst_len);
  const float s = resize_scale(src_len, dst_len);
  for (int i = 0; i < dst_len; ++i) tab[i] = elem * nn_entry_separate(i, s);
  const int limit = elem * (src_len - 1);
  for (int i = dst_len - 1; i >= 0 && tab[i] >= limit; --i) tab[i] = limit;
  return tab;
}

struct NnCase {
  int src_len;
  int dst_len;
  int elem;
  int index;  // an entry where the fused step gives a different source position
};

class NearestTable : public ::testing::TestWithParam<NnCase> {};

TEST_P(NearestTable, RoundsTheProductBeforeAddingTheHalf) {
  const NnCase c = GetParam();
  const float s = resize_scale(c.src_len, c.dst_len);
  ASSERT_NE(nn_entry_separate(c.index, s), nn_entry_fused(c.index, s))
      << "the case does not tell a fused step from separate roundings";

  std::vector<int> tab(c.dst_len, -7);
  kx::ipf_calc_resize_tab_nn(c.src_len, c.dst_len, tab.data(), c.elem);
  EXPECT_EQ(tab, nn_reference(c.src_len, c.dst_len, c.elem));
  EXPECT_EQ(tab[c.index], c.elem * nn_entry_separate(c.index, s));
}

// 5 -> 6: entry 3 samples source position 2.5 exactly; the float ratio 5/6 is
// a little low, so the exact product is 2.49999994 and only the rounded
// product 2.5 lands on source pixel 3 (the fused step gives 2).
INSTANTIATE_TEST_SUITE_P(Cases, NearestTable,
                         ::testing::Values(NnCase{5, 6, 1, 3}, NnCase{7, 6, 1, 3}, NnCase{17, 6, 3, 3},
                                           NnCase{71, 6, 1, 3}),
                         [](const ::testing::TestParamInfo<NnCase>& info) {
                           const NnCase& c = info.param;
                           return std::to_string(c.src_len) + "to" + std::to_string(c.dst_len) + "_elem" +
                                  std::to_string(c.elem);
                         });

TEST(NearestTable, FiveToSixSamplesTheHalfwayPixelRoundedUp) {
  int tab[6];
  kx::ipf_calc_resize_tab_nn(5, 6, tab, 1);
  const int expected[6] = {0, 1, 2, 3, 3, 4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(tab[i], expected[i]) << "entry " << i;
}

// ---------------------------------------------------------------------------
// Bilinear tables: v = i * s rounded to float, n = trunc(v), fraction v - n.
// A fused fraction keeps the low bits of the exact product: it differs in the
// last bits, and where v rounded up to a whole number it becomes negative.
// ---------------------------------------------------------------------------

struct BlEntry {
  int index;
  float fraction;
};

BlEntry bl_entry_separate(int i, float s, int elem) {
  const float v = rounded(static_cast<float>(i) * s);
  const int n = static_cast<int>(v);
  return {elem * n, rounded(v - static_cast<float>(n))};
}

float bl_fraction_fused(int i, float s) {
  const float v = rounded(static_cast<float>(i) * s);
  const int n = static_cast<int>(v);
  return std::fma(static_cast<float>(i), s, -static_cast<float>(n));
}

struct BlCase {
  int src_len;
  int dst_len;
  int elem;
};

class BilinearTable : public ::testing::TestWithParam<BlCase> {};

TEST_P(BilinearTable, RoundsThePositionBeforeTakingTheFraction) {
  const BlCase c = GetParam();
  const float s = resize_scale(c.src_len, c.dst_len);
  std::vector<int> itab(c.dst_len, -7);
  std::vector<float> ftab(c.dst_len, -7.0f);
  kx::ipf_calc_resize_tab_bl(c.src_len, c.dst_len, itab.data(), ftab.data(), c.elem);

  // Reference, with the tail that reads the last pair with the whole weight.
  std::vector<BlEntry> ref(c.dst_len);
  for (int i = 0; i < c.dst_len; ++i) ref[i] = bl_entry_separate(i, s, c.elem);
  const int limit = c.elem * (c.src_len - 1);
  int tail = c.dst_len;
  while (tail > 0 && ref[tail - 1].index >= limit) {
    --tail;
    ref[tail] = {c.elem * (c.src_len - 2), 1.0f};
  }

  int discriminating = 0;
  for (int i = 0; i < c.dst_len; ++i) {
    EXPECT_EQ(itab[i], ref[i].index) << "entry " << i;
    EXPECT_EQ(bits(ftab[i]), bits(ref[i].fraction))
        << "entry " << i << ": " << ftab[i] << " instead of " << ref[i].fraction;
    EXPECT_GE(ftab[i], 0.0f) << "entry " << i;
    EXPECT_LE(ftab[i], 1.0f) << "entry " << i;
    if (i < tail && bits(bl_fraction_fused(i, s)) != bits(ref[i].fraction)) ++discriminating;
  }
  EXPECT_GT(discriminating, 0) << "the case does not tell a fused step from separate roundings";
}

INSTANTIATE_TEST_SUITE_P(Cases, BilinearTable,
                         ::testing::Values(BlCase{10, 6, 1}, BlCase{10, 15, 1}, BlCase{100, 33, 3},
                                           BlCase{640, 480, 1}, BlCase{333, 1000, 4}),
                         [](const ::testing::TestParamInfo<BlCase>& info) {
                           const BlCase& c = info.param;
                           return std::to_string(c.src_len) + "to" + std::to_string(c.dst_len) + "_elem" +
                                  std::to_string(c.elem);
                         });

// 10 -> 6: entry 3 sits at position 5; the float ratio 10/6 is a little low,
// so the exact product is just below 5. Rounded it is 5 with fraction 0,
// where a fused step gives the fraction -1.19e-7, a negative weight.
TEST(BilinearTable, WholePositionKeepsAZeroFraction) {
  const float s = resize_scale(10, 6);
  ASSERT_LT(bl_fraction_fused(3, s), 0.0f);
  int itab[6];
  float ftab[6];
  kx::ipf_calc_resize_tab_bl(10, 6, itab, ftab, 1);
  EXPECT_EQ(itab[3], 5);
  EXPECT_EQ(bits(ftab[3]), bits(0.0f));
}

// ---------------------------------------------------------------------------
// S-shaped weight table: entry = A + Bk / (exp((f * s - x) / s) + 1) in double
// precision, with f * s rounded before x is subtracted (the other steps of the
// curve's constants are fused on purpose). With a narrow curve (small s) the
// product's rounding error, divided by s, moves the float entry.
// ---------------------------------------------------------------------------

struct SCurve {
  double A;
  double Bk;
  double f;
};

SCurve s_curve_constants(double s, double m) {
  const double q = std::exp(-0.5 / s);
  const double mc = std::fma(1.0 - q, m, q) / (1.0 + q);
  const double e = ((q - 1.0) / std::fma(-(1.0 + q), mc, q) - 1.0) / q;
  const double f = std::log(e);
  const double qq = rounded(q * q);
  const double A = std::fma(qq, e, 1.0) / (qq - 1.0) / e;
  return {A, -rounded(A * (e + 1.0)), f};
}

float s_entry(const SCurve& c, double s, double x, bool fused) {
  const double num = fused ? std::fma(c.f, s, -x) : rounded(c.f * s) - x;
  return static_cast<float>(c.A + c.Bk / (std::exp(num / s) + 1.0));
}

double s_position(int i, int lo, int hi) {
  return 1.0 - static_cast<double>(i - lo) / (hi - lo);
}

struct SCase {
  int lo;
  int hi;
  double s;
  double m;
  int entry;  // an entry whose float value the fused step changes
};

// Found by searching narrow curves; the values span the table's range.
const SCase kSCases[] = {
    {13, 224, 0.0136, 0.484, 127}, {36, 219, 0.0282, 0.448, 131}, {8, 231, 0.0290, 0.488, 152},
    {27, 231, 0.0075, 0.007, 126}, {12, 225, 0.0210, 0.138, 142}, {6, 248, 0.0115, 0.891, 171},
    {18, 203, 0.0050, 0.869, 139},
};

TEST(SCurveTable, RoundsTheCentreProductBeforeSubtracting) {
  int discriminating = 0;
  for (const SCase& c : kSCases) {
    SCOPED_TRACE(::testing::Message() << "lo " << c.lo << " hi " << c.hi << " s " << c.s << " m " << c.m);
    const SCurve k = s_curve_constants(c.s, c.m);
    float ref[256] = {};
    for (int i = c.lo; i <= c.hi; ++i) ref[i] = s_entry(k, c.s, s_position(i, c.lo, c.hi), false);

    float S[256];
    for (float& v : S) v = -1.0f;
    _calc_S_func(S, c.lo, c.hi, c.s, c.m);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(bits(S[i]), bits(ref[i])) << "entry " << i << ": " << S[i] << " instead of " << ref[i];
    }
    const double x = s_position(c.entry, c.lo, c.hi);
    if (bits(s_entry(k, c.s, x, true)) != bits(ref[c.entry])) ++discriminating;
  }
  // Each case was chosen for a differing entry. A maths library whose exp or
  // log differs in the last bit may move some of them; one is proof enough.
  EXPECT_GE(discriminating, 1) << "the cases no longer tell a fused step from separate roundings";
}

}  // namespace
