// Tests of cubic resampling (mode 3 of kx::zouResize) and kx::FixCubicResampler:
// the integer weight tables against the Lagrange polynomials in product form
// and the worked phases, the table cache and its release through
// kx_gfree_all, the integer kernels of every kind and channel count against a
// 64-bit reference, the float kernels against a double-precision reference,
// and the worked examples and saturation edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <tuple>
#include <vector>

#include "array_alloc_log.h"
#include "resize_reference.h"
#include "softedge/kx_memory.h"
#include "softedge/kx_resample.h"

namespace {

using array_alloc::g_log;
using namespace resize_ref;
using kx::FixCubicResampler;

const ::testing::Environment* const kReleaseRegistry = ::testing::AddGlobalTestEnvironment(new ReleaseRegistry);

// Lagrange basis on the nodes 0..3 at u in [1, 2), taps -1, 0, +1, +2.
void lagrange(long double u, long double w[4]) {
  w[0] = -(u - 1) * (u - 2) * (u - 3) / 6;
  w[1] = u * (u - 2) * (u - 3) / 2;
  w[2] = -u * (u - 1) * (u - 3) / 2;
  w[3] = u * (u - 1) * (u - 2) / 6;
}

bool cache_is_empty() {
  for (const int* e : FixCubicResampler::_pLookUpTab)
    if (e) return false;
  return true;
}

std::vector<int> phase(const int* tab, int k) { return {tab[4 * k], tab[4 * k + 1], tab[4 * k + 2], tab[4 * k + 3]}; }

// ---------------------------------------------------------------------------
// Weight tables
// ---------------------------------------------------------------------------

TEST(CubicTable, TellingPhasesOfTheTenBitTable) {
  const int* t = FixCubicResampler::GetLookUpTable(10);
  ASSERT_NE(t, nullptr);
  struct {
    int k;
    std::vector<int> w;
  } const cases[] = {{0, {0, 1023, 0, 0}},        {1, {0, 1022, 1, 0}},        {256, {-55, 839, 280, -39}},
                     {412, {-65, 685, 461, -56}}, {512, {-63, 575, 575, -63}}, {768, {-39, 280, 839, -55}},
                     {1023, {0, 1, 1022, 0}}};
  for (const auto& c : cases) EXPECT_EQ(phase(t, c.k), c.w) << "phase " << c.k;
  int most_negative = 0, at = -1;
  for (int k = 0; k < 1024; ++k) {
    int sum = 0, mag = 0;
    for (int w : phase(t, k)) {
      sum += w;
      mag += std::abs(w);
      if (w < most_negative) most_negative = w, at = k;
    }
    EXPECT_GE(sum, 1023) << k;
    EXPECT_LE(sum, 1026) << k;
    EXPECT_LE(mag, 1277) << k;
  }
  EXPECT_EQ(most_negative, -65);
  EXPECT_EQ(at, 412);
}

// trunc(L(u) (n - 1) + 1/2) for every phase, away from exact ties where the
// evaluation order may decide.
TEST(CubicTable, EveryPhaseMatchesTheProductForm) {
  for (int bits : {0, 1, 2, 3, 4, 7, 10, 12}) {
    SCOPED_TRACE(bits);
    int* t = FixCubicResampler::CreateLookUpTable(bits);
    ASSERT_NE(t, nullptr);
    const int n = 1 << bits;
    for (int k = 0; k < n; ++k) {
      long double w[4];
      lagrange(1.0L + static_cast<long double>(k) / n, w);
      for (int tap = 0; tap < 4; ++tap) {
        const long double r = w[tap] * (n - 1) + 0.5L;
        if (std::fabs(r - std::round(r)) < 1e-9L) continue;
        ASSERT_EQ(t[4 * k + tap], static_cast<int>(std::trunc(r))) << "phase " << k << " tap " << tap;
      }
    }
    kx::kx_gfree(t);
  }
}

TEST(CubicTable, SmallTables) {
  struct {
    int bits;
    std::vector<int> all;
  } const cases[] = {
      {0, {0, 0, 0, 0}}, {1, {0, 1, 0, 0, 0, 1, 1, 0}}, {2, {0, 3, 0, 0, 0, 2, 1, 0, 0, 2, 2, 0, 0, 1, 2, 0}}};
  for (const auto& c : cases) {
    int* t = FixCubicResampler::CreateLookUpTable(c.bits);
    EXPECT_EQ(std::vector<int>(t, t + 4 * (1 << c.bits)), c.all) << "bits " << c.bits;
    kx::kx_gfree(t);
  }
}

TEST(CubicTable, BitsOutsideTheCacheGiveNoTable) {
  for (int bits : {-1, 32, 40}) {
    EXPECT_EQ(FixCubicResampler::GetLookUpTable(bits), nullptr);
    EXPECT_EQ(FixCubicResampler::CreateLookUpTable(bits), nullptr);
    FixCubicResampler r;
    r.Init(nullptr, 4, 4, 4, bits);
    EXPECT_EQ(r.tab, nullptr);
    EXPECT_EQ(r.tab_size, 0);
  }
}

class CubicCache : public ::testing::Test {
 protected:
  void SetUp() override {
    kx::kx_gfree_all();
    g_log.reset();
  }
  void TearDown() override {
    g_log.reset();
    kx::kx_gfree_all();
  }
};

TEST_F(CubicCache, BuiltOnceAndEmptiedByFreeAll) {
  ASSERT_TRUE(cache_is_empty());
  const int* a = FixCubicResampler::GetLookUpTable(10);
  EXPECT_EQ(FixCubicResampler::_pLookUpTab[10], a);
  EXPECT_EQ(FixCubicResampler::GetLookUpTable(10), a);
  const int* b = FixCubicResampler::GetLookUpTable(3);
  EXPECT_EQ(FixCubicResampler::_pLookUpTab[3], b);
  const std::vector<int> before(a, a + 4096);

  const int from = g_log.nfreed;
  kx::kx_gfree_all();
  EXPECT_TRUE(cache_is_empty());
  EXPECT_EQ(g_log.times_freed(a, from), 1);
  EXPECT_EQ(g_log.times_freed(b, from), 1);

  const int* again = FixCubicResampler::GetLookUpTable(10);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::vector<int>(again, again + 4096), before);
  kx::kx_gfree_all();
  EXPECT_TRUE(cache_is_empty());
}

