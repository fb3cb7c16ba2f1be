// Box sum, pixel count and rounded box mean of interleaved images. Running
// column sums and vector prefix rows give each box sum as the difference of
// two entries, wrapping like the plain integral-image rule (box_filter_plain.h,
// run by the scalar target), so the bytes are the same; counts come in closed
// form and the mean divides exactly in vector lanes.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "image/box_filter.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "image/box_filter_plain.h"
#include "image/byte_span.h"
#include "image/parallel_sections.h"
#include "softedge/kx_image.h"

HWY_BEFORE_NAMESPACE();
namespace kx {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// ---------------------------------------------------------------------------
// Row kernels. Column sums and prefix rows hold TSum lanes that wrap: 32 bits
// in general, 16 bits for 8-bit sources whose whole windows sum to at most
// 65535 (so that every box sum, a difference of two prefix entries, is exact
// modulo 2^16), which puts twice as many lanes in a vector.
// ---------------------------------------------------------------------------

// A row's elements as unsigned lanes of D (two's complement for ints).
template <class D>
HWY_INLINE hn::Vec<D> LoadWidened(D d, const unsigned char* p) {
  return hn::PromoteTo(d, hn::LoadU(hn::Rebind<uint8_t, D>(), p));
}
template <class D>
HWY_INLINE hn::Vec<D> LoadWidened(D d, const int* p) {
  return hn::LoadU(d, reinterpret_cast<const uint32_t*>(p));
}

// col[i] += add[i] - sub[i]: one row enters the column sums, one leaves.
template <typename TSum, typename TSrc>
void AccumulateRow(const TSrc* add, const TSrc* sub, TSum* col, size_t n) {
  const hn::ScalableTag<TSum> d;
  const size_t N = hn::Lanes(d);
  size_t i = 0;
  for (; i + N <= n; i += N) {
    const auto v = hn::Add(hn::LoadU(d, col + i), LoadWidened(d, add + i));
    hn::StoreU(hn::Sub(v, LoadWidened(d, sub + i)), d, col + i);
  }
  for (; i < n; ++i) col[i] = static_cast<TSum>(col[i] + static_cast<TSum>(add[i]) - static_cast<TSum>(sub[i]));
}

// The running sum of each channel along an interleaved row, one 128-bit
// vector at a time on every target (its lane shifts stay within a block,
// which is cheap everywhere). Within a vector the lanes of a channel are
// summed by shifted adds (Hillis-Steele steps of kCh, 2 kCh, ... lanes).
template <size_t kCh, size_t kShift = kCh, class D>
HWY_INLINE hn::Vec<D> ScanWithinVector(D d, hn::Vec<D> v) {
  if constexpr (kShift >= hn::MaxLanes(D())) {
    return v;
  } else {
    return ScanWithinVector<kCh, 2 * kShift>(d, hn::Add(v, hn::ShiftLeftLanes<kShift>(d, v)));
  }
}

// Lane j of the result is the last lane of v that holds the channel of lane
// j of the next vector: the vector's last kCh lanes, repeated.
template <size_t kCh, class D>
HWY_INLINE hn::Vec<D> ChannelTotals(D d, hn::Vec<D> v) {
  constexpr size_t kLanes = hn::MaxLanes(D());
  constexpr size_t kLaneBytes = sizeof(hn::TFromD<D>);
  const hn::Repartition<uint8_t, D> d8;
  alignas(16) uint8_t idx[16];
  for (size_t j = 0; j < kLanes; ++j)
    for (size_t b = 0; b < kLaneBytes; ++b)
      idx[j * kLaneBytes + b] = static_cast<uint8_t>((kLanes - kCh + j % kCh) * kLaneBytes + b);
  return hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(d8, v), hn::Load(d8, idx)));
}

