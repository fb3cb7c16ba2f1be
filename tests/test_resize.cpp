// Tests of kx::zouResize in nearest-neighbour and bilinear modes: every kind
// (0-5) and channel count (1-4) against a plain per-pixel reference over a
// sweep of sizes, the worked examples, the arguments that write nothing, and
// the fixed-point corner cases of the coordinate maps.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <tuple>
#include <vector>

#include "resize_reference.h"
#include "softedge/kx_resample.h"

namespace {

using namespace resize_ref;

// Checks resized images against ones built from a sampling rule, and single pixels against values
// worked out by hand. A rule such as bilinear_rule fills one destination pixel from a mapped
// source position; check_sweep and reference_resize take the rule as an argument, while the worked
// examples get their images from resized. The last tests call kx::zouResize directly and compare
// the whole destination with a copy taken before. The environment is registered while namespace
// variables are initialized, before any test runs, and GoogleTest then owns it, so it must not be
// deleted here.
const ::testing::Environment* const kReleaseRegistry = ::testing::AddGlobalTestEnvironment(new ReleaseRegistry);

// Bilinear reference: integer kinds in 64-bit arithmetic on 10-bit fractions,
// float with the differences in single precision and fused steps in double;
// no interpolation on the last source column or row.
void bilinear_rule(const Image& s, Image& d, const SampleAt& at) {
  int x, y;
  double fxd = 0, fyd = 0;
  int64_t fx = 0, fy = 0;
  if (s.kind == 5) {
    // The cast truncates, which equals the floor for positions from 0 up, so the fractions then
    // lie in [0, 1).
    x = static_cast<int>(at.fxm);
    y = static_cast<int>(at.fym);
    fxd = at.fxm - x;
    fyd = at.fym - y;
  } else {
    // ex and ey carry 10 fraction bits: 1536 splits into x = 1 and fx = 512. Unlike a cast, floor
    // sends a position of -1 to column -1 and keeps fx within 0..1023.
    x = static_cast<int>(std::floor(at.ex / 1024.0));
    y = static_cast<int>(std::floor(at.ey / 1024.0));
    fx = at.ex - 1024 * static_cast<int64_t>(x);
    fy = at.ey - 1024 * static_cast<int64_t>(y);
  }
  // A position outside the source writes nothing, so the pixel keeps the bytes the destination
  // already had.
  if (x < 0 || x >= s.width || y < 0 || y >= s.height) return;
  // The right or lower neighbour does not exist here, so x + 1 or y + 1 would read outside the
  // image. The copy drops the fraction of the other axis too: on the last row with fx = 512 the
  // result is column x, not a blend.
  if (x == s.width - 1 || y == s.height - 1) {
    d.copy_pixel_from(s, x, y, at.j, at.i);
    return;
  }
  for (int k = 0; k < s.channels; ++k) {
    if (s.kind == 5) {
      // The casts make the differences below round to single precision before they are widened;
      // subtracting doubles could give other low bits.
      const float p00 = static_cast<float>(s.getf(x, y, k)), p01 = static_cast<float>(s.getf(x + 1, y, k));
      const float p10 = static_cast<float>(s.getf(x, y + 1, k)), p11 = static_cast<float>(s.getf(x + 1, y + 1, k));
      // fma rounds once, after the addition, so a separate multiply and add could differ in the
      // last bit. The value is narrowed to float only after the vertical step.
      const double top = std::fma(fxd, static_cast<double>(p01 - p00), p00);
      const double bot = std::fma(fxd, static_cast<double>(p11 - p10), p10);
      d.setf(at.j, at.i, k, static_cast<float>(std::fma(fyd, bot - top, top)));
    } else {
      // 64 bits are needed for int sources, where 1024 * p00 alone can pass the 32-bit range.
      const int64_t p00 = s.geti(x, y, k), p01 = s.geti(x + 1, y, k);
      const int64_t p10 = s.geti(x, y + 1, k), p11 = s.geti(x + 1, y + 1, k);
      // top and bot are scaled by 1024 and fy * (bot - top) by 1024 twice, so the inner division
      // returns to the scale of top and the outer one gives the pixel. Corners 0, 255, 255, 0 with
      // fx = fy = 512 make both 130560, and 130560 / 1024 gives 127.
      const int64_t top = fx * (p01 - p00) + 1024 * p00;
      const int64_t bot = fx * (p11 - p10) + 1024 * p10;
      d.seti(at.j, at.i, k, tdiv1024(top + tdiv1024(fy * (bot - top))));
    }
  }
}

void nothing_rule(const Image&, Image&, const SampleAt&) {}

// ---------------------------------------------------------------------------
// Every kind and channel count against the reference
// ---------------------------------------------------------------------------

class KindsAndChannels : public ::testing::TestWithParam<std::tuple<int, int>> {};

// GetParam() is the pair (kind, channels) built by Combine below; the mode is passed next to the
// rule that should describe it.
TEST_P(KindsAndChannels, NearestMatchesReference) {
  check_sweep(std::get<0>(GetParam()), std::get<1>(GetParam()), 1, nearest_rule, false);
}

TEST_P(KindsAndChannels, BilinearMatchesReference) {
  check_sweep(std::get<0>(GetParam()), std::get<1>(GetParam()), 2, bilinear_rule, true);
}

// Another mode writes nothing unless the destination shrinks in both
// directions, which is always nearest.
TEST_P(KindsAndChannels, OtherModesOnlyShrinkByNearest) {
  // Mode 3 is not in this list: the failure test at the end groups it with 1 and 2.
  for (int mode : {0, 4, -1}) {
    SCOPED_TRACE(mode);
    check_sweep(std::get<0>(GetParam()), std::get<1>(GetParam()), mode, nothing_rule, false);
  }
}

// Range excludes its end, so kinds 0 to 5 and 1 to 4 channels give 6 x 4 = 24 instances of each
// test above.
INSTANTIATE_TEST_SUITE_P(All, KindsAndChannels, ::testing::Combine(::testing::Range(0, 6), ::testing::Range(1, 5)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           // Gives names such as kind5_c4; GoogleTest needs them unique within the
                           // suite.
                           return "kind" + std::to_string(std::get<0>(info.param)) + "_c" +
                                  std::to_string(std::get<1>(info.param));
                         });

// ---------------------------------------------------------------------------
// The row kernels of every vector target against the reference
// ---------------------------------------------------------------------------

// Nearest gathers the bytes of whole pixels for every kind; bilinear has
// vector kernels for the 8-bit kinds and the plain rule for the others.
TEST(ResizeVectorPaths, NearestMatchesReferenceOnEveryTarget) {
  check_vector_paths({0, 1, 2, 3, 4, 5}, 1, nearest_rule, false);
}

TEST(ResizeVectorPaths, BilinearMatchesReferenceOnEveryTarget) {
  check_vector_paths({0, 1, 2, 3, 4, 5}, 2, bilinear_rule, true);
}

// Every pair of fractions on a few 2 x 2 sources (2 -> 1025 maps give
// fractions 0 to 1023). On rows (5, 6) and (5, 4), fx = 1 and fy = 1023 the
// row step fy (bot - top) = -2046 must truncate toward zero: rounding it down
// gives 4 instead of 5.
TEST(ResizeVectorPaths, BilinearOverEveryPairOfFractions) {
  std::vector<Image> sources = {from_rows(0, {{5, 6}, {5, 4}}), from_rows(0, {{0, 255}, {255, 0}})};
  for (unsigned seed = 1; seed <= 3; ++seed) {
    Image im(0, 3, 2, 2);
    fill_random(im, seed, false);
    sources.push_back(im);
  }
  for_each_simd_target([&] {
    for (const Image& src : sources) {
      Image got(0, src.channels, 1025, 1025, 0x5A), want = got;
      reference_resize(src, want, bilinear_rule);
      run_library(src, got, 2);
      EXPECT_TRUE(same_bytes(got, want)) << src.channels << " channels";
    }
  });
  Image d(0, 1, 1025, 1025);
  run_library(sources[0], d, 2);
  EXPECT_EQ(d.geti(1, 1023, 0), 5);
}

// ---------------------------------------------------------------------------
// Worked examples
// ---------------------------------------------------------------------------

Image resized(const Image& src, int dw, int dh, int mode) {
  // The reference image in the shrink test is built with the same 0x5A, because whole buffers are
  // compared there.
  Image dst(src.kind, src.channels, dw, dh, 0x5A);
  run_library(src, dst, mode);
  return dst;
}

// Reads channel 0 only, as rows[y][x], so the result compares directly with a nested list written
// row by row.
std::vector<std::vector<double>> rows_f(const Image& im) {
  std::vector<std::vector<double>> rows(im.height, std::vector<double>(im.width));
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) rows[y][x] = im.getf(x, y, 0);
  return rows;
}

