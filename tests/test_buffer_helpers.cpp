// Tests of the strided buffer helpers: 2-D/3-D copy and fill, flips, resize
// and neighbourhood tables, mask extents and bounding boxes and the three-band
// threshold, each against a plain reference on random buffers plus the worked
// examples. Guard bytes around every destination catch writes out of place.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "softedge/kx_image.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Destinations are filled with this byte before a call. The reference buffer starts from the same
// fill, so comparing whole buffers exposes a write into row gaps or margins.
constexpr unsigned char kGuard = 0xA5;

// The generator takes a fixed seed and its output sequence is set by the standard, so a failing
// case repeats exactly on the next run. Each byte is the low eight bits of one draw.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<unsigned char>(rng());
  return b;
}

// A strided plane inside a guarded buffer: `rows` rows of `step` bytes, with the
// origin placed so that a negative step still stays inside the buffer.
struct Plane {
  Bytes buf;
  long origin;
  int step;
  // `rows` may be zero or negative and `row_bytes` may be negative, because some cases pass such
  // values on purpose. The size is therefore computed with at least one row, which keeps the
  // allocation positive for the cases below.
  Plane(int row_bytes, int rows, int step_, unsigned char fill) : step(step_) {
    // Uses the step's magnitude, so a bottom-up plane gets as much room as a top-down one.
    const long span = static_cast<long>(std::abs(step_)) * std::max(rows, 1) + row_bytes + 64;
    buf.assign(span + 64, fill);
    // With a negative step, row 0 has the highest address and later rows go down. For 8-byte rows,
    // 6 rows and step -8, span is 120 and the buffer 184 bytes. Row 0 starts at 104 and row 5 at
    // 104 - 40 = 64, leaving 64 guard bytes below it. A positive step needs just a fixed margin of
    // 32 bytes in front.
    origin = step_ < 0 ? span - static_cast<long>(std::abs(step_)) - row_bytes : 32;
  }
  // The index is widened before the multiplication and the step keeps its sign, so the same
  // expression walks up or down the buffer.
  unsigned char* row(int i) { return buf.data() + origin + static_cast<long>(i) * step; }
  unsigned char* base() { return row(0); }
};

// ---------------------------------------------------------------------------
// 2-D copy and fill
// ---------------------------------------------------------------------------

struct Copy2dCase {
  const char* name;
  int row_bytes, rows, src_step, dst_step;
};

// The parameterised tests run under the suite name Cases/Copy2d, while the plain TEST(Copy2d, ...)
// below is in suite Copy2d. That is why both can share the name although their fixtures differ,
// and a test filter has to match both forms.
class Copy2d : public ::testing::TestWithParam<Copy2dCase> {};

// Runs the copy and then the fill on one geometry. Expected planes are built one row at a time
// from the same layout as the destination, so any stepping or block shortcut in the helpers has to
// give identical bytes.
TEST_P(Copy2d, MatchesRowByRowReference) {
  const Copy2dCase& c = GetParam();
  Plane src(c.row_bytes, c.rows, c.src_step, 0);
  // Replaces the contents with the same number of bytes, so the origin computed by the constructor
  // stays valid.
  src.buf = random_bytes(src.buf.size(), 3);
  Plane dst(c.row_bytes, c.rows, c.dst_step, kGuard);
  // Copied before any write, so the reference has the same guards, origin and step as the
  // destination.
  Plane ref = dst;
  for (int y = 0; y < c.rows; ++y) std::memcpy(ref.row(y), src.row(y), c.row_bytes);
  kx::ipf_memcpy_2d(src.base(), c.row_bytes, c.rows, c.src_step, dst.base(), c.dst_step);
  // Compares the entire buffer, not just the rows, so a changed byte between rows or outside the
  // plane fails too.
  EXPECT_EQ(dst.buf, ref.buf);

  // Starts from a new plane because `dst` now holds copied rows. The fill value 0x3c differs from
  // the guard, so a row that was missed shows up as well.
  Plane filled(c.row_bytes, c.rows, c.dst_step, kGuard);
  Plane fref = filled;
  for (int y = 0; y < c.rows; ++y) std::memset(fref.row(y), 0x3c, c.row_bytes);
  kx::ipf_memset_2d(filled.base(), c.row_bytes, c.rows, c.dst_step, 0x3c);
  EXPECT_EQ(filled.buf, fref.buf);
}

// NegativeRowsBlock is the subtle case: -8 bytes times -3 rows gives +24, so a size taken from the
// product alone would look like a valid block. The reference loop runs zero times there, so the
// destination must stay untouched. NoBytes has step 0, which puts every row at the same address
// with nothing to write. The names become part of the test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, Copy2d,
    ::testing::Values(Copy2dCase{"OneBlock", 17, 5, 17, 17}, Copy2dCase{"PaddedSource", 17, 5, 24, 17},
                      Copy2dCase{"PaddedDest", 17, 5, 17, 20}, Copy2dCase{"BothPadded", 9, 7, 16, 12},
                      Copy2dCase{"NegativeSourceStep", 8, 6, -8, 8}, Copy2dCase{"NegativeBoth", 5, 4, -7, -9},
                      Copy2dCase{"OneRow", 33, 1, 40, 33}, Copy2dCase{"NoRows", 8, 0, 8, 8},
                      Copy2dCase{"NegativeRows", 8, -3, 8, 8}, Copy2dCase{"NegativeRowsBlock", -8, -3, -8, -8},
                      Copy2dCase{"NoBytes", 0, 4, 0, 0}),
    [](const ::testing::TestParamInfo<Copy2dCase>& info) { return std::string(info.param.name); });

