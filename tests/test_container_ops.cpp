// Tests of the container operations on kx::QMBImage: destination sizing and
// the arguments each one hands to its raw-buffer operation, checked against
// plain references on small random images and against the raw calls, plus
// the worked examples (flags, modes, weights, scales, empty sources).

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "softedge/kx_container_ops.h"
#include "softedge/kx_image.h"
#include "softedge/kx_pixel_ops.h"
#include "softedge/kx_resample.h"

namespace {

using kx::QMBImage;

// A type code keeps the channel count above the low byte and the depth in the low byte, so 0x323
// is three channels of two bytes, 6 bytes a pixel.
int pixel_bytes(const QMBImage& img) { return kx::kx_type_pixel_bytes(img.type); }
// Bytes of actual pixels in a row. This can be less than img.step, and the difference is the
// padding that several tests check separately.
int row_bytes(const QMBImage& img) { return img.width * pixel_bytes(img); }

// The row offset uses step, not row_bytes, so images with different padding are addressed alike.
// There is no bounds check, and callers go through memcpy, memcmp or single bytes because the
// pointer carries no element type.
unsigned char* px(QMBImage& img, int x, int y) {
  return static_cast<unsigned char*>(img.data) + static_cast<long>(y) * img.step + x * pixel_bytes(img);
}
const unsigned char* px(const QMBImage& img, int x, int y) {
  return static_cast<const unsigned char*>(img.data) + static_cast<long>(y) * img.step + x * pixel_bytes(img);
}

// An owned image with random bytes in every row and in the row padding.
QMBImage random_image(int width, int height, int type, unsigned seed, int align = 8) {
  QMBImage img(width, height, type, align);
  std::mt19937 rng(seed);
  unsigned char* p = static_cast<unsigned char*>(img.data);
  // Running over step * height fills the padding too, so a stray write there shows up in a
  // block_of comparison. Padding also consumes generator values, so the same seed gives different
  // pixels once the step differs.
  for (long i = 0; i < static_cast<long>(img.step) * height; ++i) p[i] = static_cast<unsigned char>(rng());
  return img;
}

// The bytes of the pixel rows (padding excluded).
std::vector<unsigned char> rows_of(const QMBImage& img) {
  std::vector<unsigned char> v;
  // Dropping the padding lets two images be compared even when their steps differ, as they may
  // between a destination sized by the operation and a hand-built reference.
  for (int y = 0; y < img.height; ++y) v.insert(v.end(), px(img, 0, y), px(img, 0, y) + row_bytes(img));
  return v;
}

// Raw copy of step * height bytes. Two blocks are comparable only when the steps match, so the
// tests use it for before and after views of one image, or for a reference derived from that
// image.
std::vector<unsigned char> block_of(const QMBImage& img) {
  const unsigned char* p = static_cast<const unsigned char*>(img.data);
  return std::vector<unsigned char>(p, p + static_cast<long>(img.step) * img.height);
}

// ---------------------------------------------------------------------------
// zoCopy
// ---------------------------------------------------------------------------

struct CopyCase {
  // Bit 0 of flags turns the rows upside down. Bit 1 exchanges channels 0 and 2.
  int type, flags;
};

class ZoCopyTest : public ::testing::TestWithParam<CopyCase> {};

// The reference starts as the old bytes of dst and only its pixel rows are overwritten. The final
// comparison therefore fails if the copy touches row padding as well as if a pixel is wrong.
TEST_P(ZoCopyTest, FlipsAndSwapsAsTheFlagsSay) {
  const CopyCase c = GetParam();
  const QMBImage src = random_image(5, 4, c.type, 1, 16);
  QMBImage dst = random_image(5, 4, c.type, 2, 8);
  // Expected block of dst, padding included.
  std::vector<unsigned char> want = block_of(dst);
  const int pb = pixel_bytes(src), e = kx::kx_type_channel_bytes(src.type), ch = kx::kx_type_channels(src.type);
  for (int y = 0; y < 4; ++y) {
    unsigned char* row = want.data() + y * dst.step;
    // With bit 0 set, row 0 of the result comes from source row 3, row 1 from row 2, and so on.
    std::memcpy(row, px(src, 0, (c.flags & 1) ? 3 - y : y), 5 * pb);
    // The exchange moves whole channels of e bytes: for 0x445, bytes 0 to 3 trade places with
    // bytes 8 to 11. With fewer than three channels there is no channel 2, so the bit has no
    // effect.
    if ((c.flags & 2) && ch > 2)
      for (int x = 0; x < 5; ++x) std::swap_ranges(row + x * pb, row + x * pb + e, row + x * pb + 2 * e);
  }
  kx::zoCopy(src, dst, c.flags);
  EXPECT_EQ(block_of(dst), want);
}

INSTANTIATE_TEST_SUITE_P(Flags, ZoCopyTest,
                         ::testing::Values(CopyCase{0x311, 0}, CopyCase{0x311, 1}, CopyCase{0x311, 2},
                                           CopyCase{0x311, 3},  // upside down, BGR to RGB
                                           CopyCase{0x211, 3},  // two channels: bit 1 ignored
                                           CopyCase{0x445, 2}, CopyCase{0x423, 3}, CopyCase{0x111, 3}));

// The images are built with different alignments, so only the pixel rows are compared.
TEST(ZoCopyTest, FlagsZeroEqualsTheCopyConstructor) {
  const QMBImage src = random_image(7, 3, 0x311, 3, 16);
  const QMBImage copy(src);
  QMBImage dst(7, 3, 0x311, 4);
  kx::zoCopy(src, dst, 0);
  EXPECT_EQ(rows_of(dst), rows_of(copy));
}

// ---------------------------------------------------------------------------
// Fills and frames
// ---------------------------------------------------------------------------

TEST(ZoFillTest, SetMemAndSetPixelFillEveryPixel) {
  QMBImage img = random_image(5, 3, 0x323, 5);
  // Snapshot of the whole block before any fill. Only the bytes past each row's end are used
  // later, since the pixels are meant to change. A row is 30 bytes here, not a multiple of the
  // default alignment of 8.
  const std::vector<unsigned char> padding = block_of(img);
  kx::zoSetMem(img, 0x3c);
  for (unsigned char b : rows_of(img)) EXPECT_EQ(b, 0x3c);

  // One element per channel, in the channel's own 16-bit type. The three values differ so that a
  // mixed-up channel order or a wrong element size is caught.
  const uint16_t value[3] = {0x0102, 0x0304, 0x0506};
  kx::zoSetPixel(img, value);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(std::memcmp(px(img, x, y), value, 6), 0);
  // Row padding untouched.
  const std::vector<unsigned char> after = block_of(img);
  for (int y = 0; y < 3; ++y)
    for (int b = row_bytes(img); b < img.step; ++b) EXPECT_EQ(after[y * img.step + b], padding[y * img.step + b]);
}

class ZoBoundaryTest : public ::testing::TestWithParam<int> {};

// The reference paints a pixel when it lies within n of an edge. For n = 2 on this 6 by 5 image
// only the pixels at x = 2 and 3, y = 2 survive; for n = 3 the bands overlap and cover everything.
// For n = -1 the tests become y < -1 or y >= 6, so nothing is painted.
TEST_P(ZoBoundaryTest, FramesOfNPixels) {
  const int n = GetParam();
  const int w = 6, h = 5;
  QMBImage bytes = random_image(w, h, 0x311, 6), pixels = random_image(w, h, 0x344, 7);
  QMBImage wantBytes = bytes, wantPixels = pixels;
  // The value must supply 12 bytes, one int32_t for each of the three channels of a 0x344 pixel.
  const int32_t value[3] = {-1, 7, 1 << 30};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (y < n || y >= h - n || x < n || x >= w - n) {
        std::memset(px(wantBytes, x, y), 0x42, 3);
        std::memcpy(px(wantPixels, x, y), value, 12);
      }
  kx::zoSetBoundary(bytes, n, 0x42);
  kx::zoSetBoundaryPixel(pixels, n, value);
  EXPECT_EQ(rows_of(bytes), rows_of(wantBytes));
  EXPECT_EQ(rows_of(pixels), rows_of(wantPixels));
}

// Frames wider than the image (also where n times the pixel size exceeds an
// int) cover every pixel; very negative ones none.
INSTANTIATE_TEST_SUITE_P(Widths, ZoBoundaryTest,
                         ::testing::Values(0, 1, 2, 3, 7, -1, 0x40000000, INT_MAX, -0x40000000));

// ---------------------------------------------------------------------------
// Flips and tiling
// ---------------------------------------------------------------------------

class ZoFlipTest : public ::testing::TestWithParam<int> {};

// Mode 0 mirrors the rows and mode 1 the columns. Both sides are odd, so the in-place overload
// also meets a middle row or column that has to stay where it is: with five columns, x = 2 maps to
// 4 - 2 = 2.
TEST_P(ZoFlipTest, CopyAndInPlaceMirror) {
  const int type = GetParam();
  const QMBImage src = random_image(5, 3, type, 8);
  const int pb = pixel_bytes(src);
  for (int mode : {0, 1}) {
    QMBImage want(5, 3, type, 4);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x)
        std::memcpy(px(want, x, y), mode == 0 ? px(src, x, 2 - y) : px(src, 4 - x, y), pb);
    // An empty destination makes the call set size and type and allocate the buffer itself.
    QMBImage dst;
    kx::zoFlip(src, dst, mode);
    EXPECT_EQ(dst.width, 5);
    EXPECT_EQ(dst.height, 3);
    EXPECT_EQ(dst.type, type);
    EXPECT_EQ(rows_of(dst), rows_of(want));
    QMBImage inPlace = src;
    kx::zoFlip(inPlace, mode);
    EXPECT_EQ(rows_of(inPlace), rows_of(want));
  }
}

