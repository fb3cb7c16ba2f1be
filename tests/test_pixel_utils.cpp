// Tests of the raw-buffer byte and pixel utilities (copy, fills, frames,
// flips, tiling, channel swap and copy): each against a plain reference on
// random padded buffers, whose padding and guard bytes must stay as they
// were, plus the worked examples and the do-nothing cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "softedge/kx_pixel_ops.h"
#include "strided_buffer.h"

namespace {

using softedge_test::StridedBuffer;

// ---------------------------------------------------------------------------
// zouCopy and zouSetMem
// ---------------------------------------------------------------------------

struct CopyCase {
  // rowBytes is the payload of a row in bytes, not pixels. The pads are handed to StridedBuffer as
  // the extra bytes after each row, separately for source and destination so the two strides can
  // differ.
  int rowBytes, rows, srcPad, dstPad;
};

class CopyTest : public ::testing::TestWithParam<CopyCase> {};

// The expected buffer starts as a copy of dst and gets only the payload bytes replaced. Comparing
// the whole byte vectors then checks two things at once: the rows arrived, and no byte between or
// around them changed.
TEST_P(CopyTest, CopiesRowsAndKeepsPadding) {
  const CopyCase c = GetParam();
  StridedBuffer src(c.rowBytes, c.rows, c.srcPad, 1), dst(c.rowBytes, c.rows, c.dstPad, 2);
  // Must be taken before the call under test, since it holds the old padding content that the
  // result is compared with.
  StridedBuffer expect = dst;
  for (int r = 0; r < c.rows; ++r) std::memcpy(expect.row(r), src.row(r), c.rowBytes);
  kx::zouCopy(src.data(), c.rowBytes, c.rows, src.step, dst.data(), dst.step);
  EXPECT_EQ(dst.bytes, expect.bytes);
}

// Uses the same layouts as the copy test but ignores srcPad, so {7, 5, 0, 0} and {7, 5, 3, 0} run
// the same fill here.
TEST_P(CopyTest, SetMemFillsRowsAndKeepsPadding) {
  const CopyCase c = GetParam();
  StridedBuffer dst(c.rowBytes, c.rows, c.dstPad, 3);
  StridedBuffer expect = dst;
  for (int r = 0; r < c.rows; ++r) std::memset(expect.row(r), 0x5c, c.rowBytes);
  kx::zouSetMem(dst.data(), c.rowBytes, c.rows, dst.step, 0x5c);
  EXPECT_EQ(dst.bytes, expect.bytes);
}

// With a pad on one side only, a routine that used one stride for both buffers, or treated the
// pair as one contiguous block, would put rows from the second on in the wrong place.
INSTANTIATE_TEST_SUITE_P(Layouts, CopyTest,
                         ::testing::Values(CopyCase{7, 5, 0, 0},   // contiguous: one block
                                           CopyCase{7, 5, 3, 0}, CopyCase{7, 5, 0, 5}, CopyCase{12, 4, 4, 9},
                                           CopyCase{1, 1, 0, 0}, CopyCase{1, 6, 2, 1}));

// Each call spoils a single argument and keeps the others usable, so a missing check on that
// argument would show as a changed dst. The calls with a null destination can fail only by
// crashing.
TEST(CopyTest, NullBuffersAndEmptySizesDoNothing) {
  StridedBuffer src(8, 3, 0, 4), dst(8, 3, 0, 5);
  const StridedBuffer before = dst;
  kx::zouCopy(nullptr, 8, 3, 8, dst.data(), 8);
  kx::zouCopy(src.data(), 8, 3, 8, nullptr, 8);
  kx::zouCopy(src.data(), 0, 3, 8, dst.data(), 8);
  kx::zouCopy(src.data(), 8, -1, 8, dst.data(), 8);
  kx::zouSetMem(nullptr, 8, 3, 8, 1);
  kx::zouSetMem(dst.data(), -4, 3, 8, 1);
  kx::zouSetMem(dst.data(), 8, 0, 8, 1);
  EXPECT_EQ(dst.bytes, before.bytes);
}

// ---------------------------------------------------------------------------
// zouCopyPixel
// ---------------------------------------------------------------------------

struct CopyPixelCase {
  // srcPixel and dstPixel are the distances in bytes between pixel starts. copyBytes may not
  // exceed either of them, or the reference would run into the next pixel; {3, 3, 8, 12, 7} copies
  // 7 of 8 bytes into 12-byte pixels.
  int width, height, srcPixel, dstPixel, copyBytes;
};

class CopyPixelTest : public ::testing::TestWithParam<CopyPixelCase> {};

TEST_P(CopyPixelTest, CopiesLeadingBytesOfEveryPixel) {
  const CopyPixelCase c = GetParam();
  // Row sizes follow each side's own pixel size: {5, 3, 4, 2, 2} gives 20 source bytes and 10
  // destination bytes per row. The unequal pads 3 and 2 keep the strides apart even where the
  // pixel sizes agree.
  StridedBuffer src(c.width * c.srcPixel, c.height, 3, 10), dst(c.width * c.dstPixel, c.height, 2, 11);
  StridedBuffer expect = dst;
  // Moves pixel x from x * srcPixel to x * dstPixel. For {5, 3, 3, 4, 3}, pixel 2 goes from bytes
  // 6..8 to bytes 8..10, and byte 11 keeps its old content.
  for (int r = 0; r < c.height; ++r)
    for (int x = 0; x < c.width; ++x)
      for (int b = 0; b < c.copyBytes; ++b) expect.row(r)[x * c.dstPixel + b] = src.row(r)[x * c.srcPixel + b];
  kx::zouCopyPixel(src.data(), c.width, c.height, src.step, c.srcPixel, dst.data(), dst.step, c.dstPixel,
                   c.copyBytes);
  EXPECT_EQ(dst.bytes, expect.bytes);
}

// The copy sizes run over 1, 2, 3, 4, 5, 7 and 16 bytes, so both power-of-two and odd sizes are
// met. Some cases are packed on both sides and others leave gaps; {3, 3, 8, 12, 7} leaves 5 bytes
// of each destination pixel that must survive.
INSTANTIATE_TEST_SUITE_P(Sizes, CopyPixelTest,
                         ::testing::Values(CopyPixelCase{5, 3, 1, 1, 1}, CopyPixelCase{5, 3, 4, 2, 2},
                                           CopyPixelCase{5, 3, 3, 4, 3}, CopyPixelCase{4, 2, 4, 4, 4},
                                           CopyPixelCase{4, 2, 6, 5, 5}, CopyPixelCase{3, 3, 8, 12, 7},
                                           CopyPixelCase{6, 1, 2, 3, 1}, CopyPixelCase{1, 4, 16, 16, 16}));

TEST(CopyPixelTest, NullBuffersAndEmptySizesDoNothing) {
  StridedBuffer src(16, 2, 0, 12), dst(16, 2, 0, 13);
  const StridedBuffer before = dst;
  // The null checks are repeated for several copy sizes, so a guard that held for only some of
  // them would be noticed.
  for (int n : {1, 3, 4, 6}) {
    kx::zouCopyPixel(nullptr, 4, 2, 16, 4, dst.data(), 16, 4, n);
    kx::zouCopyPixel(src.data(), 4, 2, 16, 4, nullptr, 16, 4, n);
  }
  // A copy size of zero or below is a no-op even though buffers and dimensions are valid.
  kx::zouCopyPixel(src.data(), 4, 2, 16, 4, dst.data(), 16, 4, 0);
  kx::zouCopyPixel(src.data(), 4, 2, 16, 4, dst.data(), 16, 4, -2);
  kx::zouCopyPixel(src.data(), 0, 2, 16, 4, dst.data(), 16, 4, 2);
  kx::zouCopyPixel(src.data(), 4, 0, 16, 4, dst.data(), 16, 4, 6);
  EXPECT_EQ(dst.bytes, before.bytes);
}

// ---------------------------------------------------------------------------
// zouSetBoundary
// ---------------------------------------------------------------------------

struct FrameCase {
  // rowBytes, left and right count bytes while height, top and bottom count rows.
  // BoundaryPixelCase further down counts left and right in pixels instead.
  int rowBytes, height, top, bottom, left, right;
};

class SetBoundaryTest : public ::testing::TestWithParam<FrameCase> {};

// The four bands are tested as a union, so overlaps need no special handling. {10, 8, 1, 1, 2, 2}
// fills rows 0 and 7 whole and bytes 0, 1, 8 and 9 of rows 1..6. An oversized margin selects
// everything (bottom 20 gives r >= -12), and a negative one nothing (right -4 gives b >= 14).
TEST_P(SetBoundaryTest, FillsTheFrameOnly) {
  const FrameCase c = GetParam();
  StridedBuffer dst(c.rowBytes, c.height, 3, 20);
  StridedBuffer expect = dst;
  // A byte lies in the frame when its row is in the top or bottom band or its
  // offset in the left or right band (negative margins select nothing).
  for (int r = 0; r < c.height; ++r)
    for (int b = 0; b < c.rowBytes; ++b)
      if (r < c.top || r >= c.height - c.bottom || b < c.left || b >= c.rowBytes - c.right) expect.row(r)[b] = 0x77;
  // The margins go in the order top, bottom, left, right; the case {10, 8, 2, 3, 1, 4} has four
  // different values, so exchanging any two would fail.
  kx::zouSetBoundary(dst.data(), c.rowBytes, c.height, dst.step, c.top, c.bottom, c.left, c.right, 0x77);
  EXPECT_EQ(dst.bytes, expect.bytes);
}

// Margins beyond the buffer have to be limited to it: a left margin of 15 on a 10-byte row would
// otherwise run through the padding into the next row. With left and right both 6, bytes 4 and 5
// lie in both bands and are still simply filled.
INSTANTIATE_TEST_SUITE_P(
    Margins, SetBoundaryTest,
    ::testing::Values(FrameCase{10, 8, 1, 1, 2, 2}, FrameCase{10, 8, 2, 3, 1, 4}, FrameCase{10, 8, 0, 0, 3, 0},
                      FrameCase{10, 8, 0, 0, 0, 0},
                      FrameCase{10, 8, 2, 1, 0, 0},    // left and right 0: only the two bands
                      FrameCase{10, 8, 5, 3, 1, 1},    // top + bottom = height: every row whole
                      FrameCase{10, 8, 6, 6, 1, 1},    // bands overlap
                      FrameCase{10, 8, 20, 0, 0, 0},   // top past the last row
                      FrameCase{10, 8, 0, 20, 0, 0},   // bottom above row 0
                      FrameCase{10, 8, 1, 1, 15, 0},   // left wider than the row
                      FrameCase{10, 8, 1, 1, 0, 15}, FrameCase{10, 8, 1, 1, 6, 6},
                      FrameCase{10, 8, -2, -1, -3, -4},  // negative margins count as 0
                      FrameCase{10, 8, -2, 2, 3, -1}, FrameCase{1, 1, 0, 0, 1, 0}));

// The margins are all 1 here, so a frame would be drawn if the null or size check did not come
// first.
TEST(SetBoundaryTest, NullAndEmptyDoNothing) {
  StridedBuffer dst(6, 4, 0, 21);
  const StridedBuffer before = dst;
  kx::zouSetBoundary(nullptr, 6, 4, 6, 1, 1, 1, 1, 9);
  kx::zouSetBoundary(dst.data(), 0, 4, 6, 1, 1, 1, 1, 9);
  kx::zouSetBoundary(dst.data(), 6, 0, 6, 1, 1, 1, 1, 9);
  kx::zouSetBoundary(dst.data(), -6, 4, 6, 1, 1, 1, 1, 9);
  EXPECT_EQ(dst.bytes, before.bytes);
}

// ---------------------------------------------------------------------------
// zouSetPixel and zouSetBoundaryPixel
// ---------------------------------------------------------------------------

struct SetPixelCase {
  // width counts pixels, pixelBytes is the distance between pixel starts, and valueBytes is how
  // much of each pixel is written. valueBytes stays at or below pixelBytes in the listed cases,
  // and below it the tail of every pixel must be preserved.
  int width, height, pixelBytes, valueBytes;
};

// The bytes are all different, so a shifted or repeated byte in a stored pixel shows up. The array
// length limits valueBytes to 16, because the reference copies straight from it.
const unsigned char kValue[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                  0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0, 0xf1};

// Reference: the first valueBytes bytes of every pixel selected by `in`.
template <typename In>
void reference_set_pixel(StridedBuffer& b, int width, int height, int pixelBytes, int valueBytes, In in) {
  // The predicate takes the row first and the pixel index second. It is asked once per pixel,
  // never per byte, so a pixel is either given the value or left entirely alone.
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x)
      if (in(r, x)) std::memcpy(b.row(r) + x * pixelBytes, kValue, valueBytes);
}