// col[i] += add[i] - sub[i] (one row enters the column sums, one leaves),
// then prefix[0 .. kCh) = 0 and prefix[kCh + i] = prefix[i] + col[i].
template <size_t kCh, typename TSum, typename TSrc>
void StepAndScanCh(const TSrc* add, const TSrc* sub, TSum* col, TSum* prefix, size_t n) {
  const hn::Full128<TSum> d;
  constexpr size_t kLanes = hn::MaxLanes(hn::Full128<TSum>());
  for (size_t c = 0; c < kCh; ++c) prefix[c] = 0;
  auto carry = hn::Zero(d);  // each lane: the running total of its channel
  size_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    auto v = hn::Add(hn::LoadU(d, col + i), LoadWidened(d, add + i));
    v = hn::Sub(v, LoadWidened(d, sub + i));
    hn::StoreU(v, d, col + i);
    const auto local = ScanWithinVector<kCh>(d, v);
    hn::StoreU(hn::Add(local, carry), d, prefix + kCh + i);
    // Where the lane count is a multiple of the channel count every vector
    // starts at the same channel and the totals simply add up (a short
    // dependency chain); otherwise the phase moves on, and the totals are
    // taken from the prefix just stored.
    if constexpr (kLanes % kCh == 0)
      carry = hn::Add(carry, ChannelTotals<kCh>(d, local));
    else
      carry = ChannelTotals<kCh>(d, hn::Add(local, carry));
  }
  for (; i < n; ++i) {
    col[i] = static_cast<TSum>(col[i] + static_cast<TSum>(add[i]) - static_cast<TSum>(sub[i]));
    prefix[kCh + i] = static_cast<TSum>(prefix[i] + col[i]);
  }
}

template <typename TSum, typename TSrc>
void StepAndScan(const TSrc* add, const TSrc* sub, TSum* col, TSum* prefix, size_t n, size_t ch) {
  switch (ch) {
    case 1:
      return StepAndScanCh<1>(add, sub, col, prefix, n);
    case 2:
      return StepAndScanCh<2>(add, sub, col, prefix, n);
    case 3:
      return StepAndScanCh<3>(add, sub, col, prefix, n);
    case 4:
      return StepAndScanCh<4>(add, sub, col, prefix, n);
    default:
      AccumulateRow(add, sub, col, n);
      for (size_t c = 0; c < ch; ++c) prefix[c] = 0;
      for (size_t i = 0; i < n; ++i) prefix[ch + i] = static_cast<TSum>(prefix[i] + col[i]);
  }
}

// Box sum from two prefix entries, as 32 bits.
template <typename TSum>
HWY_INLINE uint32_t BoxSum(const TSum* hi, const TSum* lo, size_t i) {
  return static_cast<TSum>(hi[i] - lo[i]);
}
// The same for the lanes of D (32-bit lanes), from prefix rows of TSum.
template <class D>
HWY_INLINE hn::Vec<D> BoxSums(D d, const uint32_t* hi, const uint32_t* lo) {
  return hn::Sub(hn::LoadU(d, hi), hn::LoadU(d, lo));
}
template <class D>
HWY_INLINE hn::Vec<D> BoxSums(D d, const uint16_t* hi, const uint16_t* lo) {
  const hn::Rebind<uint16_t, D> d16;
  return hn::PromoteTo(d, hn::Sub(hn::LoadU(d16, hi), hn::LoadU(d16, lo)));
}

// Runs body(i) over [0, n) a vector of N at a time; the last partial vector
// is redone as the vector that ends at n (the callers write outputs that none
// of their inputs overlap, so writing a few of them twice is harmless).
template <class Body>
HWY_INLINE void ForEachVector(size_t n, size_t N, const Body& body) {
  size_t i = 0;
  for (; i + N <= n; i += N) body(i);
  if (i < n) body(n - N);
}

// out[i] = hi[i] - lo[i]: the box sums of a row of windows.
template <typename TSum>
void RowSums(const TSum* hi, const TSum* lo, int32_t* out, size_t n) {
  const hn::Full128<uint32_t> du;
  const hn::RebindToSigned<decltype(du)> di;
  constexpr size_t N = hn::MaxLanes(hn::Full128<uint32_t>());
  if (n < N) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<int32_t>(BoxSum(hi, lo, i));
    return;
  }
  ForEachVector(n, N, [&](size_t i) { hn::StoreU(hn::BitCast(di, BoxSums(du, hi + i, lo + i)), di, out + i); });
}

// Stores quotients: whole for an int output, their low 8 bits for a byte one.
template <class D>
HWY_INLINE void StoreQuotients(D d, hn::Vec<D> q, int32_t* out) {
  hn::StoreU(q, d, out);
}
template <class D>
HWY_INLINE void StoreQuotients(D /*d*/, hn::Vec<D> q, unsigned char* out) {
  const hn::RebindToUnsigned<D> du;
  const hn::Rebind<uint8_t, D> d8;
  hn::StoreU(hn::TruncateTo(d8, hn::BitCast(du, q)), d8, out);
}