// These types give pixels of 1, 3, 8, 12 and 2 bytes, so mirroring columns has to move whole
// pixels of several sizes.
INSTANTIATE_TEST_SUITE_P(Types, ZoFlipTest, ::testing::Values(0x111, 0x311, 0x423, 0x345, 0x211));

// A mode other than 0 or 1 still sizes and allocates the destination. The pixels of a newly
// allocated one are not checked, because the operation writes none.
TEST(ZoFlipTest, OtherModesSizeTheDestinationOnly) {
  const QMBImage src = random_image(4, 3, 0x311, 9);
  QMBImage dst;
  kx::zoFlip(src, dst, 2);
  EXPECT_EQ(dst.width, 4);
  EXPECT_EQ(dst.height, 3);
  EXPECT_EQ(dst.type, 0x311);
  EXPECT_NE(dst.data, nullptr);
  // A destination of the right size keeps its buffer and its bytes.
  QMBImage sized = random_image(4, 3, 0x311, 31, 4);
  void* const sizedData = sized.data;
  const std::vector<unsigned char> sizedBytes = block_of(sized);
  kx::zoFlip(src, sized, 2);
  EXPECT_EQ(sized.data, sizedData);
  EXPECT_EQ(block_of(sized), sizedBytes);

  QMBImage img = random_image(4, 3, 0x311, 10);
  const std::vector<unsigned char> before = block_of(img);
  // The in-place overload has nothing to size, so an unknown mode must leave every byte as it was,
  // padding included.
  kx::zoFlip(img, 2);
  kx::zoFlip(img, -1);
  EXPECT_EQ(block_of(img), before);
}