TEST(ResizeExamples, BilinearCentreTruncatesAndEdgesCopy) {
  const Image src = from_rows(0, {{0, 255}, {255, 0}});
  // Both maps are 0, 512, 1024. Position 512 gives 127.5, cut to 127, while 1024 is the last
  // source column or row and is copied: row 2, column 1 is the 255 of source column 0, not a
  // blend.
  const std::vector<std::vector<int>> want = {{0, 127, 255}, {127, 127, 255}, {255, 255, 0}};
  EXPECT_EQ(rows_u8(resized(src, 3, 3, 2)), want);
  const Image fsrc = from_rows(5, {{0, 1}, {1, 0}});
  const std::vector<std::vector<double>> fwant = {{0, 0.5, 1}, {0.5, 0.5, 1}, {1, 1, 0}};
  EXPECT_EQ(rows_f(resized(fsrc, 3, 3, 2)), fwant);
}

TEST(ResizeExamples, NearestRoundsHalvesUp) {
  // 2 -> 3 columns: maps (0, 512, 1024) and (0, 0.5, 1.0) sample 0, 1, 1.
  EXPECT_EQ(rows_u8(resized(from_rows(0, {{10, 20}}), 3, 1, 1)), (std::vector<std::vector<int>>{{10, 20, 20}}));
  EXPECT_EQ(rows_f(resized(from_rows(5, {{10, 20}}), 3, 1, 1)), (std::vector<std::vector<double>>{{10, 20, 20}}));
}