// Counts that RowMeansSmall takes: odd ones up to 2047. The division is
// exact for every count up to 16416 (see below); odd counts up to 2047 are
// the windows that matter most (every whole window, and windows cut to an
// odd number of rows, of up to 45 x 45 pixels) and a domain small enough for
// the test suite to check every (sum, count) pair. Other counts take the
// double-precision division.
constexpr int32_t kMaxSmallCount = 2047;
HWY_INLINE bool small_count(int32_t count) { return count >= 1 && count <= kMaxSmallCount && (count & 1); }

using D4 = hn::Full128<uint32_t>;
using V4 = hn::Vec<D4>;

// Quotients 0 .. 255 that RowMeansSmall leaves in the low bits of the float
// 2^23 + k, stored whole or as bytes.
HWY_INLINE void StoreSmallQuotients(D4 d, V4 bits, int32_t* out) {
  const hn::RebindToSigned<D4> di;
  hn::StoreU(hn::BitCast(di, hn::Sub(bits, hn::Set(d, 0x4B000000u))), di, out);
}
HWY_INLINE void StoreSmallQuotients(D4 d, V4 bits, unsigned char* out) {
  const hn::Repartition<uint8_t, D4> d8;
  alignas(16) static constexpr uint8_t kLowBytes[16] = {0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12};
  const uint32_t four =
      hn::GetLane(hn::BitCast(d, hn::TableLookupBytes(hn::BitCast(d8, bits), hn::Load(d8, kLowBytes))));
  std::memcpy(out, &four, sizeof(four));  // lanes 0 .. 3 in memory order (little-endian targets)
}

// Means of a row of windows of 8-bit pixels with a small count, in float
// lanes. With s the true sum (0 <= s <= 255 count, so no wrap) and
// v = s + (count >> 1), the quotient wanted is k = floor(v / count), and
// x = v + 0.5 lies strictly inside (k count, (k + 1) count), at least 0.5
// from either end. x < 2^22 is exact in float, and t = x * fl(1 / count)
// carries two roundings: |t - x / count| <= (x / count)(2^-23 + 2^-48), which
// stays below 0.5 / count while x < 2^22 (1 - 2^-25); x <= 255.5 count + 0.5
// keeps that for every count up to 16416. So t lies strictly between k and
// k + 1, and t + (2^23 - 0.5) (exact sum strictly within half a unit of the
// integer 2^23 + k, where floats are the integers) rounds to 2^23 + k, whose
// bits are 0x4B000000 + k. The test suite checks every (sum, count) pair of
// this range.
template <typename TSum, typename TDst>
void RowMeansSmall(const TSum* hi, const TSum* lo, TDst* out, size_t n, int32_t count) {
  const D4 du;
  const hn::RebindToSigned<D4> di;
  const hn::RebindToFloat<D4> df;
  constexpr size_t N = hn::MaxLanes(D4());
  if (n < N) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<TDst>(box_plain::rounded_quotient(BoxSum(hi, lo, i), count));
    return;
  }
  const auto offset = hn::Set(df, static_cast<float>(count >> 1) + 0.5f);
  const auto recip = hn::Set(df, 1.0f / static_cast<float>(count));
  const auto to_integer = hn::Set(df, 8388607.5f);  // 2^23 - 0.5
  ForEachVector(n, N, [&](size_t i) {
    const auto sum = hn::BitCast(di, BoxSums(du, hi + i, lo + i));
    const auto t = hn::Mul(hn::Add(hn::ConvertTo(df, sum), offset), recip);
    StoreSmallQuotients(du, hn::BitCast(du, hn::Add(t, to_integer)), out + i);
  });
}