// A null source must leave the valid destination as it was. The calls with a null destination have
// nothing to compare and pass by returning normally.
TEST(Copy2d, NullBuffersDoNothing) {
  Bytes a(16, 1), b(16, kGuard);
  kx::ipf_memcpy_2d(nullptr, 4, 4, 4, b.data(), 4);
  kx::ipf_memcpy_2d(a.data(), 4, 4, 4, nullptr, 4);
  kx::ipf_memset_2d(nullptr, 4, 4, 4, 0);
  EXPECT_EQ(b, Bytes(16, kGuard));
}

// ---------------------------------------------------------------------------
// 3-D copy and fill
// ---------------------------------------------------------------------------

struct Copy3dCase {
  int row_bytes, rows, slices, src_row, src_slice, dst_row, dst_slice;
};

class Copy3d : public ::testing::TestWithParam<Copy3dCase> {};

TEST_P(Copy3d, MatchesSliceRowReference) {
  const Copy3dCase& c = GetParam();
  // The inner max keeps the size positive when a case has zero or negative slices: slice step 18
  // with -2 slices gives 18 * 1 + 64 = 82 bytes. Row 0 of slice 0 starts at offset 0, so the
  // guards are in the gaps and in the 64-byte tail.
  const std::size_t src_n = static_cast<std::size_t>(std::max(c.src_slice, 1)) * std::max(c.slices, 1) + 64;
  const std::size_t dst_n = static_cast<std::size_t>(std::max(c.dst_slice, 1)) * std::max(c.slices, 1) + 64;
  const Bytes src = random_bytes(src_n, 5);
  Bytes dst(dst_n, kGuard), ref(dst_n, kGuard);
  // The offset is slice times slice step plus row times row step. In the padded case with steps
  // 8/30 and 10/40, slice 2 row 1 is read at 2 * 30 + 8 = 68 and written at 2 * 40 + 10 = 90. Zero
  // or negative counts skip the loops, so the expected buffer is then pure guard.
  for (int s = 0; s < c.slices; ++s)
    for (int r = 0; r < c.rows; ++r)
      std::memcpy(&ref[s * c.dst_slice + r * c.dst_row], &src[s * c.src_slice + r * c.src_row], c.row_bytes);
  kx::ipf_memcpy_3d(src.data(), c.row_bytes, c.rows, c.slices, c.src_row, c.src_slice, dst.data(), c.dst_row,
                    c.dst_slice);
  EXPECT_EQ(dst, ref);

  // The fill is checked on fresh buffers with the destination steps, so leftovers of the copy
  // can't hide a missed row.
  Bytes fill(dst_n, kGuard), fref(dst_n, kGuard);
  for (int s = 0; s < c.slices; ++s)
    for (int r = 0; r < c.rows; ++r) std::memset(&fref[s * c.dst_slice + r * c.dst_row], 0x11, c.row_bytes);
  kx::ipf_memset_3d(fill.data(), c.row_bytes, c.rows, c.slices, c.dst_row, c.dst_slice, 0x11);
  EXPECT_EQ(fill, fref);
}

// These cases have no name generator, so they are numbered by position: inserting one in the
// middle renumbers those after it. The third case pairs a contiguous source with a padded
// destination, where the source can be read as one block but the destination can't be written as
// one.
INSTANTIATE_TEST_SUITE_P(Cases, Copy3d,
                         ::testing::Values(Copy3dCase{6, 3, 4, 6, 18, 6, 18},    // contiguous, still by rows
                                           Copy3dCase{6, 3, 4, 8, 30, 10, 40},   // padded rows and slices
                                           Copy3dCase{5, 2, 3, 5, 10, 7, 20},
                                           Copy3dCase{4, 1, 1, 4, 4, 4, 4},
                                           Copy3dCase{6, 3, 0, 6, 18, 6, 18},    // no slices
                                           Copy3dCase{6, 0, 4, 6, 18, 6, 18},    // no rows
                                           Copy3dCase{6, 3, -2, 6, 18, 6, 18}));

// `b` is the live destination of the call with a null source and must keep its guards.
TEST(Copy3d, NullBuffersDoNothing) {
  Bytes a(64, 1), b(64, kGuard);
  kx::ipf_memcpy_3d(nullptr, 4, 2, 2, 4, 8, b.data(), 4, 8);
  kx::ipf_memcpy_3d(a.data(), 4, 2, 2, 4, 8, nullptr, 4, 8);
  kx::ipf_memset_3d(nullptr, 4, 2, 2, 4, 8, 0);
  EXPECT_EQ(b, Bytes(64, kGuard));
}

// ---------------------------------------------------------------------------
// Vertical flips
// ---------------------------------------------------------------------------

struct VertCase {
  int row_bytes, rows, src_step, dst_step;
};

class FlipVert : public ::testing::TestWithParam<VertCase> {};

// Covers both overloads: six arguments write to a separate destination, four arguments reverse the
// rows inside the source buffer.
TEST_P(FlipVert, CopyAndInPlaceReverseTheRows) {
  const VertCase& c = GetParam();
  Plane src(c.row_bytes, c.rows, c.src_step, 0);
  src.buf = random_bytes(src.buf.size(), 7);
  Plane dst(c.row_bytes, c.rows, c.dst_step, kGuard);
  Plane ref = dst;
  // Output row y takes input row rows - 1 - y. With 5 rows, row 0 takes 4, row 1 takes 3 and row 2
  // maps to itself.
  for (int y = 0; y < c.rows; ++y) std::memcpy(ref.row(y), src.row(c.rows - 1 - y), c.row_bytes);
  kx::ipf_flip_vert(src.base(), c.row_bytes, c.rows, c.src_step, dst.base(), c.dst_step);
  EXPECT_EQ(dst.buf, ref.buf);

  // In place on the source layout: the same rows, everything else untouched.
  Plane inplace = src;
  // The expected result is read from the untouched `src`, not from `iref`. Reading from `iref`
  // would pick up rows already overwritten once y passes the middle.
  Plane iref = src;
  for (int y = 0; y < c.rows; ++y) std::memcpy(iref.row(y), src.row(c.rows - 1 - y), c.row_bytes);
  kx::ipf_flip_vert(inplace.base(), c.row_bytes, c.rows, c.src_step);
  // Padding here is random rather than guard bytes, so it differs from row to row. With 7-byte
  // rows at step 12, swapping full 12-byte steps would move the 5 padding bytes and fail.
  EXPECT_EQ(inplace.buf, iref.buf);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlipVert,
                         ::testing::Values(VertCase{7, 5, 7, 7},      // odd: the middle row stays
                                           VertCase{7, 6, 12, 9},     // even
                                           VertCase{3, 1, 3, 3},      // one row changes nothing
                                           VertCase{4, 0, 4, 4},      // no rows
                                           VertCase{5, 4, -8, 5},     // bottom-up buffers
                                           VertCase{5, 5, -5, -6},
                                           VertCase{16, 3, 16, 16}));