TEST(ResizeExamples, ShrinkingBothWaysIsNearestWhateverTheMode) {
  Image src(0, 1, 4, 4);
  fill_random(src, 11, false);
  const Image nearest = resized(src, 2, 2, 1);
  // Maps (0, 3072): source columns and rows 0 and 3.
  EXPECT_EQ(rows_u8(nearest), (std::vector<std::vector<int>>{{int(src.geti(0, 0, 0)), int(src.geti(3, 0, 0))},
                                                             {int(src.geti(0, 3, 0)), int(src.geti(3, 3, 0))}}));
  // Mode 0 writes nothing when enlarging, as the ModeZero case shows, yet here it must give the
  // nearest image: the size decides before the mode does.
  for (int mode : {0, 2, 3, 9}) EXPECT_EQ(resized(src, 2, 2, mode).buf, nearest.buf) << "mode " << mode;
  // Shrinking one way keeps the mode: 4 x 4 -> 2 x 8 is bilinear.
  Image want(0, 1, 2, 8, 0x5A);
  // Destination column 1 maps to source column 3, the last, and is copied; column 0 is blended
  // between rows.
  reference_resize(src, want, bilinear_rule);
  EXPECT_EQ(resized(src, 2, 8, 2).buf, want.buf);
  // Guards the check above: if both modes gave the same bytes, it could not tell which one ran.
  EXPECT_NE(resized(src, 2, 8, 1).buf, want.buf);
}

TEST(ResizeExamples, OneColumnDestinationAndOneColumnSource) {
  const Image src = from_rows(0, {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}});
  // The height stays 2 while the width shrinks from 5 to 1; the single column samples source
  // column 0.
  for (int mode : {1, 2}) {
    EXPECT_EQ(rows_u8(resized(src, 1, 2, mode)), (std::vector<std::vector<int>>{{1}, {6}}));
  }
  // A one-column source: bilinear copies column 0 at the integer row.
  const Image col = from_rows(0, {{40}, {80}, {120}});
  // The row map is 0, 512, 1024, 1536, 2048 with integer parts 0, 0, 1, 1, 2, hence 40, 40, 80,
  // 80, 120 without blending.
  EXPECT_EQ(rows_u8(resized(col, 4, 5, 2)),
            (std::vector<std::vector<int>>{
                {40, 40, 40, 40}, {40, 40, 40, 40}, {80, 80, 80, 80}, {80, 80, 80, 80}, {120, 120, 120, 120}}));
}