// Neither 5 nor 3 is a multiple of the 2 by 2 tile, so the last column and row come from cut-off
// tiles: x = 4 reads source column 0.
TEST(ZoTileTest, SizesAndTiles) {
  const QMBImage src = random_image(2, 2, 0x211, 11);
  QMBImage dst;
  kx::zoTile(src, dst, 5, 3);
  ASSERT_EQ(dst.width, 5);
  ASSERT_EQ(dst.height, 3);
  EXPECT_EQ(dst.type, 0x211);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(std::memcmp(px(dst, x, y), px(src, x % 2, y % 2), 2), 0);
}

// ---------------------------------------------------------------------------
// Depth and channels
// ---------------------------------------------------------------------------

TEST(ZoDepthTest, CastDepthToFloatKeepsTheValues) {
  QMBImage src = random_image(6, 2, 0x311, 12);
  std::memset(px(src, 0, 0), 0, 3);  // 0 stays 0
  QMBImage dst;
  // Only the depth byte is replaced. The channel count carries over, turning 0x311 into 0x345.
  kx::zoCastDepth(src, dst, 0x45);
  ASSERT_EQ(dst.type, 0x345);
  ASSERT_EQ(dst.width, 6);
  ASSERT_EQ(dst.height, 2);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 18; ++i) {
      float f;
      std::memcpy(&f, px(dst, 0, y) + 4 * i, 4);
      // Exact comparison is fine because every value from 0 to 255 has an exact float
      // representation.
      EXPECT_EQ(f, static_cast<float>(px(src, 0, y)[i]));
    }
}