class SetPixelTest : public ::testing::TestWithParam<SetPixelCase> {};

// The predicate accepts every pixel, so what this checks is the pixel spacing and the bytes that
// must survive: for {5, 3, 4, 2}, bytes 2 and 3 of each pixel and the row padding.
TEST_P(SetPixelTest, StoresTheValueAtEveryPixelStart) {
  const SetPixelCase c = GetParam();
  StridedBuffer dst(c.width * c.pixelBytes, c.height, 5, 30);
  StridedBuffer expect = dst;
  reference_set_pixel(expect, c.width, c.height, c.pixelBytes, c.valueBytes, [](int, int) { return true; });
  kx::zouSetPixel(dst.data(), c.width, c.height, dst.step, c.pixelBytes, kValue, c.valueBytes);
  EXPECT_EQ(dst.bytes, expect.bytes);
}

// All four margins count whole pixels or rows, so a left margin of 1 covers pixelBytes bytes of
// the row, of which valueBytes are written.
struct BoundaryPixelCase {
  int top, bottom, left, right;
};

// The parameter pairs an image layout with a set of margins. Combine crosses the 4 layouts with
// the 10 margin sets, giving 40 cases.
class SetBoundaryPixelTest : public ::testing::TestWithParam<std::tuple<SetPixelCase, BoundaryPixelCase>> {};