TEST(ResizeExamples, TwoToFiftyColumnsEndsShortOfTheLastColumn) {
  // Had the map reached 1024, the last pixel would be a copy of column 1, which is 200 on both
  // rows.
  EXPECT_EQ(int_map(2, 50).back(), 1023);
  EXPECT_EQ(double_map(2, 50).back(), 0.9999999999999999);
  const Image src = from_rows(0, {{0, 200}, {0, 200}});
  const Image dst = resized(src, 50, 2, 2);
  // 1023/1024 of the way: 1023 x 200 / 1024 truncates to 199 on row 0; the
  // last row is a copy at the integer part, column 0.
  EXPECT_EQ(dst.geti(49, 0, 0), 199);
  EXPECT_EQ(dst.geti(49, 1, 0), 0);
  const Image fdst = resized(from_rows(5, {{0, 200}, {0, 200}}), 50, 2, 2);
  // 0.9999999999999999 x 200 rounds to 200 in float.
  EXPECT_EQ(fdst.getf(49, 0, 0), 200.0);
  EXPECT_EQ(fdst.getf(49, 1, 0), 0.0);
}

TEST(ResizeExamples, KindOneMatchesKindZero) {
  for (int ch = 1; ch <= 4; ++ch)
    for (int mode : {1, 2, 3}) {
      Image a(0, ch, 9, 7);
      fill_random(a, 40 + ch, false);
      Image b = a;
      // Only the kind changes, so both runs start from the same bytes and the raw results can be
      // compared. Growing 9 x 7 to 13 x 10 lets the mode decide.
      b.kind = 1;
      EXPECT_EQ(resized(a, 13, 10, mode).buf, resized(b, 13, 10, mode).buf) << ch << " channels, mode " << mode;
    }
}

TEST(ResizeExamples, SignedShortKeepsNegativesAndTruncatesTowardZero) {
  // The centre is the mean of the four corners: top is -2048000, bot is -3072000, halfway is
  // -2560000, and dividing by 1024 gives -2500.
  EXPECT_EQ(resized(from_rows(2, {{-1000, -3000}, {-2000, -4000}}), 3, 3, 2).geti(1, 1, 0), -2500);
  // v = -768 / 1024 truncates to 0, not -1.
  EXPECT_EQ(resized(from_rows(2, {{0, -1}, {-1, -1}}), 3, 3, 2).geti(1, 1, 0), 0);
  EXPECT_EQ(resized(from_rows(2, {{-7, 9}, {3, -32768}}), 3, 3, 1).geti(2, 2, 0), -32768);
}

TEST(ResizeExamples, FloatKeepsNegativesAndNaNBits) {
  // A quiet NaN with a payload in its low bits; a signalling one could be altered by a mere float
  // conversion.
  const uint32_t nan_bits = 0x7fc01234u;
  float nan;
  std::memcpy(&nan, &nan_bits, 4);
  Image src = from_rows(5, {{-1.5, -0.25}, {-2.5, 0}});
  src.setf(1, 1, 0, nan);
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    const Image d = resized(src, 3, 3, mode);
    // Column 2 and row 2 are copies in both modes; a copy keeps the payload.
    EXPECT_EQ(d.getf(2, 0, 0), -0.25);
    EXPECT_EQ(d.getf(0, 2, 0), -2.5);
    uint32_t bits;
    std::memcpy(&bits, d.elem_ptr(2, 2, 0), 4);
    EXPECT_EQ(bits, nan_bits);
    // Nearest rounds (0.5, 0.5) up to the NaN pixel, and bilinear blends it in, so both modes end
    // in NaN.
    EXPECT_TRUE(std::isnan(d.getf(1, 1, 0)));
  }
  // Checked for nearest only: under the bilinear rule a NaN corner spreads even at weight 0, since
  // 0 x NaN is NaN.
  EXPECT_EQ(resized(src, 3, 3, 1).getf(0, 0, 0), -1.5);
}

// The 32-bit bilinear intermediates wrap modulo 2^32 where the source is out
// of the exact range: 512 x 2^30 wraps to 0 here. No fault, no trap.
TEST(ResizeExamples, OutOfRangeIntBilinearWraps) {
  // Exact arithmetic, as in bilinear_rule, would give 2^29 for the middle column, so the expected
  // values are written by hand. Column 2 is a plain copy and keeps 2^30.
  const Image src = from_rows(4, {{0, 1 << 30}, {0, 1 << 30}});
  const Image d = resized(src, 3, 3, 2);
  EXPECT_EQ(d.geti(1, 0, 0), 0);
  EXPECT_EQ(d.geti(2, 0, 0), 1 << 30);
}