// Random bytes read as floats can be NaN, infinite or huge, so the reference is the raw call with
// the same arguments. This test covers the sizing and the argument passing, not the arithmetic.
TEST(ZoDepthTest, TransformPixelPassesScaleShiftAndDepth) {
  const QMBImage src = random_image(5, 3, 0x245, 13);
  QMBImage dst;
  kx::zoTransformPixel(src, dst, 0x22, -3.5, 12.0);
  ASSERT_EQ(dst.type, 0x222);
  QMBImage want(5, 3, 0x222, 4);
  kx::zouTransformPixel(src.data, 5, 3, src.step, src.type, want.data, want.step, 0x22, -3.5, 12.0);
  EXPECT_EQ(rows_of(dst), rows_of(want));
}

TEST(ZoChannelTest, SwapCopyAndGetChannel) {
  QMBImage img = random_image(4, 3, 0x423, 14);
  QMBImage want = img;
  // Channels are two bytes wide here, so channel 1 is bytes 2 and 3 and channel 3 is bytes 6 and 7
  // of the 8-byte pixel.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) std::swap_ranges(px(want, x, y) + 2, px(want, x, y) + 4, px(want, x, y) + 6);
  kx::zoSwapChannels(img, 1, 3);
  EXPECT_EQ(rows_of(img), rows_of(want));

  // Channel 2 of a four-channel float image: a one-channel float image.
  const QMBImage f = random_image(4, 3, 0x445, 15);
  QMBImage g;
  // Channel 2 starts 8 bytes into the pixel. The check compares bytes, since a random float may be
  // NaN and would not equal itself.
  kx::zoGetChannel(f, g, 2);
  ASSERT_EQ(g.type, 0x145);
  ASSERT_EQ(g.width, 4);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(std::memcmp(px(g, x, y), px(f, x, y) + 8, 4), 0);

  // Channels 0 and 1 of a three-channel image into channels 1 and 2 of a four-channel one.
  const QMBImage s = random_image(4, 3, 0x311, 16);
  QMBImage d = random_image(4, 3, 0x411, 17);
  QMBImage dWant = d;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) std::memcpy(px(dWant, x, y) + 1, px(s, x, y), 2);
  // The arguments are first source channel, channel count, then first destination channel. The
  // destination starts with random bytes, so channels 0 and 3 must keep theirs.
  kx::zoCopyChannels(s, 0, 2, d, 1);
  EXPECT_EQ(rows_of(d), rows_of(dWant));
}

// ---------------------------------------------------------------------------
// zoColorToGray and zoConvertRGBChannels
// ---------------------------------------------------------------------------

TEST(ZoGrayTest, OneAndTwoChannelSources) {
  const QMBImage one = random_image(5, 3, 0x111, 18);
  QMBImage dst;
  // A single-channel source is copied as it is and the weights are ignored, but the result gets
  // its own buffer.
  kx::zoColorToGray(one, dst, 0.1, 0.2, 0.3);
  EXPECT_EQ(dst.type, 0x111);
  EXPECT_EQ(rows_of(dst), rows_of(one));
  EXPECT_NE(dst.data, one.data);

  QMBImage self = random_image(5, 3, 0x111, 19);
  void* const data = self.data;
  const std::vector<unsigned char> before = block_of(self);
  // With the same image as source and destination, the one-channel case must neither reallocate
  // nor alter the data.
  kx::zoColorToGray(self, self, 1, 1, 1);
  EXPECT_EQ(self.data, data);
  EXPECT_EQ(block_of(self), before);

  const QMBImage two = random_image(5, 3, 0x223, 20);
  QMBImage g;
  // With two channels the result is channel 0 alone, again without weighting. The depth is kept,
  // so 0x223 becomes 0x123.
  kx::zoColorToGray(two, g, 0.1, 0.2, 0.3);
  ASSERT_EQ(g.type, 0x123);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(std::memcmp(px(g, x, y), px(two, x, y), 2), 0);
}

struct GrayWeights {
  double w0, w1, w2;       // given
  double n0, n1, n2;       // after scaling
};

class ZoGrayWeightsTest : public ::testing::TestWithParam<GrayWeights> {};