TEST_F(CubicCache, FailedBuildLeavesTheEntryNull) {
  // On an empty registry: the table block, the block array, the clean-up
  // function array.
  for (int failing : {1, 2, 3}) {
    SCOPED_TRACE(failing);
    g_log.fail_in = failing;
    EXPECT_THROW(FixCubicResampler::GetLookUpTable(10), std::bad_alloc);
    EXPECT_EQ(FixCubicResampler::_pLookUpTab[10], nullptr);
    g_log.fail_in = 0;
    kx::kx_gfree_all();
  }
  EXPECT_NE(FixCubicResampler::GetLookUpTable(10), nullptr);
}

TEST_F(CubicCache, ShrinkingBothWaysBuildsNoTable) {
  Image src(0, 1, 8, 8);
  fill_random(src, 3, false);
  Image dst(0, 1, 4, 4);
  run_library(src, dst, 3);
  EXPECT_TRUE(cache_is_empty());
  Image wide(0, 1, 16, 4);
  run_library(src, wide, 3);  // shrinks one way only: cubic
  EXPECT_NE(FixCubicResampler::_pLookUpTab[10], nullptr);
}

// Float pixels evaluate the polynomials per pixel: no integer table is built
// and the registry stays empty.
TEST_F(CubicCache, FloatCubicBuildsNoTable) {
  Image src(5, 2, 8, 8);
  fill_random(src, 9, false);
  Image dst(5, 2, 19, 13);
  const long news = g_log.news;
  run_library(src, dst, 3);
  EXPECT_TRUE(cache_is_empty());
  // Only the two coordinate maps were allocated.
  EXPECT_EQ(g_log.news, news + 2);
}