TEST_P(SetBoundaryPixelTest, FillsTheFourBands) {
  const SetPixelCase c = std::get<0>(GetParam());
  const BoundaryPixelCase m = std::get<1>(GetParam());
  StridedBuffer dst(c.width * c.pixelBytes, c.height, 3, 31);
  StridedBuffer expect = dst;
  const int w = c.width, h = c.height;
  // Same union of bands as in the byte version, but x is a pixel index. Margins {2, 0, 0, 3} on 6
  // x 5 pixels select rows 0 and 1 whole and pixels 3..5 of rows 2..4.
  reference_set_pixel(expect, w, h, c.pixelBytes, c.valueBytes, [&](int r, int x) {
    return r < m.top || r >= h - m.bottom || x < m.left || x >= w - m.right;
  });
  kx::zouSetBoundaryPixel(dst.data(), w, h, dst.step, c.pixelBytes, kValue, c.valueBytes, m.top, m.bottom, m.left,
                          m.right);
  EXPECT_EQ(dst.bytes, expect.bytes);
}

// Besides whole pixels, the list has values shorter than the pixel, where a plain fill of the row
// would be wrong: {4, 2, 8, 5} must keep 3 bytes of every pixel.
const SetPixelCase kSetPixelCases[] = {
    {6, 4, 1, 1}, {6, 4, 2, 2}, {6, 4, 3, 3}, {5, 3, 4, 4}, {5, 3, 6, 6}, {5, 3, 16, 16},  // whole pixels
    {5, 3, 4, 2},                                                                          // bytes 2, 3 kept
    {5, 3, 4, 1}, {5, 3, 4, 3}, {5, 3, 3, 1}, {4, 2, 8, 5}, {4, 2, 12, 8}, {1, 1, 4, 4}, {7, 1, 2, 1}};