// With a negative step the offset of the last row, (rows - 1) * step, turns positive when there
// are no rows: -1 * -8 = 8 for 0 rows and -4 * -8 = 32 for -3. The far row then appears above the
// base instead of below it, so a loop that compares row pointers could start swapping. Such counts
// must leave the buffer alone.
TEST(FlipVert, NegativeStepWithNoRowsTouchesNothing) {
  Bytes buf(64, kGuard);
  kx::ipf_flip_vert(buf.data() + 32, 8, 0, -8);
  kx::ipf_flip_vert(buf.data() + 32, 8, -3, -8);
  EXPECT_EQ(buf, Bytes(64, kGuard));
}

// The last call goes to the in-place overload, which has a single buffer to check for null.
TEST(FlipVert, NullBuffersDoNothing) {
  Bytes b(16, kGuard);
  kx::ipf_flip_vert(nullptr, 4, 4, 4, b.data(), 4);
  kx::ipf_flip_vert(b.data(), 4, 4, 4, nullptr, 4);
  kx::ipf_flip_vert(nullptr, 4, 4, 4);
  EXPECT_EQ(b, Bytes(16, kGuard));
}

// ---------------------------------------------------------------------------
// Horizontal flips
// ---------------------------------------------------------------------------

struct HorzCase {
  // Width is in pixels, while the two paddings are extra bytes added to each row.
  int width, height, pixel_bytes, src_pad, dst_pad;
};

class FlipHorz : public ::testing::TestWithParam<HorzCase> {};

// The same mirrored reference serves the copying and the in-place overload. Pixels move as units,
// so a reversal of bytes would fail for pixel sizes above 1.
TEST_P(FlipHorz, CopyAndInPlaceMirrorWholePixels) {
  const HorzCase& c = GetParam();
  const int row = c.width * c.pixel_bytes;
  // The helper takes steps in bytes, so the paddings are added after the width has been converted
  // from pixels to bytes.
  const int ss = row + c.src_pad, ds = row + c.dst_pad;
  Plane src(row, c.height, ss, 0);
  src.buf = random_bytes(src.buf.size(), 11);
  Plane dst(row, c.height, ds, kGuard);
  Plane ref = dst;
  // Output pixel x takes input pixel width - 1 - x. For 4 pixels of 3 bytes, output pixel 0 at
  // byte 0 comes from pixel 3 at byte 9.
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      std::memcpy(ref.row(y) + x * c.pixel_bytes, src.row(y) + (c.width - 1 - x) * c.pixel_bytes, c.pixel_bytes);
  kx::ipf_flip_horz(src.base(), c.width, c.height, ss, c.pixel_bytes, dst.base(), ds);
  EXPECT_EQ(dst.buf, ref.buf);

  // Both planes start as copies of the random source, so row padding has to survive the in-place
  // call unchanged.
  Plane inplace = src;
  Plane iref = src;
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      std::memcpy(iref.row(y) + x * c.pixel_bytes, src.row(y) + (c.width - 1 - x) * c.pixel_bytes, c.pixel_bytes);
  kx::ipf_flip_horz(inplace.base(), c.width, c.height, ss, c.pixel_bytes);
  EXPECT_EQ(inplace.buf, iref.buf);
}

// Pixel sizes 1, 2, 3, 4, 5, 8 and 12 exercise common and unusual element widths. Widths are odd
// and even, since an odd width leaves a middle pixel in place. Width 1 must change nothing, and
// width 0 still has 4-byte padded rows that must not be written.
INSTANTIATE_TEST_SUITE_P(Cases, FlipHorz,
                         ::testing::Values(HorzCase{5, 3, 1, 0, 0}, HorzCase{6, 3, 1, 2, 1},
                                           HorzCase{5, 2, 2, 1, 0}, HorzCase{4, 2, 3, 3, 5},
                                           HorzCase{7, 2, 4, 0, 4}, HorzCase{3, 2, 5, 1, 0},
                                           HorzCase{4, 3, 8, 0, 0}, HorzCase{5, 2, 12, 4, 4},
                                           HorzCase{1, 4, 3, 0, 0}, HorzCase{0, 3, 3, 4, 4},
                                           HorzCase{9, 0, 1, 0, 0}));

TEST(FlipHorz, WorkedRows) {
  const unsigned char row[3] = {1, 2, 3};
  unsigned char out[3] = {};
  kx::ipf_flip_horz(row, 3, 1, 3, 1, out, 3);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{3, 2, 1}));
  unsigned char in[3] = {1, 2, 3};
  kx::ipf_flip_horz(in, 3, 1, 3, 1);
  EXPECT_EQ(Bytes(in, in + 3), (Bytes{3, 2, 1}));

  // Two 3-byte pixels swap places as {4, 5, 6} and {1, 2, 3}. Reversing the bytes would give 6, 5,
  // 4, 3, 2, 1 instead.
  const unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
  unsigned char rgb_out[6] = {};
  kx::ipf_flip_horz(rgb, 2, 1, 6, 3, rgb_out, 6);
  EXPECT_EQ(Bytes(rgb_out, rgb_out + 6), (Bytes{4, 5, 6, 1, 2, 3})) << "byte order inside a pixel stays";
}