// Means for any sums and counts (int sources, large windows), in double
// lanes: v = sum + (count >> 1) wraps to an int as in the plain rule, and
// v / count in double is correctly rounded. That rounding cannot reach or
// cross an integer: a non-integral quotient lies at least 1 / count from
// the nearest one, while the rounding error is at most |v / count| 2^-53
// < 1 / count because |v| < 2^31. The truncation is therefore v / count
// in integer arithmetic.
template <typename TSum, typename TDst>
void RowMeansExact(const TSum* hi, const TSum* lo, TDst* out, size_t n, int32_t count) {
  const hn::ScalableTag<double> dd;
  const hn::Rebind<int32_t, decltype(dd)> di;
  const hn::Rebind<uint32_t, decltype(dd)> du;
  const size_t N = hn::Lanes(dd);
  if (n < N) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<TDst>(box_plain::rounded_quotient(BoxSum(hi, lo, i), count));
    return;
  }
  const auto half = hn::Set(du, static_cast<uint32_t>(count >> 1));
  const auto divisor = hn::Set(dd, static_cast<double>(count));
  ForEachVector(n, N, [&](size_t i) {
    const auto v = hn::BitCast(di, hn::Add(BoxSums(du, hi + i, lo + i), half));
    StoreQuotients(di, hn::DemoteTo(di, hn::Div(hn::PromoteTo(dd, v), divisor)), out + i);
  });
}

// ---------------------------------------------------------------------------
// Window geometry and the row walk
// ---------------------------------------------------------------------------

// One call's windows over its available area (the rectangle plus the usable
// margins), in pixels and rows of that area.
struct Box {
  std::ptrdiff_t width, height, ch;
  std::ptrdiff_t rx, ry;
  box_plain::Reach m;
  std::ptrdiff_t area_w, area_h;
  std::ptrdiff_t in0, in1;  // columns whose window the area does not cut

  // Area rows inside the window of output row y.
  std::ptrdiff_t rows_in(std::ptrdiff_t y) const {
    const std::ptrdiff_t a = y + m.top;
    return std::min(a + ry, area_h - 1) - std::max(a - ry, std::ptrdiff_t(0)) + 1;
  }
  // First and end area column of the window of output column x.
  std::ptrdiff_t col_lo(std::ptrdiff_t x) const { return std::max(x + m.left - rx, std::ptrdiff_t(0)); }
  std::ptrdiff_t col_end(std::ptrdiff_t x) const { return std::min(x + m.left + rx + 1, area_w); }
  // Window pixels inside the area, wrapping to an int like the plain rule.
  int32_t count(std::ptrdiff_t cols, std::ptrdiff_t rows) const {
    return static_cast<int32_t>(static_cast<uint32_t>(cols) * static_cast<uint32_t>(rows));
  }
};

// The windows of a call with a non-empty rectangle, or false where the plain
// rule keeps the call: windows whose padded plane lies beyond the filters'
// limits ((W2 + 1) x (H2 + 1) of 2^31 or more). The plain rule allocates that
// plane, so such calls still end as they always did (an allocation failure
// for windows far larger than memory).
bool make_box(int width, int height, int channels, int kw, int kh, const int* margins, Box& b) {
  b.width = width;
  b.height = height;
  b.ch = channels;
  b.rx = box_plain::half_window(kw);
  b.ry = box_plain::half_window(kh);
  const int64_t w2 = static_cast<int64_t>(width) + 2 * b.rx, h2 = static_cast<int64_t>(height) + 2 * b.ry;
  const int64_t limit = int64_t(1) << 31;
  if (w2 + 1 >= limit || h2 + 1 >= limit || (w2 + 1) * (h2 + 1) >= limit) return false;
  b.m = box_plain::usable_margins(margins, static_cast<int>(b.rx), static_cast<int>(b.ry));
  b.area_w = b.width + b.m.left + b.m.right;
  b.area_h = b.height + b.m.top + b.m.bottom;
  b.in0 = std::min(b.rx - b.m.left, b.width);
  b.in1 = std::max(b.in0, b.width + b.m.right - b.rx);
  return true;
}

// Address range of a strided block, for the test whether two buffers share
// memory: `rows` rows of `row_elems` elements, `step` elements apart.
template <typename T>
softedge_span::ByteSpan span_of(const T* p, std::ptrdiff_t rows, std::ptrdiff_t step, std::ptrdiff_t row_elems) {
  constexpr std::ptrdiff_t kSize = sizeof(T);
  return softedge_span::byte_span(p, step * kSize, rows, row_elems * kSize);
}
using softedge_span::spans_overlap;