INSTANTIATE_TEST_SUITE_P(Sizes, SetPixelTest, ::testing::ValuesIn(kSetPixelCases));

// 9 is larger than every width and height used, so that one band covers the image and must stop at
// its edge. Margins {3, 3, 0, 0} overlap on these heights: with 5 rows, row 2 is in both bands.
INSTANTIATE_TEST_SUITE_P(
    Margins, SetBoundaryPixelTest,
    ::testing::Combine(::testing::Values(SetPixelCase{6, 5, 3, 3}, SetPixelCase{6, 5, 4, 2},
                                         SetPixelCase{5, 4, 1, 1}, SetPixelCase{5, 4, 6, 6}),
                       ::testing::Values(BoundaryPixelCase{1, 1, 1, 1}, BoundaryPixelCase{2, 0, 0, 3},
                                         BoundaryPixelCase{0, 0, 0, 0}, BoundaryPixelCase{3, 3, 0, 0},
                                         BoundaryPixelCase{9, 0, 0, 0}, BoundaryPixelCase{0, 9, 0, 0},
                                         BoundaryPixelCase{1, 1, 9, 0}, BoundaryPixelCase{1, 1, 0, 9},
                                         BoundaryPixelCase{-1, -2, -3, -4}, BoundaryPixelCase{-1, 2, 1, -1})));

TEST(SetPixelTest, PartialValueWritesOneChannelOfInterleavedPixels) {
  // valueBytes 2 at pixelBytes 4: bytes 0 and 1 written, 2 and 3 kept.
  std::vector<unsigned char> px(12, 0xee);
  // The expected bytes 1, 2 rely on a little-endian host, where the low byte 0x01 is stored first.
  const unsigned short v = 0x0201;
  kx::zouSetPixel(px.data(), 3, 1, 12, 4, &v, 2);
  EXPECT_EQ(px, (std::vector<unsigned char>{1, 2, 0xee, 0xee, 1, 2, 0xee, 0xee, 1, 2, 0xee, 0xee}));
}