// A pixel size of 0 or below must be refused as a no-op, both in the copying form and in place.
TEST(FlipHorz, NullAndZeroPixelSizeDoNothing) {
  Bytes b(16, kGuard);
  kx::ipf_flip_horz(nullptr, 4, 4, 4, 1, b.data(), 4);
  kx::ipf_flip_horz(b.data(), 4, 4, 4, 1, nullptr, 4);
  kx::ipf_flip_horz(nullptr, 4, 4, 4, 1);
  Bytes src = random_bytes(16, 1);
  kx::ipf_flip_horz(src.data(), 4, 4, 4, 0, b.data(), 4);
  kx::ipf_flip_horz(b.data(), 4, 4, 4, -2);
  EXPECT_EQ(b, Bytes(16, kGuard));
}

// ---------------------------------------------------------------------------
// Resize tables
// ---------------------------------------------------------------------------

struct NnCase {
  // `want` has one entry per destination sample, and each entry is a source index multiplied by
  // `elem`.
  int src_len, dst_len, elem;
  std::vector<int> want;
};

class ResizeTabNn : public ::testing::TestWithParam<NnCase> {};

TEST_P(ResizeTabNn, WorkedTables) {
  const NnCase& c = GetParam();
  // The table gets two extra entries holding -77. Valid offsets are never negative, so an overrun
  // replaces a value that no correct entry can have.
  std::vector<int> tab(c.want.size() + 2, -77);
  kx::ipf_calc_resize_tab_nn(c.src_len, c.dst_len, tab.data(), c.elem);
  EXPECT_EQ(std::vector<int>(tab.begin(), tab.begin() + c.want.size()), c.want);
  EXPECT_EQ(tab[c.want.size()], -77);
  EXPECT_EQ(tab[c.want.size() + 1], -77);
}

// For 10 to 4 the scale is 2.5, so positions 0, 2.5, 5 and 7.5 plus one half truncate to 0, 3, 5
// and 8. For 2 to 4 with 3-byte pixels, the last position 1.5 rounds to sample 2, which doesn't
// exist, so it is pinned to sample 1 at byte offset 3.
INSTANTIATE_TEST_SUITE_P(Cases, ResizeTabNn,
                         ::testing::Values(NnCase{3, 2, 1, {0, 2}}, NnCase{4, 3, 1, {0, 1, 3}},
                                           NnCase{2, 4, 1, {0, 1, 1, 1}},   // 2 clamped to 1
                                           NnCase{2, 4, 3, {0, 3, 3, 3}},   // byte offsets of 3-byte pixels
                                           NnCase{9, 1, 1, {0}}, NnCase{1, 1, 4, {0}},
                                           NnCase{4, 8, 1, {0, 1, 1, 2, 2, 3, 3, 3}},  // half up, then clamp
                                           NnCase{10, 4, 1, {0, 3, 5, 8}},
                                           NnCase{5, 0, 1, {}}));

// Plain restatement of the table on random lengths: single-precision scale and
// position, rounded half up in double, pinned at the last sample.
TEST(ResizeTabNn, RandomLengthsAgainstReference) {
  std::mt19937 rng(21);
  for (int iter = 0; iter < 300; ++iter) {
    const int src_len = 1 + static_cast<int>(rng() % 700);
    // Starts at 2 because the table for a single destination sample has its own worked case.
    const int dst_len = 2 + static_cast<int>(rng() % 700);
    const int elem = 1 + static_cast<int>(rng() % 4);
    std::vector<int> tab(dst_len + 1, -77);
    kx::ipf_calc_resize_tab_nn(src_len, dst_len, tab.data(), elem);
    // The reference has to keep this mix of precisions. The product `i * s` is rounded to float
    // before one half is added in double; doing it all in double could tip a position near .5 to
    // the neighbouring sample.
    const float s = static_cast<float>(src_len) / static_cast<float>(dst_len);
    std::vector<int> ref(dst_len);
    for (int i = 0; i < dst_len; ++i) ref[i] = elem * static_cast<int>(static_cast<double>(i * s) + 0.5);
    // Pins from the end and stops at the first entry below the last sample. Since the positions
    // never decrease, no earlier entry can need pinning.
    for (int i = dst_len - 1; i >= 0 && ref[i] >= elem * (src_len - 1); --i) ref[i] = elem * (src_len - 1);
    ASSERT_EQ(std::vector<int>(tab.begin(), tab.end() - 1), ref) << src_len << " -> " << dst_len;
    ASSERT_EQ(tab.back(), -77);
    // These checks don't depend on the reference arithmetic: each offset is inside the source,
    // starts on an element boundary and never goes backwards.
    for (int i = 0; i < dst_len; ++i) {
      ASSERT_GE(tab[i], 0);
      ASSERT_LE(tab[i], elem * (src_len - 1));
      ASSERT_EQ(tab[i] % elem, 0);
      if (i) ASSERT_GE(tab[i], tab[i - 1]);
    }
  }
}

// There is nothing to compare; the test passes when the call returns without writing through the
// null pointer.
TEST(ResizeTabNn, NullTableDoesNothing) { kx::ipf_calc_resize_tab_nn(4, 4, nullptr, 1); }

struct BlCase {
  const char* name;
  // For each destination sample `itab` holds the offset of the left source sample, and `ftab` the
  // weight of its right neighbour, one `elem` further on.
  int src_len, dst_len, elem;
  std::vector<int> itab;
  std::vector<float> ftab;
};