TEST(ResamplerRecord, InitStoresTheSourceAndIgnoresBits) {
  // Four bytes are far fewer than 5 rows of step 12, so the test relies on Init storing the
  // pointer without reading pixels.
  const unsigned char buf[4] = {};
  kx::Resampler r;
  r.Init(buf, 7, 5, 12, 3);
  EXPECT_EQ(r.src, buf);
  EXPECT_EQ(r.width, 7);
  EXPECT_EQ(r.height, 5);
  EXPECT_EQ(r.step, 12);
}

// ---------------------------------------------------------------------------
// Arguments that write nothing
// ---------------------------------------------------------------------------

struct NoWriteCase {
  const char* name;
  // Going by the case names, the hex digits of type are channels, bytes per element and kind:
  // 0x125 is one channel, two bytes, kind 5.
  int type, sw, sh, dw, dh, mode;
  bool null_src, null_dst;
};

class WritesNothing : public ::testing::TestWithParam<NoWriteCase> {};

TEST_P(WritesNothing, DestinationUnchanged) {
  const NoWriteCase& c = GetParam();
  std::vector<unsigned char> src(4096, 7);
  std::vector<unsigned char> dst(4096, 0x5A);
  const std::vector<unsigned char> before = dst;
  // Starting 64 bytes in leaves a margin, so a write just before the first row would show as well.
  kx::zouResize(c.null_src ? nullptr : src.data() + 64, c.sw, c.sh, 64, c.type, c.null_dst ? nullptr : dst.data() + 64,
                c.dw, c.dh, 64, c.mode);
  EXPECT_EQ(dst, before);
}

// ModeFour goes 4 x 4 -> 6 x 3, shrinking in height only, so the nearest rule for shrinking both
// ways does not apply.
INSTANTIATE_TEST_SUITE_P(Cases, WritesNothing,
                         ::testing::Values(NoWriteCase{"NullSource", 0x111, 4, 4, 6, 6, 1, true, false},
                                           NoWriteCase{"NullDestination", 0x111, 4, 4, 6, 6, 2, false, true},
                                           NoWriteCase{"ModeZero", 0x311, 4, 4, 6, 6, 0, false, false},
                                           NoWriteCase{"ModeFour", 0x145, 4, 4, 6, 3, 4, false, false},
                                           NoWriteCase{"KindSix", 0x116, 4, 4, 6, 6, 1, false, false},
                                           NoWriteCase{"KindFifteen", 0x11f, 4, 4, 6, 6, 1, false, false},
                                           NoWriteCase{"FloatKindWithTwoBytes", 0x125, 4, 4, 6, 6, 1, false, false},
                                           NoWriteCase{"NoChannels", 0x011, 4, 4, 6, 6, 1, false, false},
                                           NoWriteCase{"FiveChannels", 0x511, 4, 4, 6, 6, 2, false, false},
                                           NoWriteCase{"ZeroWidthDestination", 0x111, 4, 4, 0, 6, 2, false, false},
                                           NoWriteCase{"ZeroHeightDestination", 0x145, 4, 4, 6, 0, 1, false, false},
                                           NoWriteCase{"ZeroWidthSource", 0x111, 0, 4, 6, 6, 1, false, false},
                                           NoWriteCase{"NegativeWidthSource", 0x111, -1, 4, 6, 6, 2, false, false},
                                           NoWriteCase{"ZeroHeightFloatSource", 0x145, 4, 0, 6, 6, 2, false, false},
                                           NoWriteCase{"ZeroSizeSourceCubic", 0x111, 0, 0, 6, 6, 3, false, false}),
                         [](const ::testing::TestParamInfo<NoWriteCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ResizeFailures, NegativeDestinationSizeThrowsBeforeWriting) {
  std::vector<unsigned char> src(256, 7), dst(256, 0x5A);
  const std::vector<unsigned char> before = dst;
  for (int type : {0x111, 0x145})
    for (int mode : {1, 2, 3}) {
      EXPECT_THROW(kx::zouResize(src.data(), 4, 4, 16, type, dst.data(), -1, 4, 16, mode), std::bad_alloc);
      EXPECT_THROW(kx::zouResize(src.data(), 4, 4, 16, type, dst.data(), 4, -3, 16, mode), std::bad_alloc);
    }
  // One comparison after all 12 calls is enough, since a write by any of them would remain in dst.
  EXPECT_EQ(dst, before);
}

}  // namespace