// Here the value pointer can be null as well, and a value size of 0 also means nothing to store.
// Both the plain fill and the frame fill are held to this.
TEST(SetPixelTest, NullAndEmptyDoNothing) {
  StridedBuffer dst(16, 3, 0, 32);
  const StridedBuffer before = dst;
  kx::zouSetPixel(nullptr, 4, 3, 16, 4, kValue, 4);
  kx::zouSetPixel(dst.data(), 4, 3, 16, 4, nullptr, 4);
  kx::zouSetPixel(dst.data(), 4, 3, 16, 4, kValue, 0);
  kx::zouSetPixel(dst.data(), 0, 3, 16, 4, kValue, 4);
  kx::zouSetPixel(dst.data(), 4, -3, 16, 4, kValue, 2);
  kx::zouSetBoundaryPixel(nullptr, 4, 3, 16, 4, kValue, 4, 1, 1, 1, 1);
  kx::zouSetBoundaryPixel(dst.data(), 4, 3, 16, 4, nullptr, 4, 1, 1, 1, 1);
  kx::zouSetBoundaryPixel(dst.data(), 0, 3, 16, 4, kValue, 4, 1, 1, 1, 1);
  EXPECT_EQ(dst.bytes, before.bytes);
}

// ---------------------------------------------------------------------------
// Flips
// ---------------------------------------------------------------------------

struct FlipCase {
  // One case drives both flips, which measure rows differently: zouFlipX is given the row size in
  // bytes, as it only moves whole rows, while zouFlipY needs the width in pixels and the pixel
  // size.
  int width, height, pixelBytes;
};

class FlipTest : public ::testing::TestWithParam<FlipCase> {};

// Reference mirrors: upside down and left to right.
StridedBuffer flipped_x(const StridedBuffer& src, StridedBuffer dst, int rowBytes, int height) {
  for (int r = 0; r < height; ++r) std::memcpy(dst.row(r), src.row(height - 1 - r), rowBytes);
  return dst;
}
// Pixel x comes from pixel width - 1 - x, with its bytes in their original order. With width 3 and
// 3-byte pixels, pixel 0 is read from bytes 6..8. As in flipped_x, the by-value dst keeps source
// and result apart.
StridedBuffer flipped_y(const StridedBuffer& src, StridedBuffer dst, int width, int height, int pb) {
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x) std::memcpy(dst.row(r) + x * pb, src.row(r) + (width - 1 - x) * pb, pb);
  return dst;
}

TEST_P(FlipTest, CopiesMatchReference) {
  const FlipCase c = GetParam();
  const int rowBytes = c.width * c.pixelBytes;
  StridedBuffer src(rowBytes, c.height, 2, 40), dst(rowBytes, c.height, 3, 41);
  const StridedBuffer expectX = flipped_x(src, dst, rowBytes, c.height);
  const StridedBuffer expectY = flipped_y(src, dst, c.width, c.height, c.pixelBytes);
  // Each flip writes to its own copy of dst, so the two results can be compared independently and
  // both keep the original padding.
  StridedBuffer outX = dst, outY = dst;
  kx::zouFlipX(src.data(), rowBytes, c.height, src.step, outX.data(), outX.step);
  kx::zouFlipY(src.data(), c.width, c.height, src.step, c.pixelBytes, outY.data(), outY.step);
  EXPECT_EQ(outX.bytes, expectX.bytes);
  EXPECT_EQ(outY.bytes, expectY.bytes);
}

// The overloads without a destination must exchange rows or pixels. Copying one over the other
// would lose the first half before it had been read, and the result would no longer match the
// references, which were built from the untouched buffer.
TEST_P(FlipTest, InPlaceMatchesReference) {
  const FlipCase c = GetParam();
  const int rowBytes = c.width * c.pixelBytes;
  StridedBuffer buf(rowBytes, c.height, 3, 42);
  const StridedBuffer expectX = flipped_x(buf, buf, rowBytes, c.height);
  const StridedBuffer expectY = flipped_y(buf, buf, c.width, c.height, c.pixelBytes);
  StridedBuffer outX = buf, outY = buf;
  kx::zouFlipX(outX.data(), rowBytes, c.height, outX.step);
  kx::zouFlipY(outY.data(), c.width, c.height, outY.step, c.pixelBytes);
  EXPECT_EQ(outX.bytes, expectX.bytes);
  EXPECT_EQ(outY.bytes, expectY.bytes);
}