class ResizeTabBl : public ::testing::TestWithParam<BlCase> {};

TEST_P(ResizeTabBl, WorkedTablesStayInside) {
  const BlCase& c = GetParam();
  std::vector<int> itab(c.itab.size() + 2, -77);
  std::vector<float> ftab(c.ftab.size() + 2, -7.0f);
  kx::ipf_calc_resize_tab_bl(c.src_len, c.dst_len, itab.data(), ftab.data(), c.elem);
  EXPECT_EQ(std::vector<int>(itab.begin(), itab.begin() + c.itab.size()), c.itab);
  // Exact float comparison works here because the expected weights 0, 0.5 and 1 have exact binary
  // forms.
  EXPECT_EQ(std::vector<float>(ftab.begin(), ftab.begin() + c.ftab.size()), c.ftab);
  // Entries past the expected length must keep their sentinels. In the NoDest case that is the
  // whole of both tables.
  for (std::size_t i = c.itab.size(); i < itab.size(); ++i) EXPECT_EQ(itab[i], -77);
  for (std::size_t i = c.ftab.size(); i < ftab.size(); ++i) EXPECT_EQ(ftab[i], -7.0f);
}

// In HalfSteps the scale is 0.5. Index 5 is at 2.5, giving sample 2 with weight 0.5. Index 6 is at
// 3.0, the last sample, so it is stored as sample 2 with weight 1.0 and reads sample 3 through the
// right neighbour. Index 7 at 3.5 gets the same pair. ElemThree multiplies the offsets by 3 and
// leaves the weights alone. Shrink ends at position 6, below the last sample 7, so nothing is
// pinned.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeTabBl,
    ::testing::Values(
        BlCase{"HalfSteps", 4, 8, 1, {0, 0, 1, 1, 2, 2, 2, 2}, {0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 1.0f, 1.0f}},
        BlCase{"TwoToTwo", 2, 2, 1, {0, 0}, {0.0f, 1.0f}},
        BlCase{"ElemThree", 4, 8, 3, {0, 0, 3, 3, 6, 6, 6, 6}, {0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 1.0f, 1.0f}},
        BlCase{"Shrink", 8, 4, 1, {0, 2, 4, 6}, {0.0f, 0.0f, 0.0f, 0.0f}},
        BlCase{"OneDest", 9, 1, 1, {0}, {0.0f}},
        // A source of fewer than two samples: every entry reads sample 0 alone.
        BlCase{"OneSample", 1, 3, 4, {0, 0, 0}, {0.0f, 0.0f, 0.0f}},
        BlCase{"NoSamples", 0, 3, 1, {0, 0, 0}, {0.0f, 0.0f, 0.0f}},
        BlCase{"NegativeSamples", -3, 2, 1, {0, 0}, {0.0f, 0.0f}},
        BlCase{"NoDest", 5, 0, 1, {}, {}}),
    [](const ::testing::TestParamInfo<BlCase>& info) { return std::string(info.param.name); });

// Random lengths: the reference computation, plus the guarantee that a reader
// of the two samples at itab and itab + elem stays inside the source and gets
// the last sample for positions at or past it.
TEST(ResizeTabBl, RandomLengthsAgainstReference) {
  std::mt19937 rng(22);
  for (int iter = 0; iter < 300; ++iter) {
    // At least two source samples are needed here, because each entry refers to a sample and its
    // right neighbour. Shorter sources are in the worked cases.
    const int src_len = 2 + static_cast<int>(rng() % 700);
    const int dst_len = 2 + static_cast<int>(rng() % 700);
    const int elem = 1 + static_cast<int>(rng() % 4);
    std::vector<int> itab(dst_len + 1, -77);
    std::vector<float> ftab(dst_len + 1, -7.0f);
    kx::ipf_calc_resize_tab_bl(src_len, dst_len, itab.data(), ftab.data(), elem);
    ASSERT_EQ(itab.back(), -77);
    ASSERT_EQ(ftab.back(), -7.0f);
    const float s = static_cast<float>(src_len) / static_cast<float>(dst_len);
    // The walk goes from the end, and `tail` stays true while positions are at or past the last
    // sample. Once one falls below, it stays false for the remaining entries.
    bool tail = true;
    for (int i = dst_len - 1; i >= 0; --i) {
      const float v = static_cast<float>(i) * s;
      const int n = static_cast<int>(v);
      tail = tail && elem * n >= elem * (src_len - 1);
      // A tail entry steps back to the second-last sample with full weight on the right one. With
      // 4 source samples, position 3.5 becomes sample 2 with weight 1.0, not sample 3 with weight
      // 0.5, whose neighbour would be outside.
      const int want_i = tail ? elem * (src_len - 2) : elem * n;
      const float want_f = tail ? 1.0f : v - static_cast<float>(n);
      ASSERT_EQ(itab[i], want_i) << src_len << " -> " << dst_len << " at " << i;
      ASSERT_EQ(ftab[i], want_f) << src_len << " -> " << dst_len << " at " << i;
      ASSERT_GE(itab[i], 0);
      // The right neighbour may be at most the last sample, so a reader can load both samples
      // without a bounds check.
      ASSERT_LE(itab[i] + elem, elem * (src_len - 1));
      ASSERT_GE(ftab[i], 0.0f);
      ASSERT_LE(ftab[i], 1.0f);
    }
  }
}

// Each call leaves out one table. The other must stay unwritten, because a half-filled pair would
// be of no use to a reader.
TEST(ResizeTabBl, NullTablesDoNothing) {
  int itab[2] = {-77, -77};
  float ftab[2] = {-7.0f, -7.0f};
  kx::ipf_calc_resize_tab_bl(4, 2, nullptr, ftab, 1);
  kx::ipf_calc_resize_tab_bl(4, 2, itab, nullptr, 1);
  EXPECT_EQ(itab[0], -77);
  EXPECT_EQ(ftab[0], -7.0f);
}