template <typename TSrc>
const TSrc* area_start(const TSrc* src, const Box& b, int src_step) {
  return src - b.m.left * b.ch - b.m.top * static_cast<std::ptrdiff_t>(src_step);
}
// Whether the fast path may write dst (and a caller's cnt) row by row while
// it reads: neither shares memory with the area it reads or with the other,
// and the rows of each lie apart. Other calls keep the plain rule, which reads
// everything before it writes and writes in its own order.
template <typename TSrc, typename TDst>
bool writes_apart(const Box& b, const TSrc* src, int src_step, const TDst* dst, int dst_step, const int* cnt,
                  int cnt_step) {
  auto rows_apart = [&](std::ptrdiff_t step, std::ptrdiff_t row_elems) {
    return b.height == 1 || std::abs(step) >= row_elems;
  };
  const auto area = span_of(area_start(src, b, src_step), b.area_h, src_step, b.area_w * b.ch);
  const auto out = span_of(dst, b.height, dst_step, b.width * b.ch);
  if (spans_overlap(area, out) || !rows_apart(dst_step, b.width * b.ch)) return false;
  if (!cnt) return true;
  const auto counts = span_of(cnt, b.height, cnt_step, b.width);
  return !spans_overlap(area, counts) && !spans_overlap(out, counts) && rows_apart(cnt_step, b.width);
}

// A row of zeros as long as an area row, standing for the rows above and
// below the area. It is only read, so one serves every band of a call.
template <typename TSrc>
std::unique_ptr<TSrc[]> zero_row(const Box& b) {
  return std::unique_ptr<TSrc[]>(new TSrc[static_cast<size_t>(b.area_w * b.ch)]());
}

// Walks output rows [y0, y1): the column sums over the window's area rows
// are kept up to date by one row entering and one leaving per output row,
// and sink(y, prefix) gets the prefix row of those sums. The first step of
// the walk removes the row above the window of y0, so that row is summed in
// at the start with the rest.
template <typename TSum, typename TSrc, class Sink>
void walk_rows_as(const Box& b, const TSrc* area, std::ptrdiff_t src_step, const TSrc* zeros, std::ptrdiff_t y0,
                  std::ptrdiff_t y1, const Sink& sink) {
  const size_t n = static_cast<size_t>(b.area_w * b.ch);
  std::unique_ptr<TSum[]> col(new TSum[n]());
  std::unique_ptr<TSum[]> prefix(new TSum[n + static_cast<size_t>(b.ch)]);
  auto row = [&](std::ptrdiff_t ya) { return ya >= 0 && ya < b.area_h ? area + ya * src_step : zeros; };

  const std::ptrdiff_t first = std::max<std::ptrdiff_t>(y0 + b.m.top - b.ry - 1, 0);
  const std::ptrdiff_t last = std::min<std::ptrdiff_t>(y0 + b.m.top + b.ry - 1, b.area_h - 1);
  for (std::ptrdiff_t ya = first; ya <= last; ++ya) AccumulateRow(row(ya), zeros, col.get(), n);
  for (std::ptrdiff_t y = y0; y < y1; ++y) {
    StepAndScan(row(y + b.m.top + b.ry), row(y + b.m.top - b.ry - 1), col.get(), prefix.get(), n,
                static_cast<size_t>(b.ch));
    sink(y, prefix.get());
  }
}

// With the narrowest column sums that hold every box sum of the call: 16
// bits for 8-bit sources whose whole windows have at most 257 pixels
// (255 x 257 = 65535).
template <typename TSrc, class Sink>
void walk_rows(const Box& b, const TSrc* area, std::ptrdiff_t src_step, const TSrc* zeros, std::ptrdiff_t y0,
               std::ptrdiff_t y1, const Sink& sink) {
  if (y0 >= y1) return;
  if constexpr (std::is_same<TSrc, unsigned char>::value) {
    if ((2 * b.rx + 1) * (2 * b.ry + 1) <= 257) return walk_rows_as<uint16_t>(b, area, src_step, zeros, y0, y1, sink);
  }
  walk_rows_as<uint32_t>(b, area, src_step, zeros, y0, y1, sink);
}