// The container call gets the weights as given and the raw call gets them already divided by their
// sum: 1, 2, 3 add up to 6 and become 1/6, 2/6, 3/6. A sum of 0 cannot be divided by, so those
// weights pass through unchanged.
TEST_P(ZoGrayWeightsTest, ScalesWeightsToSumOne) {
  const GrayWeights c = GetParam();
  for (int type : {0x311, 0x411, 0x345}) {
    const QMBImage src = random_image(6, 2, type, 21);
    QMBImage dst;
    kx::zoColorToGray(src, dst, c.w0, c.w1, c.w2);
    // The depth byte stays and the channel count becomes one: 0x411 gives 0x111 and 0x345 gives
    // 0x145.
    ASSERT_EQ(dst.type, (type & 0xff) | 0x100);
    QMBImage want(6, 2, dst.type, 4);
    kx::zouColorToGray(src.data, 6, 2, src.step, type, want.data, want.step, c.n0, c.n1, c.n2);
    EXPECT_EQ(rows_of(dst), rows_of(want));
  }
}

INSTANTIATE_TEST_SUITE_P(Weights, ZoGrayWeightsTest,
                         ::testing::Values(GrayWeights{2, 2, 2, 1.0 / 3, 1.0 / 3, 1.0 / 3},  // mean path
                                           GrayWeights{1, 2, 3, 1.0 / 6, 2.0 / 6, 3.0 / 6},
                                           GrayWeights{0.299, 0.587, 0.114, 0.299, 0.587, 0.114},  // sum 1
                                           GrayWeights{0, 0, 0, 0, 0, 0},
                                           GrayWeights{-1, 1, 0, -1, 1, 0}));  // sum 0: kept

TEST(ZoGrayTest, EqualWeightsTakeTheMeanAndZeroWeightsGiveZero) {
  QMBImage src(1, 1, 0x311, 4);
  const unsigned char v[3] = {3, 3, 3};
  std::memcpy(src.data, v, 3);
  QMBImage dst;
  kx::zoColorToGray(src, dst, 2, 2, 2);
  EXPECT_EQ(*static_cast<unsigned char*>(dst.data), 3);  // the weighted sum would truncate to 2
  // The previous call left 3 in this pixel, so reading 0 shows that zero weights still write a
  // result.
  kx::zoColorToGray(src, dst, 0, 0, 0);
  EXPECT_EQ(*static_cast<unsigned char*>(dst.data), 0);
}

TEST(ZoConvertChannelsTest, SizesForEveryCountAndConverts) {
  const QMBImage rgb = random_image(4, 3, 0x311, 22);
  QMBImage rgba;
  // The last argument is the value given to the added fourth channel.
  kx::zoConvertRGBChannels(rgb, rgba, 4, 255.0);
  ASSERT_EQ(rgba.type, 0x411);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(std::memcmp(px(rgba, x, y), px(rgb, x, y), 3), 0);
      EXPECT_EQ(px(rgba, x, y)[3], 255);
    }
  // Four channels to two: sized, not written.
  const QMBImage four = random_image(4, 3, 0x411, 23);
  QMBImage two;
  kx::zoConvertRGBChannels(four, two, 2, 0.0);
  EXPECT_EQ(two.type, 0x211);
  EXPECT_EQ(two.width, 4);
  EXPECT_EQ(two.height, 3);
  // A destination that already has that size keeps its bytes.
  const std::vector<unsigned char> before = block_of(two);
  kx::zoConvertRGBChannels(four, two, 2, 0.0);
  EXPECT_EQ(block_of(two), before);
}

TEST(ZoConvertChannelsTest, CountsOutsideAByteSizeByTheShiftedBits) {
  // The destination type is the source depth OR (channels << 8), bit for bit,
  // also for a negative count or one above 255.
  const QMBImage src = random_image(3, 2, 0x311, 30);
  for (int channels : {-1, -256, 0x1000001}) {
    QMBImage dst;
    kx::zoConvertRGBChannels(src, dst, channels, 9.0);
    // Worked out in unsigned arithmetic, so high bits simply drop off. A count of -1 gives
    // 0xFFFFFF11, and 0x1000001 loses its top bit in the shift and gives 0x111, the same as one
    // channel.
    const int want = static_cast<int>(0x11u | (static_cast<unsigned>(channels) << 8));
    EXPECT_EQ(dst.type, want) << channels;
    EXPECT_EQ(dst.width, 3);
    EXPECT_EQ(dst.height, 2);
  }
}