// ---------------------------------------------------------------------------
// Neighbourhood offsets
// ---------------------------------------------------------------------------

struct NbrCase {
  // `rx` and `ry` are radii, so a full window has (2 * rx + 1) * (2 * ry + 1) offsets, one fewer
  // when the centre is excluded. The caller must provide room for that many.
  int rx, ry, row_step, px_step;
  bool exclude;
  std::vector<int> want;
};

class NbrOffset : public ::testing::TestWithParam<NbrCase> {};

TEST_P(NbrOffset, RasterOrder) {
  const NbrCase& c = GetParam();
  // One extra entry catches an overrun, such as writing the centre although it is excluded.
  std::vector<int> out(c.want.size() + 1, -12345);
  kx::ipf_calc_nbr_offset(c.rx, c.ry, c.row_step, c.px_step, out.data(), c.exclude);
  EXPECT_EQ(std::vector<int>(out.begin(), out.end() - 1), c.want);
  EXPECT_EQ(out.back(), -12345);
}

// With row step 100 and pixel step 1, the top-left neighbour is -100 - 1 = -101. Order matters:
// top row first, left to right in each row. With radii 2 and 0 the row step plays no part, and
// 3-byte pixels give -6 to 6. A negative radius gives an empty table, as does a 1 x 1 window
// without its centre.
INSTANTIATE_TEST_SUITE_P(Cases, NbrOffset,
                         ::testing::Values(NbrCase{1, 1, 100, 1, true, {-101, -100, -99, -1, 1, 99, 100, 101}},
                                           NbrCase{1, 1, 100, 1, false, {-101, -100, -99, -1, 0, 1, 99, 100, 101}},
                                           NbrCase{2, 0, 30, 3, false, {-6, -3, 0, 3, 6}},
                                           NbrCase{0, 1, 7, 1, true, {-7, 7}},
                                           NbrCase{0, 0, 7, 1, true, {}},
                                           NbrCase{0, 0, 7, 1, false, {0}},
                                           NbrCase{-1, 1, 7, 1, false, {}},
                                           NbrCase{1, -1, 7, 1, false, {}}));

TEST(NbrOffset, FiveByFiveHas24WithoutCentre) {
  // Room for 24 offsets and two spare entries. The first offset is -2 * 50 - 2 * 2 = -104.
  std::vector<int> out(26, -12345);
  kx::ipf_calc_nbr_offset(2, 2, 50, 2, out.data(), true);
  std::vector<int> ref;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if (dx || dy) ref.push_back(dy * 50 + dx * 2);
  ASSERT_EQ(ref.size(), 24u);
  EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 24), ref);
  EXPECT_EQ(out[24], -12345);
  kx::ipf_calc_nbr_offset(1, 1, 1, 1, nullptr, true);
}

// ---------------------------------------------------------------------------
// Mask range and bounding boxes
// ---------------------------------------------------------------------------

struct RangeCase {
  // `end` is one past the last non-zero byte, so end - first is the length of the range.
  Bytes v;
  bool found;
  int first, end;
};

class MaskRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(MaskRange, FirstAndEnd) {
  const RangeCase& c = GetParam();
  // Both outputs start at 99, so the not-found cases prove that -1 is actually written rather than
  // left over.
  int first = 99, end = 99;
  EXPECT_EQ(kx::ipf_get_mask_range(c.v.data(), static_cast<int>(c.v.size()), first, end), c.found);
  EXPECT_EQ(first, c.first);
  EXPECT_EQ(end, c.end);
}

// In {0, 5, 0, 7, 0} the range runs from index 1 to 4 and spans the zero between the two hits. The
// empty vector passes length 0, possibly with a null pointer, and must report not found.
INSTANTIATE_TEST_SUITE_P(Cases, MaskRange,
                         ::testing::Values(RangeCase{{0, 5, 0, 7, 0}, true, 1, 4},
                                           RangeCase{{0, 0, 0}, false, -1, -1},
                                           RangeCase{{9}, true, 0, 1},
                                           RangeCase{{1, 1, 1, 1}, true, 0, 4},
                                           RangeCase{{0, 0, 0, 200}, true, 3, 4},
                                           RangeCase{{3, 0, 0, 0}, true, 0, 1},
                                           RangeCase{{}, false, -1, -1}));

TEST(MaskRange, NullOrNonPositiveLength) {
  const unsigned char v[3] = {1, 2, 3};
  int first = 5, end = 5;
  EXPECT_FALSE(kx::ipf_get_mask_range(nullptr, 3, first, end));
  EXPECT_EQ(first, -1);
  EXPECT_EQ(end, -1);
  // Reset because the previous call has already written -1, which would hide a missing write here.
  first = end = 5;
  EXPECT_FALSE(kx::ipf_get_mask_range(v, -2, first, end));
  EXPECT_EQ(first, -1);
  EXPECT_EQ(end, -1);
}

// Direct reference: min and max coordinates of the hits.
bool reference_box(int w, int h, const std::function<bool(int, int)>& hit, int* box) {
  // The limits start inverted, beyond the opposite edges, so the first hit sets all four and no
  // separate first-hit flag is needed.
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (hit(x, y)) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
      }
  // Any hit makes x1 at least 0, so a negative value means that none was found. The box is then
  // zeroed, not left inverted.
  if (x1 < 0) {
    box[0] = box[1] = box[2] = box[3] = 0;
    return false;
  }
  // The box is left, top, right, bottom with the last two exclusive. Hits at (2, 8) and (7, 1)
  // give minima 2 and 1 and maxima 7 and 8, so the box is {2, 1, 8, 9}.
  box[0] = x0;
  box[1] = y0;
  box[2] = x1 + 1;
  box[3] = y1 + 1;
  return true;
}