TEST_F(CubicCache, ResizeAfterFreeAllGivesTheSameResult) {
  Image src(3, 3, 9, 8);
  fill_random(src, 5, false);
  Image first(3, 3, 20, 17);
  run_library(src, first, 3);
  kx::kx_gfree_all();
  EXPECT_TRUE(cache_is_empty());
  Image second(3, 3, 20, 17);
  run_library(src, second, 3);
  EXPECT_NE(FixCubicResampler::_pLookUpTab[10], nullptr);
  EXPECT_EQ(first.buf, second.buf);
}

TEST(FixCubicResamplerRecord, InitKeepsAnAttachedTable) {
  FixCubicResampler r;
  EXPECT_EQ(r.tab, nullptr);
  EXPECT_EQ(r.tab_size, 0);
  const unsigned char buf[16] = {};
  r.Init(buf, 4, 3, 8, 4);
  EXPECT_EQ(r.src, buf);
  EXPECT_EQ(r.width, 4);
  EXPECT_EQ(r.height, 3);
  EXPECT_EQ(r.step, 8);
  EXPECT_EQ(r.tab, FixCubicResampler::GetLookUpTable(4));
  EXPECT_EQ(r.tab_size, 16);
  r.Init(buf + 1, 2, 2, 4, 6);
  EXPECT_EQ(r.src, buf + 1);
  EXPECT_EQ(r.tab, FixCubicResampler::GetLookUpTable(4));
  EXPECT_EQ(r.tab_size, 16);
  const int own[4] = {1, 2, 3, 4};
  r.set_tab(own, 1);
  EXPECT_EQ(r.tab, own);
  EXPECT_EQ(r.tab_size, 1);
}

// ---------------------------------------------------------------------------
// Kernels against the reference
// ---------------------------------------------------------------------------

int64_t clamp_to_kind(int kind, int64_t v) {
  switch (kind) {
    case 0:
    case 1:
      return std::clamp<int64_t>(v, 0, 255);
    case 2:
      return std::clamp<int64_t>(v, -32768, 32767);
    case 3:
      return std::clamp<int64_t>(v, 0, 65535);
    default:
      return v;
  }
}

// Integer kinds: 4 x 4 window with the 1024-phase table (checked above),
// 64-bit sums truncated toward zero after each pass; the source pixel at the
// integer parts where the window does not fit.
void cubic_int_rule(const Image& s, Image& d, const SampleAt& at) {
  const int* tab = FixCubicResampler::GetLookUpTable(10);
  const int x = static_cast<int>(std::floor(at.ex / 1024.0)), y = static_cast<int>(std::floor(at.ey / 1024.0));
  const int px = at.ex - 1024 * x, py = at.ey - 1024 * y;
  const int xi = x - 1, yi = y - 1;
  if (xi >= 0 && xi < s.width - 3 && yi >= 0 && yi < s.height - 3) {
    for (int k = 0; k < s.channels; ++k) {
      int64_t v = 0;
      for (int r = 0; r < 4; ++r) {
        int64_t h = 0;
        for (int t = 0; t < 4; ++t) h += tab[4 * px + t] * s.geti(xi + t, yi + r, k);
        v += tab[4 * py + r] * tdiv1024(h);
      }
      d.seti(at.j, at.i, k, clamp_to_kind(s.kind, tdiv1024(v)));
    }
  } else if (x >= 0 && x < s.width && y >= 0 && y < s.height) {
    d.copy_pixel_from(s, x, y, at.j, at.i);
  }
}

// Float: the polynomials in product form at the distance from the first tap,
// plain double sums, saturated to the finite float range.
void cubic_float_rule(const Image& s, Image& d, const SampleAt& at) {
  const int x = static_cast<int>(at.fxm), y = static_cast<int>(at.fym);
  const int xi = x - 1, yi = y - 1;
  if (xi >= 0 && xi < s.width - 3 && yi >= 0 && yi < s.height - 3) {
    long double wx[4], wy[4];
    lagrange(at.fxm - xi, wx);
    lagrange(at.fym - yi, wy);
    for (int k = 0; k < s.channels; ++k) {
      long double v = 0;
      for (int r = 0; r < 4; ++r) {
        long double h = 0;
        for (int t = 0; t < 4; ++t) h += wx[t] * s.getf(xi + t, yi + r, k);
        v += wy[r] * h;
      }
      d.setf(at.j, at.i, k, static_cast<float>(std::clamp<long double>(v, -FLT_MAX, FLT_MAX)));
    }
  } else if (x >= 0 && x < s.width && y >= 0 && y < s.height) {
    d.copy_pixel_from(s, x, y, at.j, at.i);
  }
}