// For a single column zouFlipY must leave the pixels as they are, and for a single row zouFlipX
// must do the same. The pixel sizes include 5, 7 and 12, so sizes that match no common integer
// type are covered too.
INSTANTIATE_TEST_SUITE_P(Sizes, FlipTest,
                         ::testing::Values(FlipCase{5, 5, 1},  // odd sizes: middle row and pixel stay
                                           FlipCase{4, 4, 2}, FlipCase{3, 6, 3}, FlipCase{6, 3, 4},
                                           FlipCase{5, 2, 5}, FlipCase{4, 3, 12},
                                           FlipCase{1, 4, 3},  // width 1
                                           FlipCase{4, 1, 2},  // height 1
                                           FlipCase{1, 1, 7}));

// These expected values are written out by hand, so they do not depend on the reference helpers
// being right.
TEST(FlipTest, WorkedExamples) {
  const unsigned char row[3] = {1, 2, 3};
  unsigned char out[3] = {};
  kx::zouFlipY(row, 3, 1, 3, 1, out, 3);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 3), (std::vector<unsigned char>{3, 2, 1}));

  // Three-byte pixels keep the order of their bytes.
  const unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
  unsigned char rgbOut[6] = {};
  kx::zouFlipY(rgb, 2, 1, 6, 3, rgbOut, 6);
  EXPECT_EQ(std::vector<unsigned char>(rgbOut, rgbOut + 6), (std::vector<unsigned char>{4, 5, 6, 1, 2, 3}));

  // A width of 1 copies the pixel.
  unsigned char one[3] = {};
  // Width 1 with a step of 3 uses only the first pixel of the six-byte row.
  kx::zouFlipY(rgb, 1, 1, 3, 3, one, 3);
  EXPECT_EQ(std::vector<unsigned char>(one, one + 3), (std::vector<unsigned char>{1, 2, 3}));
}

// Covers the copying and the in-place overloads. In the calls with a null destination, dst serves
// as the source, so the final comparison also shows that a source is not written.
TEST(FlipTest, NullBuffersDoNothing) {
  StridedBuffer dst(6, 3, 0, 43);
  const StridedBuffer before = dst;
  kx::zouFlipX(nullptr, 6, 3, 6, dst.data(), 6);
  kx::zouFlipX(dst.data(), 6, 3, 6, nullptr, 6);
  kx::zouFlipY(nullptr, 3, 3, 6, 2, dst.data(), 6);
  kx::zouFlipY(dst.data(), 3, 3, 6, 2, nullptr, 6);
  kx::zouFlipX(nullptr, 6, 3, 6);
  kx::zouFlipY(nullptr, 3, 3, 6, 2);
  EXPECT_EQ(dst.bytes, before.bytes);
}

// ---------------------------------------------------------------------------
// zouTile
// ---------------------------------------------------------------------------

struct TileCase {
  // All sizes but pixelBytes are in pixels. The destination need not be a multiple of the source,
  // and may be smaller than it.
  int width, height, dstWidth, dstHeight, pixelBytes;
};

class TileTest : public ::testing::TestWithParam<TileCase> {};

TEST_P(TileTest, RepeatsTheSourceFromTheOrigin) {
  const TileCase c = GetParam();
  StridedBuffer src(c.width * c.pixelBytes, c.height, 2, 50), dst(c.dstWidth * c.pixelBytes, c.dstHeight, 3, 51);
  StridedBuffer expect = dst;
  // Remainders pick the source pixel: for {3, 2, 9, 5, 3}, destination pixel x = 7, y = 4 takes
  // source pixel x = 1, y = 0. When the destination is smaller, as in {4, 3, 3, 2, 2}, nothing
  // wraps and the result is the top left part of the source.
  for (int y = 0; y < c.dstHeight; ++y)
    for (int x = 0; x < c.dstWidth; ++x)
      std::memcpy(expect.row(y) + x * c.pixelBytes, src.row(y % c.height) + (x % c.width) * c.pixelBytes,
                  c.pixelBytes);
  kx::zouTile(src.data(), c.width, c.height, src.step, dst.data(), c.dstWidth, c.dstHeight, dst.step, c.pixelBytes);
  EXPECT_EQ(dst.bytes, expect.bytes);
}