// Box sums of one output row: the columns whose window is whole in vector
// lanes, the cut ones at the borders one by one.
struct SumRows {
  const Box& b;
  int* dst;
  std::ptrdiff_t dst_step;
  template <typename TSum>
  void operator()(std::ptrdiff_t y, const TSum* prefix) const {
    int* d = dst + y * dst_step;
    const std::ptrdiff_t ch = b.ch;
    auto cut = [&](std::ptrdiff_t x0, std::ptrdiff_t x1) {
      for (std::ptrdiff_t x = x0; x < x1; ++x) {
        const TSum* hi = prefix + b.col_end(x) * ch;
        const TSum* lo = prefix + b.col_lo(x) * ch;
        for (std::ptrdiff_t c = 0; c < ch; ++c) d[x * ch + c] = static_cast<int>(BoxSum(hi, lo, c));
      }
    };
    cut(0, b.in0);
    if (b.in1 > b.in0)
      RowSums(prefix + (b.in0 + b.m.left + b.rx + 1) * ch, prefix + (b.in0 + b.m.left - b.rx) * ch, d + b.in0 * ch,
              static_cast<size_t>((b.in1 - b.in0) * ch));
    cut(b.in1, b.width);
  }
};

// Means (and, for a caller's map, counts) of one output row. Whole windows
// share one count, so they divide in vector lanes: in float for 8-bit
// sources with a small count, in double otherwise.
template <typename TDst, typename TSrc>
struct MeanRows {
  const Box& b;
  TDst* dst;
  std::ptrdiff_t dst_step;
  int* cnt;
  std::ptrdiff_t cnt_step;
  template <typename TSum>
  void operator()(std::ptrdiff_t y, const TSum* prefix) const {
    TDst* d = dst + y * dst_step;
    int* c = cnt ? cnt + y * cnt_step : nullptr;
    const std::ptrdiff_t ch = b.ch;
    const std::ptrdiff_t rows = b.rows_in(y);
    auto cut = [&](std::ptrdiff_t x0, std::ptrdiff_t x1) {
      for (std::ptrdiff_t x = x0; x < x1; ++x) {
        const TSum* hi = prefix + b.col_end(x) * ch;
        const TSum* lo = prefix + b.col_lo(x) * ch;
        const int32_t n = b.count(b.col_end(x) - b.col_lo(x), rows);
        if (c) c[x] = n;
        for (std::ptrdiff_t k = 0; k < ch; ++k)
          d[x * ch + k] = static_cast<TDst>(box_plain::rounded_quotient(BoxSum(hi, lo, k), n));
      }
    };
    cut(0, b.in0);
    if (b.in1 > b.in0) {
      const int32_t n = b.count(2 * b.rx + 1, rows);
      if (c) std::fill(c + b.in0, c + b.in1, n);
      const TSum* hi = prefix + (b.in0 + b.m.left + b.rx + 1) * ch;
      const TSum* lo = prefix + (b.in0 + b.m.left - b.rx) * ch;
      const size_t len = static_cast<size_t>((b.in1 - b.in0) * ch);
      if constexpr (std::is_same<TSrc, unsigned char>::value) {
        if (small_count(n))
          RowMeansSmall(hi, lo, d + b.in0 * ch, len, n);
        else
          RowMeansExact(hi, lo, d + b.in0 * ch, len, n);
      } else {
        RowMeansExact(hi, lo, d + b.in0 * ch, len, n);
      }
    }
    cut(b.in1, b.width);
  }
};

// ---------------------------------------------------------------------------
// The filters
// ---------------------------------------------------------------------------

// Box sums row by row on the calling thread.
template <typename TSrc>
void sum_filter_fast(const TSrc* src, int width, int height, int src_step, int channels, int* dst, int dst_step, int kw,
                     int kh, const int* margins) {
  if (width <= 0 || height <= 0 || channels <= 0) return;
  Box b;
  if (!make_box(width, height, channels, kw, kh, margins, b) ||
      !writes_apart(b, src, src_step, dst, dst_step, static_cast<const int*>(nullptr), 0)) {
    box_plain::sum_filter<int, TSrc, int>(src, width, height, src_step, channels, dst, dst_step, kw, kh, margins);
    return;
  }
  const std::unique_ptr<TSrc[]> zeros = zero_row<TSrc>(b);
  walk_rows(b, area_start(src, b, src_step), src_step, zeros.get(), 0, height, SumRows{b, dst, dst_step});
}