class CubicKindsAndChannels : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(CubicKindsAndChannels, MatchesReference) {
  const int kind = std::get<0>(GetParam()), channels = std::get<1>(GetParam());
  if (kind == 5)
    check_sweep(kind, channels, 3, cubic_float_rule, false, 1e-6);
  else
    check_sweep(kind, channels, 3, cubic_int_rule, false);
}

INSTANTIATE_TEST_SUITE_P(All, CubicKindsAndChannels, ::testing::Combine(::testing::Range(0, 6), ::testing::Range(1, 5)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return "kind" + std::to_string(std::get<0>(info.param)) + "_c" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The 8-bit kinds have vector kernels, the others keep the plain rule; every
// target against the reference.
TEST(CubicVectorPaths, MatchesReferenceOnEveryTarget) {
  check_vector_paths({0, 1, 2, 3, 4}, 3, cubic_int_rule, false);
}

// A cached table whose weights do not fit 16 bits is still used as it is
// (through the plain rule).
TEST(CubicVectorPaths, WideWeightsInTheCachedTable) {
  int* tab = FixCubicResampler::_pLookUpTab[10];
  if (!tab) tab = const_cast<int*>(FixCubicResampler::GetLookUpTable(10));
  const int saved = tab[4 * 300 + 1];
  tab[4 * 300 + 1] = 70000;
  for_each_simd_target([&] {
    for (int channels : {1, 3}) {
      Image src(0, channels, 64, 40);
      fill_random(src, 7, false);
      Image got(0, channels, 96, 61, 0x5A), want = got;
      reference_resize(src, want, cubic_int_rule);
      run_library(src, got, 3);
      EXPECT_TRUE(same_bytes(got, want)) << channels << " channels";
    }
  });
  tab[4 * 300 + 1] = saved;
}

// ---------------------------------------------------------------------------
// Worked examples and edges
// ---------------------------------------------------------------------------

Image resized(const Image& src, int dw, int dh) {
  Image dst(src.kind, src.channels, dw, dh, 0x5A);
  run_library(src, dst, 3);
  return dst;
}

Image flat(int kind, int w, int h, double v) {
  return from_rows(kind, std::vector<std::vector<double>>(h, std::vector<double>(w, v)));
}

TEST(CubicExamples, FlatAreaAtPhaseZeroAndHalf) {
  // 8 -> 15: map entries are multiples of 512; destination 2 falls on source
  // pixel 1 (phase 0), destination 3 half-way (phase 512).
  struct {
    int v, at_phase0;
  } const cases[] = {{255, 253}, {100, 98}, {1, 0}};
  for (const auto& c : cases) {
    const Image d = resized(flat(0, 8, 8, c.v), 15, 15);
    EXPECT_EQ(d.geti(2, 2, 0), c.at_phase0) << c.v;
    EXPECT_EQ(d.geti(3, 3, 0), c.v) << c.v;
  }
}

TEST(CubicExamples, FourByFourRampToSevenBySeven) {
  const std::vector<double> ramp = {0, 100, 200, 255};
  const Image d = resized(from_rows(0, {ramp, ramp, ramp, ramp}), 7, 7);
  const std::vector<int> copied = {0, 0, 100, 100, 200, 200, 255};
  const std::vector<std::vector<int>> want = {
      copied, copied, {0, 0, 98, 151, 200, 200, 255}, {0, 0, 99, 152, 200, 200, 255}, copied, copied, copied};
  EXPECT_EQ(rows_u8(d), want);
}

TEST(CubicExamples, EightToTwentyNineWritesEveryPixel) {
  Image src(4, 1, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.seti(x, y, 0, 100 * x + 7 * y * y + (x * y) % 5);
  const Image d = resized(src, 29, 29);
  const std::vector<int> map = int_map(8, 29);
  for (int i = 0; i < 29; ++i)
    for (int j = 0; j < 29; ++j) {
      const int x = map[j] >> 10, y = map[i] >> 10;
      const bool copy = x == 0 || x >= 6 || y == 0 || y >= 6;
      EXPECT_NE(d.geti(j, i, 0), 0x5A5A5A5A) << j << "," << i;
      if (copy) {
        EXPECT_EQ(d.geti(j, i, 0), src.geti(x, y, 0)) << j << "," << i;
      }
    }
}

TEST(CubicExamples, SmallSourcesAreOnlyCopied) {
  const uint32_t nan_bits = 0x7fa00001u;
  float nan;
  std::memcpy(&nan, &nan_bits, 4);
  for (int n : {2, 3}) {
    for (int kind : {0, 2, 5}) {
      Image src(kind, 2, n, n);
      fill_random(src, 70 + n, false);
      if (kind == 5) src.setf(1, 1, 1, nan);
      Image want(kind, 2, 11, 9, 0x5A);
      reference_resize(src, want, [](const Image& s, Image& d, const SampleAt& at) {
        const int x = s.kind == 5 ? static_cast<int>(at.fxm) : at.ex >> 10;
        const int y = s.kind == 5 ? static_cast<int>(at.fym) : at.ey >> 10;
        d.copy_pixel_from(s, x, y, at.j, at.i);
      });
      EXPECT_TRUE(same_bytes(resized(src, 11, 9), want)) << n << "x" << n << " kind " << kind;
    }
  }
}

TEST(CubicExamples, FloatZerosAndNegatives) {
  const Image z = resized(flat(5, 9, 7, 0.0), 17, 15);
  const Image neg = resized(flat(5, 9, 7, -5.0), 17, 15);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 17; ++x) {
      EXPECT_EQ(z.getf(x, y, 0), 0.0);
      EXPECT_NEAR(neg.getf(x, y, 0), -5.0, 1e-5);
    }
}

// A step from the lowest to the highest value of each kind: the undershoot
// before the step and the overshoot after it saturate, except for int.
TEST(CubicExamples, OvershootSaturatesByKind) {
  struct {
    int kind;
    double lo, hi;
  } const cases[] = {{0, 0, 255}, {1, 0, 255}, {2, -32768, 32767}, {3, 0, 65535}, {4, -1000000, 1000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::vector<double> row = {c.lo, c.lo, c.lo, c.lo, c.hi, c.hi, c.hi, c.hi};
    const Image d = resized(from_rows(c.kind, std::vector<std::vector<double>>(8, row)), 15, 8);
    // Destination 5 is half-way between source 2 and 3, destination 9
    // half-way between 4 and 5.
    if (c.kind == 4) {
      EXPECT_LT(d.geti(5, 3, 0), -1000000);
      EXPECT_GT(d.geti(9, 3, 0), 1000000);
    } else {
      EXPECT_EQ(d.geti(5, 3, 0), c.lo);
      EXPECT_EQ(d.geti(9, 3, 0), c.hi);
    }
  }
}

// Beyond +-2^20 the int kind's 32-bit sums wrap modulo 2^32 without a fault:
// 1023 x 2^30 wraps to -2^30, so a flat 2^30 at phase 0 comes out as
// tdiv(1023 x tdiv(-2^30, 1024), 1024) = -1047552.
TEST(CubicExamples, OutOfRangeIntWraps) { EXPECT_EQ(resized(flat(4, 8, 8, 1 << 30), 15, 15).geti(2, 2, 0), -1047552); }

TEST(CubicExamples, FloatSaturatesToTheFiniteRangeAndKeepsNaN) {
  const double m = FLT_MAX;
  for (double sign : {1.0, -1.0}) {
    const std::vector<double> row = {0, sign * m, sign * m, 0};
    const Image d = resized(from_rows(5, {row, row, row, row}), 7, 7);
    // 1.125 FLT_MAX in double at the centre.
    EXPECT_EQ(d.getf(3, 3, 0), sign * m);
  }
  Image src = flat(5, 4, 4, 1.0);
  src.setf(2, 2, 0, std::nanf(""));
  EXPECT_TRUE(std::isnan(resized(src, 7, 7).getf(3, 3, 0)));
}

}  // namespace