// Equal sizes come down to a plain copy, and a 1 x 1 source fills the destination with one pixel.
// In {5, 4, 11, 1, 1} the row holds two full repeats and one pixel more, and only source row 0 is
// used.
INSTANTIATE_TEST_SUITE_P(Sizes, TileTest,
                         ::testing::Values(TileCase{2, 2, 5, 3, 1},  // two whole rows and one pixel
                                           TileCase{3, 2, 9, 5, 3}, TileCase{4, 3, 3, 2, 2},  // narrower
                                           TileCase{4, 3, 4, 3, 4}, TileCase{1, 1, 5, 4, 6}, TileCase{5, 4, 11, 1, 1}));

TEST(TileTest, WorkedExample) {
  // 2 x 2 source onto 5 x 3: row 2 repeats row 0.
  const unsigned char src[4] = {1, 2, 3, 4};
  unsigned char dst[15] = {};
  kx::zouTile(src, 2, 2, 2, dst, 5, 3, 5, 1);
  EXPECT_EQ(std::vector<unsigned char>(dst, dst + 15),
            (std::vector<unsigned char>{1, 2, 1, 2, 1, 3, 4, 3, 4, 3, 1, 2, 1, 2, 1}));
}

// An empty source has nothing to repeat, so a source width or height of 0 must leave the
// destination as it was, just like an empty destination.
TEST(TileTest, NullAndEmptyDoNothing) {
  StridedBuffer src(4, 2, 0, 52), dst(8, 4, 0, 53);
  const StridedBuffer before = dst;
  kx::zouTile(nullptr, 4, 2, 4, dst.data(), 8, 4, 8, 1);
  kx::zouTile(src.data(), 4, 2, 4, nullptr, 8, 4, 8, 1);
  kx::zouTile(src.data(), 0, 2, 4, dst.data(), 8, 4, 8, 1);
  kx::zouTile(src.data(), 4, 0, 4, dst.data(), 8, 4, 8, 1);
  kx::zouTile(src.data(), 4, 2, 4, dst.data(), 0, 4, 8, 1);
  kx::zouTile(src.data(), 4, 2, 4, dst.data(), 8, -1, 8, 1);
  EXPECT_EQ(dst.bytes, before.bytes);
}

// ---------------------------------------------------------------------------
// zouSwapChannels and zouCopyChannels
// ---------------------------------------------------------------------------

struct SwapCase {
  // a and b are channel indices counted from 0, both below channels.
  int elemBytes, channels, a, b;
};

class SwapChannelsTest : public ::testing::TestWithParam<SwapCase> {};

// Pixels are packed elements, so channel a starts at a * elemBytes within the pixel. For {2, 3, 0,
// 2} the pixel is 6 bytes: bytes 0, 1 trade places with bytes 4, 5, and bytes 2, 3 stay.
TEST_P(SwapChannelsTest, ExchangesTwoElementsOfEveryPixel) {
  const SwapCase c = GetParam();
  const int width = 5, height = 3, pb = c.channels * c.elemBytes;
  StridedBuffer buf(width * pb, height, 3, 60);
  StridedBuffer expect = buf;
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = expect.row(r) + x * pb;
      std::swap_ranges(p + c.a * c.elemBytes, p + (c.a + 1) * c.elemBytes, p + c.b * c.elemBytes);
    }
  // Kind bits play no part: give a float kind with any element size.
  const int type = (c.channels << 8) | (c.elemBytes << 4) | 5;
  // The type word carries the channel count from bit 8 up, the element size in bits 4..7 and the
  // kind in the low four bits. Three channels of 2 bytes with kind 5 give 0x325.
  kx::zouSwapChannels(buf.data(), width, height, buf.step, type, c.a, c.b);
  EXPECT_EQ(buf.bytes, expect.bytes);
}

// Element sizes 1, 2, 4 and 8 each appear, with the channels given in rising and in falling order,
// since the order of a and b must not matter.
INSTANTIATE_TEST_SUITE_P(Elements, SwapChannelsTest,
                         ::testing::Values(SwapCase{1, 3, 0, 2}, SwapCase{1, 3, 2, 0}, SwapCase{1, 4, 1, 3},
                                           SwapCase{2, 3, 0, 2}, SwapCase{2, 2, 1, 0}, SwapCase{4, 4, 0, 3},
                                           SwapCase{4, 3, 1, 2}, SwapCase{8, 3, 0, 2}, SwapCase{8, 2, 1, 0},
                                           SwapCase{1, 1, 0, 0}));