// Counts in closed form: the window's columns inside the area times its rows.
void count_filter_fast(int* cnt, int width, int height, int cnt_step, int kw, int kh, const int* margins) {
  if (!cnt || width <= 0 || height <= 0) return;
  Box b;
  if (!make_box(width, height, 1, kw, kh, margins, b)) {
    box_plain::count_filter(cnt, width, height, cnt_step, kw, kh, margins);
    return;
  }
  for (std::ptrdiff_t y = 0; y < b.height; ++y) {
    int* c = cnt + y * static_cast<std::ptrdiff_t>(cnt_step);
    const std::ptrdiff_t rows = b.rows_in(y);
    for (std::ptrdiff_t x = 0; x < b.in0; ++x) c[x] = b.count(b.col_end(x) - b.col_lo(x), rows);
    std::fill(c + b.in0, c + b.in1, b.count(2 * b.rx + 1, rows));
    for (std::ptrdiff_t x = b.in1; x < b.width; ++x) c[x] = b.count(b.col_end(x) - b.col_lo(x), rows);
  }
}

// Sums, counts and division row by row within each of the four bands of
// the parallel region; no full-size map is needed. The bands share the
// call's geometry and zero row; each keeps its own column sums.
template <typename TDst, typename TSrc>
void mean_filter_fast(const TSrc* src, int width, int height, int src_step, int channels, TDst* dst, int dst_step,
                      int* cnt, int cnt_step, int kw, int kh, const int* margins) {
  if (!src || !dst) return;
  if (width <= 0 || height <= 0 || channels <= 0) return;
  Box b;
  const bool plain = !make_box(width, height, channels, kw, kh, margins, b) ||
                     !writes_apart(b, src, src_step, dst, dst_step, cnt, cnt_step);
  if (plain) {
    box_plain::mean_filter(src, width, height, src_step, channels, dst, dst_step, cnt, cnt_step, kw, kh, margins);
    return;
  }
  const TSrc* area = area_start(src, b, src_step);
  const std::unique_ptr<TSrc[]> zeros = zero_row<TSrc>(b);
  const MeanRows<TDst, TSrc> sink{b, dst, dst_step, cnt, cnt_step};
  softedge_parallel::run_four_bands(height,
                                    [&](int y0, int y1) { walk_rows(b, area, src_step, zeros.get(), y0, y1, sink); });
}

#endif  // HWY_TARGET != HWY_SCALAR

// Per-target entry points; the scalar target runs the plain rule.
#if HWY_TARGET == HWY_SCALAR
#define SOFTEDGE_BOX_PATH(fast, plain) plain
#else
#define SOFTEDGE_BOX_PATH(fast, plain) fast
#endif

void SumFilterU8(const unsigned char* src, int width, int height, int src_step, int channels, int* dst, int dst_step,
                 int kw, int kh, const int* margins) {
  SOFTEDGE_BOX_PATH(sum_filter_fast, (box_plain::sum_filter<int, unsigned char, int>))
  (src, width, height, src_step, channels, dst, dst_step, kw, kh, margins);
}
void SumFilterI32(const int* src, int width, int height, int src_step, int channels, int* dst, int dst_step, int kw,
                  int kh, const int* margins) {
  SOFTEDGE_BOX_PATH(sum_filter_fast, (box_plain::sum_filter<int, int, int>))
  (src, width, height, src_step, channels, dst, dst_step, kw, kh, margins);
}
void CountFilter(int* cnt, int width, int height, int cnt_step, int kw, int kh, const int* margins) {
  SOFTEDGE_BOX_PATH(count_filter_fast, box_plain::count_filter)(cnt, width, height, cnt_step, kw, kh, margins);
}
void MeanFilterU8I32(const unsigned char* src, int width, int height, int src_step, int channels, int* dst,
                     int dst_step, int* cnt, int cnt_step, int kw, int kh, const int* margins) {
  SOFTEDGE_BOX_PATH(mean_filter_fast, box_plain::mean_filter)
  (src, width, height, src_step, channels, dst, dst_step, cnt, cnt_step, kw, kh, margins);
}
void MeanFilterI32I32(const int* src, int width, int height, int src_step, int channels, int* dst, int dst_step,
                      int* cnt, int cnt_step, int kw, int kh, const int* margins) {
  SOFTEDGE_BOX_PATH(mean_filter_fast, box_plain::mean_filter)
  (src, width, height, src_step, channels, dst, dst_step, cnt, cnt_step, kw, kh, margins);
}
void MeanFilterU8U8(const unsigned char* src, int width, int height, int src_step, int channels, unsigned char* dst,
                    int dst_step, int* cnt, int cnt_step, int kw, int kh, const int* margins) {
  SOFTEDGE_BOX_PATH(mean_filter_fast, box_plain::mean_filter)
  (src, width, height, src_step, channels, dst, dst_step, cnt, cnt_step, kw, kh, margins);
}
#undef SOFTEDGE_BOX_PATH

}  // namespace HWY_NAMESPACE
}  // namespace kx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kx {