TEST(MaskRoi, RandomSparseMasksAgainstReference) {
  std::mt19937 rng(31);
  for (int iter = 0; iter < 400; ++iter) {
    const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
    const int step = w + static_cast<int>(rng() % 5);
    // About one threshold in four is an arbitrary byte and the others are 0 to 2. Low values let
    // most hits count, while high ones reject some and so produce partial or empty boxes.
    const unsigned char thr = static_cast<unsigned char>(rng() % 4 == 0 ? rng() : rng() % 3);
    // Padding bytes beyond the row are 255 and must never count.
    Bytes mask(static_cast<std::size_t>(step) * h, 255);
    const int hits = static_cast<int>(rng() % 4);
    // Clears just the first w bytes of each row.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mask[y * step + x] = 0;
    for (int k = 0; k < hits; ++k) {
      const int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
      // The value may be 0 or not above the threshold, and a pixel may be drawn twice. The
      // expected box is therefore computed from the finished mask, not from the number of hits.
      mask[y * step + x] = static_cast<unsigned char>(rng());
    }
    // Starting at -1 makes the comparison fail if an empty result returns false without zeroing
    // the box.
    int box[4] = {-1, -1, -1, -1}, ref[4];
    const bool want = reference_box(w, h, [&](int x, int y) { return mask[y * step + x] > thr; }, ref);
    ASSERT_EQ(kx::ipf_get_mask_roi(mask.data(), w, h, step, box, thr), want);
    ASSERT_EQ(std::vector<int>(box, box + 4), std::vector<int>(ref, ref + 4)) << w << "x" << h;
  }
}

// A pixel counts when its value is strictly greater than `thr`.
struct RoiCase {
  const char* name;
  int w, h;
  std::vector<std::pair<int, int>> pixels;  // set to `value`
  unsigned char value, thr;
  bool found;
  std::vector<int> box;
};

class MaskRoi : public ::testing::TestWithParam<RoiCase> {};

TEST_P(MaskRoi, WorkedMasks) {
  const RoiCase& c = GetParam();
  Bytes mask(static_cast<std::size_t>(c.w) * c.h, 0);
  // The plane has no padding here, so the width is also the row step.
  for (auto [x, y] : c.pixels) mask[y * c.w + x] = c.value;
  int box[4] = {-1, -1, -1, -1};
  EXPECT_EQ(kx::ipf_get_mask_roi(mask.data(), c.w, c.h, c.w, box, c.thr), c.found);
  EXPECT_EQ(std::vector<int>(box, box + 4), c.box);
}

// EqualToThrDoesNotCount and AboveThr fix the strict comparison: 128 against 128 misses, 129 hits.
// No byte exceeds 255, so that threshold always gives an empty box. In SplitHits the box corner
// (2, 1) is not a hit itself; each side comes from a different pixel.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskRoi,
    ::testing::Values(RoiCase{"SinglePixel", 8, 6, {{5, 2}}, 1, 0, true, {5, 2, 6, 3}},
                      RoiCase{"AllZero", 8, 6, {}, 1, 0, false, {0, 0, 0, 0}},
                      RoiCase{"EqualToThrDoesNotCount", 8, 6, {{5, 2}}, 128, 128, false, {0, 0, 0, 0}},
                      RoiCase{"AboveThr", 8, 6, {{5, 2}}, 129, 128, true, {5, 2, 6, 3}},
                      RoiCase{"Corners", 8, 6, {{0, 0}, {7, 5}}, 255, 254, true, {0, 0, 8, 6}},
                      RoiCase{"Thr255NeverHits", 4, 4, {{1, 1}}, 255, 255, false, {0, 0, 0, 0}},
                      RoiCase{"SplitHits", 10, 10, {{2, 8}, {7, 1}}, 9, 0, true, {2, 1, 8, 9}}),
    [](const ::testing::TestParamInfo<RoiCase>& info) { return std::string(info.param.name); });

// Two kinds of failure differ here. A null mask returns false and leaves the box as it was, while
// a valid mask with an empty size returns false and zeroes it.
TEST(MaskRoi, NullAndEmptyPlanes) {
  Bytes mask(16, 255);
  int box[4] = {7, 7, 7, 7};
  EXPECT_FALSE(kx::ipf_get_mask_roi(nullptr, 4, 4, 4, box, 0));
  EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{7, 7, 7, 7})) << "untouched";
  EXPECT_FALSE(kx::ipf_get_mask_roi(mask.data(), 4, 4, 4, nullptr, 0));
  EXPECT_FALSE(kx::ipf_get_mask_roi(mask.data(), 0, 4, 4, box, 0));
  EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{0, 0, 0, 0}));
  // Makes one entry dirty again, since the call before left zeros that would hide a missing write.
  box[0] = 7;
  EXPECT_FALSE(kx::ipf_get_mask_roi(mask.data(), 4, -1, 4, box, 0));
  EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{0, 0, 0, 0}));
}

TEST(MaskDiffRoi, RandomPairsAgainstReference) {
  std::mt19937 rng(41);
  for (int iter = 0; iter < 400; ++iter) {
    const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
    const int as = w + static_cast<int>(rng() % 4), bs = w + static_cast<int>(rng() % 4);
    Bytes a(static_cast<std::size_t>(as) * h, 1), b(static_cast<std::size_t>(bs) * h, 2);  // paddings differ
    // Both planes get the same random bytes inside the rows, so at first they differ in the
    // padding alone, which must not count.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a[y * as + x] = b[y * bs + x] = static_cast<unsigned char>(rng());
    const int diffs = static_cast<int>(rng() % 4);
    for (int k = 0; k < diffs; ++k) {
      const int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
      // The added amount is 1 to 255 and the sum wraps at 256, so the result can't equal the byte
      // in `a`: 250 plus 10 becomes 4. Drawing the same pixel twice still leaves a difference,
      // because the sum starts from `a`.
      b[y * bs + x] = static_cast<unsigned char>(a[y * as + x] + 1 + rng() % 255);
    }
    int box[4] = {-1, -1, -1, -1}, ref[4];
    const bool want = reference_box(w, h, [&](int x, int y) { return a[y * as + x] != b[y * bs + x]; }, ref);
    ASSERT_EQ(kx::ipf_get_mask_diff_roi(a.data(), w, h, as, b.data(), bs, box), want);
    ASSERT_EQ(std::vector<int>(box, box + 4), std::vector<int>(ref, ref + 4));
  }
}