TEST(SwapChannelsTest, EqualChannelsUnsupportedSizesAndNullDoNothing) {
  StridedBuffer buf(48, 2, 0, 61);
  const StridedBuffer before = buf;
  kx::zouSwapChannels(buf.data(), 4, 2, 48, 0x311, 1, 1);
  // None of these element sizes is supported, so the call has to return before touching the
  // pixels. The 48-byte row holds 4 pixels of 3 channels only up to 4-byte elements; size 15 would
  // need 180 bytes.
  for (int e : {0, 3, 5, 6, 7, 9, 15}) kx::zouSwapChannels(buf.data(), 4, 2, 48, (3 << 8) | (e << 4), 0, 2);
  kx::zouSwapChannels(nullptr, 4, 2, 48, 0x311, 0, 2);
  EXPECT_EQ(buf.bytes, before.bytes);
}

struct CopyChannelsCase {
  // The source channels are first up to but not including end, and they land from dstFirst on.
  // dstFirst + end - first must not exceed dstChannels, or the last ones would fall into the next
  // pixel.
  int elemBytes, srcChannels, first, end, dstChannels, dstFirst;
};

class CopyChannelsTest : public ::testing::TestWithParam<CopyChannelsCase> {};

TEST_P(CopyChannelsTest, CopiesTheChannelRange) {
  const CopyChannelsCase c = GetParam();
  const int width = 4, height = 3, e = c.elemBytes;
  StridedBuffer src(width * c.srcChannels * e, height, 2, 70), dst(width * c.dstChannels * e, height, 1, 71);
  StridedBuffer expect = dst;
  // For {4, 3, 0, 2, 4, 2}, channel 1 of pixel 1 is read at byte (3 + 1) * 4 = 16 and written at
  // byte (4 + 2 + 1) * 4 = 28. Destination channels outside the range keep their content.
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x)
      for (int k = c.first; k < c.end; ++k)
        std::memcpy(expect.row(r) + (x * c.dstChannels + c.dstFirst + k - c.first) * e,
                    src.row(r) + (x * c.srcChannels + k) * e, e);
  // Only the source is described by a type word, for example 0x420 for four 2-byte channels. The
  // destination is given by its channel count alone, so its elements have the source's size.
  const int srcType = (c.srcChannels << 8) | (e << 4);
  kx::zouCopyChannels(src.data(), width, height, src.step, srcType, c.first, c.end, dst.data(), dst.step,
                      c.dstChannels, c.dstFirst);
  EXPECT_EQ(dst.bytes, expect.bytes);
}

// The cases include ranges that start past channel 0, destinations with channels left over, and a
// start offset in the destination. {1, 3, 0, 3, 4, 0} widens three channels to four and must keep
// the fourth.
INSTANTIATE_TEST_SUITE_P(Ranges, CopyChannelsTest,
                         ::testing::Values(CopyChannelsCase{1, 4, 1, 3, 2, 0},  // channels 1, 2 -> 0, 1
                                           CopyChannelsCase{1, 3, 0, 3, 4, 0}, CopyChannelsCase{1, 1, 0, 1, 3, 2},
                                           CopyChannelsCase{2, 4, 0, 3, 3, 0}, CopyChannelsCase{2, 2, 1, 2, 1, 0},
                                           CopyChannelsCase{4, 4, 2, 3, 1, 0}, CopyChannelsCase{4, 3, 0, 2, 4, 2},
                                           CopyChannelsCase{8, 2, 0, 2, 2, 0}));

// 0x411 describes four 1-byte channels. Both an empty range (2 to 2) and a reversed one (3 to 1)
// copy nothing.
TEST(CopyChannelsTest, EmptyRangeAndNullDoNothing) {
  StridedBuffer src(16, 2, 0, 72), dst(16, 2, 0, 73);
  const StridedBuffer before = dst;
  kx::zouCopyChannels(src.data(), 4, 2, 16, 0x411, 2, 2, dst.data(), 16, 4, 0);
  kx::zouCopyChannels(src.data(), 4, 2, 16, 0x411, 3, 1, dst.data(), 16, 4, 0);
  kx::zouCopyChannels(nullptr, 4, 2, 16, 0x411, 0, 2, dst.data(), 16, 4, 0);
  kx::zouCopyChannels(src.data(), 4, 2, 16, 0x411, 0, 2, nullptr, 16, 4, 0);
  EXPECT_EQ(dst.bytes, before.bytes);
}

}  // namespace