HWY_EXPORT(SumFilterU8);
HWY_EXPORT(SumFilterI32);
HWY_EXPORT(CountFilter);
HWY_EXPORT(MeanFilterU8I32);
HWY_EXPORT(MeanFilterI32I32);
HWY_EXPORT(MeanFilterU8U8);

namespace {
void dispatch_sum(const unsigned char* src, int width, int height, int src_step, int channels, int* dst, int dst_step,
                  int kw, int kh, const int* margins) {
  HWY_DYNAMIC_DISPATCH(SumFilterU8)(src, width, height, src_step, channels, dst, dst_step, kw, kh, margins);
}
void dispatch_sum(const int* src, int width, int height, int src_step, int channels, int* dst, int dst_step, int kw,
                  int kh, const int* margins) {
  HWY_DYNAMIC_DISPATCH(SumFilterI32)(src, width, height, src_step, channels, dst, dst_step, kw, kh, margins);
}
}  // namespace

template <typename TDst, typename TSrc, typename TAcc>
void _sum_filter_2D(const TSrc* src, int width, int height, int src_step, int channels, TDst* dst, int dst_step, int kw,
                    int kh, int* margins) {
  static_assert(std::is_same<TDst, int>::value && std::is_same<TAcc, int>::value, "int sums into int maps only");
  dispatch_sum(src, width, height, src_step, channels, dst, dst_step, kw, kh, margins);
}

template SOFTEDGE_API void _sum_filter_2D<int, unsigned char, int>(const unsigned char*, int, int, int, int, int*, int,
                                                                   int, int, int*);
template SOFTEDGE_API void _sum_filter_2D<int, int, int>(const int*, int, int, int, int, int*, int, int, int, int*);

void ipf_sum_filter(const unsigned char* src, int width, int height, int src_step, int channels, int* dst, int dst_step,
                    int kw, int kh, int* margins) {
  if (!src || !dst) return;
  dispatch_sum(src, width, height, src_step, channels, dst, dst_step, kw, kh, margins);
}

void ipf_sum_filter(const int* src, int width, int height, int src_step, int channels, int* dst, int dst_step, int kw,
                    int kh, int* margins) {
  if (!src || !dst) return;
  dispatch_sum(src, width, height, src_step, channels, dst, dst_step, kw, kh, margins);
}

void ipf_count_filter_pixels(int* cnt, int width, int height, int cnt_step, int kw, int kh, int* margins) {
  HWY_DYNAMIC_DISPATCH(CountFilter)(cnt, width, height, cnt_step, kw, kh, margins);
}

void ipf_mean_filter(const unsigned char* src, int width, int height, int src_step, int channels, int* dst,
                     int dst_step, int* cnt, int cnt_step, int kw, int kh, int* margins) {
  HWY_DYNAMIC_DISPATCH(MeanFilterU8I32)
  (src, width, height, src_step, channels, dst, dst_step, cnt, cnt_step, kw, kh, margins);
}

void ipf_mean_filter(const int* src, int width, int height, int src_step, int channels, int* dst, int dst_step,
                     int* cnt, int cnt_step, int kw, int kh, int* margins) {
  HWY_DYNAMIC_DISPATCH(MeanFilterI32I32)
  (src, width, height, src_step, channels, dst, dst_step, cnt, cnt_step, kw, kh, margins);
}

void ipf_mean_filter(const unsigned char* src, int width, int height, int src_step, int channels, unsigned char* dst,
                     int dst_step, int* cnt, int cnt_step, int kw, int kh, int* margins) {
  HWY_DYNAMIC_DISPATCH(MeanFilterU8U8)
  (src, width, height, src_step, channels, dst, dst_step, cnt, cnt_step, kw, kh, margins);
}

}  // namespace kx
#endif  // HWY_ONCE