TEST(MaskDiffRoi, NullBuffersLeaveTheBox) {
  Bytes a(16, 1), b(16, 2);
  int box[4] = {7, 7, 7, 7};
  EXPECT_FALSE(kx::ipf_get_mask_diff_roi(nullptr, 4, 4, 4, b.data(), 4, box));
  EXPECT_FALSE(kx::ipf_get_mask_diff_roi(a.data(), 4, 4, 4, nullptr, 4, box));
  EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{7, 7, 7, 7}));
  EXPECT_FALSE(kx::ipf_get_mask_diff_roi(a.data(), 4, 4, 4, b.data(), 4, nullptr));
  // The same buffers with valid pointers differ at every pixel and give the full box, which shows
  // that the false results above came from the null arguments.
  EXPECT_TRUE(kx::ipf_get_mask_diff_roi(a.data(), 4, 4, 4, b.data(), 4, box));
  EXPECT_EQ(std::vector<int>(box, box + 4), (std::vector<int>{0, 0, 4, 4}));
}

// ---------------------------------------------------------------------------
// Threshold
// ---------------------------------------------------------------------------

struct ThresholdCase {
  const char* name;
  unsigned char t1, t2, lo, mid, hi;
};

class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, EveryValueAgainstTheBands) {
  const ThresholdCase& c = GetParam();
  // 256 values in a 16 x 16 plane with padded rows on both sides.
  const int w = 16, h = 16, ss = 19, ds = 21;
  Bytes src(ss * h, 0), dst(ds * h, kGuard);
  // Value v goes to row v / 16, column v % 16. For 50 that is row 3, column 2: offset 3 * 19 + 2 =
  // 59 in the source and 3 * 21 + 2 = 65 in the destination, so mixing up the steps would be
  // noticed.
  for (int v = 0; v < 256; ++v) src[(v / w) * ss + v % w] = static_cast<unsigned char>(v);
  kx::ipf_threshold(src.data(), w, h, ss, dst.data(), ds, c.t1, c.t2, c.lo, c.mid, c.hi);
  // Going through all 256 byte values leaves no untested boundary for the chosen bounds.
  for (int v = 0; v < 256; ++v) {
    // Bands in order; with t1 > t2 the low band reaches up to t1 - 1.
    const unsigned char want = v < c.t1 ? c.lo : (v < c.t2 ? c.mid : c.hi);
    ASSERT_EQ(dst[(v / w) * ds + v % w], want) << "value " << v;
  }
  // The five padding bytes of each destination row must still hold the guard.
  for (int y = 0; y < h; ++y)
    for (int x = w; x < ds; ++x) ASSERT_EQ(dst[y * ds + x], kGuard);
}

// Equal bounds, as in MattingUse, leave no room for the middle band and give a two-level result.
// With t2 = 255 the value 255 still takes `hi`, because the comparison is strict. DescendingBounds
// gives `lo` below 200 and `hi` from there on, so `mid` never appears.
INSTANTIATE_TEST_SUITE_P(Cases, Threshold,
                         ::testing::Values(ThresholdCase{"ThreeBands", 50, 200, 10, 20, 30},
                                           ThresholdCase{"MattingUse", 129, 129, 0, 0, 255},
                                           ThresholdCase{"AllHigh", 0, 0, 1, 2, 3},
                                           ThresholdCase{"EmptyLow", 0, 100, 1, 2, 3},
                                           ThresholdCase{"EmptyHigh", 10, 255, 1, 2, 3},
                                           ThresholdCase{"DescendingBounds", 200, 50, 1, 2, 3}),
                         [](const ::testing::TestParamInfo<ThresholdCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Threshold, WorkedValues) {
  const unsigned char src[6] = {0, 99, 100, 128, 129, 255};
  unsigned char dst[6] = {};
  kx::ipf_threshold(src, 6, 1, 6, dst, 6, 0, 0, 1, 2, 3);
  EXPECT_EQ(Bytes(dst, dst + 6), Bytes(6, 3)) << "t1 = t2 = 0 maps everything to val_hi";
  kx::ipf_threshold(src, 6, 1, 6, dst, 6, 129, 129, 0, 0, 255);
  EXPECT_EQ(Bytes(dst, dst + 6), (Bytes{0, 0, 0, 0, 255, 255}));
  // A value equal to a bound belongs to the band above it: 100 gives 20 and 129 gives 30, while 99
  // and 128 stay in the lower bands.
  kx::ipf_threshold(src, 6, 1, 6, dst, 6, 100, 129, 10, 20, 30);
  EXPECT_EQ(Bytes(dst, dst + 6), (Bytes{10, 10, 20, 20, 30, 30}));
}

// With these bounds 200 would map to 255, so a write that ignored the null source check could not
// pass for a guard byte.
TEST(Threshold, NullBuffersDoNothing) {
  Bytes a(16, 200), b(16, kGuard);
  kx::ipf_threshold(nullptr, 4, 4, 4, b.data(), 4, 1, 1, 0, 0, 255);
  kx::ipf_threshold(a.data(), 4, 4, 4, nullptr, 4, 1, 1, 0, 0, 255);
  EXPECT_EQ(b, Bytes(16, kGuard));
}

}  // namespace