// A destination whose size and type already fit keeps its buffer, so a pointer held by the caller
// stays valid. One with another width is resized, with a step that is a multiple of 4.
TEST(ZoSizingTest, MatchingDestinationIsReused) {
  const QMBImage src = random_image(4, 3, 0x311, 24);
  QMBImage dst(4, 3, 0x311, 4);
  void* const data = dst.data;
  kx::zoFlip(src, dst, 1);
  EXPECT_EQ(dst.data, data);
  QMBImage other(5, 3, 0x311, 4);
  kx::zoFlip(src, other, 1);
  EXPECT_EQ(other.width, 4);
  EXPECT_EQ(other.step % 4, 0);
}

// ---------------------------------------------------------------------------
// zoResize and zoScale
// ---------------------------------------------------------------------------

class ZoResizeTest : public ::testing::TestWithParam<int> {};

TEST_P(ZoResizeTest, MatchesTheRawResize) {
  const int mode = GetParam();
  for (int type : {0x111, 0x311, 0x445}) {
    // Going from 9 by 7 to 13 by 5 enlarges one axis and shrinks the other in the same call.
    const QMBImage src = random_image(9, 7, type, 25);
    QMBImage dst;
    kx::zoResize(src, dst, 13, 5, mode);
    ASSERT_EQ(dst.width, 13);
    ASSERT_EQ(dst.height, 5);
    ASSERT_EQ(dst.type, type);
    QMBImage want(13, 5, type, 4);
    kx::zouResize(src.data, 9, 7, src.step, type, want.data, 13, 5, want.step, mode);
    EXPECT_EQ(rows_of(dst), rows_of(want));
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ZoResizeTest, ::testing::Values(1, 2, 3));

// An empty source must return before the destination is sized; otherwise dst would become 8 by 8
// and lose its content.
TEST(ZoResizeTest, EmptySourceLeavesTheDestination) {
  QMBImage dst = random_image(3, 2, 0x311, 26);
  void* const data = dst.data;
  const std::vector<unsigned char> before = block_of(dst);
  const QMBImage empty;
  kx::zoResize(empty, dst, 8, 8, 1);
  kx::zoScale(empty, dst, 2.0, 2.0, 2);
  QMBImage noRows = random_image(3, 2, 0x311, 27);
  // This image still has a buffer and a width, so a null data pointer cannot be the only test for
  // emptiness.
  noRows.height = 0;
  kx::zoResize(noRows, dst, 8, 8, 1);
  EXPECT_EQ(dst.data, data);
  EXPECT_EQ(dst.width, 3);
  EXPECT_EQ(block_of(dst), before);
}

struct ScaleCase {
  int width, height;
  double sx, sy;
  int wantW, wantH;
};

class ZoScaleTest : public ::testing::TestWithParam<ScaleCase> {};

// Only the computed size is checked: each side is multiplied by its scale, 0.5 is added and the
// fraction is dropped. Halves go up, so 50.5 gives 51, where rounding to even would give 50.
TEST_P(ZoScaleTest, RoundsTheScaledSize) {
  const ScaleCase c = GetParam();
  const QMBImage src = random_image(c.width, c.height, 0x111, 28);
  QMBImage dst;
  kx::zoScale(src, dst, c.sx, c.sy, 1);
  EXPECT_EQ(dst.width, c.wantW);
  EXPECT_EQ(dst.height, c.wantH);
}

// In the third case 10 * 0.34 = 3.4 gives 3 and 7 * 2.5 = 17.5 gives 18. In the last, 8 * 0.07 =
// 0.56 gives 1 but 8 * 0.01 = 0.08 gives 0, so a tiny scale yields a destination of height 0, not
// one raised to 1.
INSTANTIATE_TEST_SUITE_P(Scales, ZoScaleTest,
                         ::testing::Values(ScaleCase{101, 51, 0.5, 0.5, 51, 26},  // 50.5 + 0.5, 25.5 + 0.5
                                           ScaleCase{10, 10, 1.0, 1.0, 10, 10}, ScaleCase{10, 7, 0.34, 2.5, 3, 18},
                                           ScaleCase{8, 8, 0.07, 0.01, 1, 0}));

}  // namespace
