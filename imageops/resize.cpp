// kx::zouResize: corner-anchored coordinate maps (22.10 fixed point, or
// double for float pixels), the source description kx::Resampler and the
// nearest-neighbour and bilinear kernels, chosen through constant tables by
// channel kind and then by channel count. Cubic kernels live in
// cubic_resampler.cpp. The vector row kernels here (byte gathers, and the
// 8-bit bilinear and cubic row steps) serve both files.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imageops/resize.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "imageops/resize_kernels.h"
#include "imageops/resize_separable.h"

HWY_BEFORE_NAMESPACE();
namespace kx {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

bool HasVectorKernels() { return HWY_TARGET != HWY_SCALAR; }

// The bytes of a gather plan, byte by byte over [from, to).
inline void GatherPlain(const resize_detail::GatherPlan& p, const uint8_t* s, uint8_t* d, size_t from, size_t to) {
  const int* off = p.off.data();
  for (size_t m = from; m < to; ++m) d[m] = s[off[m]];
}

#if HWY_TARGET == HWY_SCALAR

void GatherRow(const resize_detail::GatherPlan& p, const uint8_t* s, uint8_t* d) { GatherPlain(p, s, d, 0, p.off.size()); }
size_t Int32Lanes() { return 1; }
void AlongRowU8(const resize_detail::AlongPlan& p, const uint8_t* s, int32_t* h, size_t from, size_t to) {
  resize_detail::along_u8_plain(p, s, h, from, to);
}
void AcrossRowsU8(const int32_t* const* rows, size_t n, int taps, size_t count, const int32_t* const* wy,
                  uint8_t* const* out) {
  for (size_t r = 0; r < count; ++r) resize_detail::across_u8_plain(rows, taps, wy[r], out[r], 0, n);
}

#else

// One 16-byte block after another: one table is a load and a shuffle, two
// tables two of each merged (indices of the other table select zero).
void GatherRow(const resize_detail::GatherPlan& p, const uint8_t* HWY_RESTRICT s, uint8_t* HWY_RESTRICT d) {
  const hn::Full128<uint8_t> d8;
  const size_t blocks = p.start.size();
  if (blocks == 0) {
    GatherPlain(p, s, d, 0, p.off.size());
    return;
  }
  const int* start = p.start.data();
  const int* base = p.base.data();
  const uint8_t* idx = p.idx.data();
  const uint8_t* tables = p.tables.data();
  bool by_bytes = false;
  for (size_t b = 0; b < blocks; ++b) {
    const uint8_t* ix = idx + 32 * b;
    uint8_t* out = d + start[b];
    if (tables[b] == 1) {
      hn::StoreU(hn::TableLookupBytes(hn::LoadU(d8, s + base[b]), hn::LoadU(d8, ix)), d8, out);
    } else if (tables[b] == 2) {
      const uint8_t* t = s + base[b];
      const auto lo = hn::TableLookupBytesOr0(hn::LoadU(d8, t), hn::LoadU(d8, ix));
      const auto hi = hn::TableLookupBytesOr0(hn::LoadU(d8, t + 16), hn::LoadU(d8, ix + 16));
      hn::StoreU(hn::Or(lo, hi), d8, out);
    } else {
      by_bytes = true;
    }
  }
  // Blocks without tables after the loop, which then keeps its registers.
  if (by_bytes)
    for (size_t b = 0; b < blocks; ++b)
      if (tables[b] == 0) GatherPlain(p, s, d, start[b], start[b] + 16);
}

// a / 1024 truncated toward zero: negative values are biased by 1023 before
// the arithmetic shift (the bias comes from a comparison, not a shift: on
// some cores vector shifts have a single port).
template <class D, class V>
HWY_INLINE V TruncDiv1024(D d, V a) {
  return hn::ShiftRight<10>(hn::Add(a, hn::IfThenElseZero(hn::Lt(a, hn::Zero(d)), hn::Set(d, 1023))));
}

// Runs step(m) over [0, n) in whole vectors of `lanes`, the last one
// overlapping its neighbour (each step writes only from its inputs, so
// running an element twice gives the same bytes); false when n < lanes.
template <class Step>
HWY_INLINE bool ForVectors(size_t n, size_t lanes, const Step& step) {
  if (n < lanes) return false;
  size_t m = 0;
  for (; m + lanes <= n; m += lanes) step(m);
  if (m < n) step(n - lanes);
  return true;
}

size_t Int32Lanes() { return hn::Lanes(hn::ScalableTag<int32_t>()); }

// Along-row sums of elements [from, to) of a source row, vector by vector
// of the plan (from a multiple of the lanes): bilinear
// (1024 - fx) p0 + fx p1, which is fx (p1 - p0) + 1024 p0, and cubic
// tdiv(sum of w_t p_t), as sums of 16-bit products in 32-bit lanes (exact:
// bytes times 16-bit weights). A windowed vector's pair of taps 2q, 2q + 1
// is the 16 bytes at its window + 2q pixels, shuffled into the low and high
// halves of each lane by the vector's indices.
template <int kTaps>
HWY_INLINE void AlongRowTaps(const resize_detail::AlongPlan& p, const uint8_t* HWY_RESTRICT s,
                             int32_t* HWY_RESTRICT h, size_t from, size_t to) {
  const hn::ScalableTag<int32_t> d32;
  const hn::Repartition<int16_t, decltype(d32)> d16;
  const hn::Repartition<uint8_t, decltype(d32)> d8;
  const size_t lanes = hn::Lanes(d32), n = p.n, pair_step = 2 * static_cast<size_t>(p.pixel);
  const int32_t* HWY_RESTRICT w = p.w.data();
  const int* HWY_RESTRICT base = p.base.data();
  const uint8_t* HWY_RESTRICT idx = p.idx.data();
  const uint8_t* HWY_RESTRICT windowed = p.windowed.data();
  auto windowed_at = [&](size_t v, size_t m) {
    const auto ix = hn::LoadU(d8, idx + 4 * lanes * v);
    const uint8_t* win = s + base[v];
    auto odd = hn::Zero(d32);
    auto even = hn::ReorderWidenMulAccumulate(d32, hn::BitCast(d16, hn::TableLookupBytesOr0(hn::LoadDup128(d8, win), ix)),
                                              hn::BitCast(d16, hn::LoadU(d32, w + m)), hn::Zero(d32), odd);
    if constexpr (kTaps == 2) {
      hn::StoreU(hn::RearrangeToOddPlusEven(even, odd), d32, h + m);
    } else {
      const auto pair23 = hn::TableLookupBytesOr0(hn::LoadDup128(d8, win + pair_step), ix);
      even = hn::ReorderWidenMulAccumulate(d32, hn::BitCast(d16, pair23), hn::BitCast(d16, hn::LoadU(d32, w + n + m)),
                                           even, odd);
      hn::StoreU(TruncDiv1024(d32, hn::RearrangeToOddPlusEven(even, odd)), d32, h + m);
    }
  };
  // Whole vectors of the range, then the last vector of the row, which may
  // overlap its neighbour; the vectors without a window follow, element by
  // element (a call inside the first loop would cost it its registers).
  const size_t vectors = p.base.size(), last = vectors - 1;
  const size_t v_begin = from / lanes, v_end = to == n ? last : to / lanes;
  for (size_t v = v_begin; v < v_end; ++v)
    if (windowed[v]) windowed_at(v, v * lanes);
  if (to == n && windowed[last]) windowed_at(last, n - lanes);
  if (p.all_windowed) return;
  for (size_t v = v_begin; v < v_end; ++v)
    if (!windowed[v]) resize_detail::along_u8_plain(p, s, h, v * lanes, v * lanes + lanes);
  if (to == n && !windowed[last]) resize_detail::along_u8_plain(p, s, h, n - lanes, n);
}

void AlongRowU8(const resize_detail::AlongPlan& p, const uint8_t* HWY_RESTRICT s, int32_t* HWY_RESTRICT h,
                size_t from, size_t to) {
  if (p.lanes != hn::Lanes(hn::ScalableTag<int32_t>()) || p.base.empty())
    resize_detail::along_u8_plain(p, s, h, from, to);
  else if (p.taps == 2)
    AlongRowTaps<2>(p, s, h, from, to);
  else
    AlongRowTaps<4>(p, s, h, from, to);
}

// Stores 4 L bytes, byte kByte of every 32-bit lane of four vectors holding
// elements [0, L), [L, 2L), [2L, 3L) and [3L, 4L) of a run. A byte shuffle
// inside each 16-byte block moves those bytes of vector q's four lanes of
// block k into quarter q of block k; the four results are merged, and for
// vectors wider than 16 bytes a permutation of 32-bit lanes puts the
// quarters in order.
template <int kByte, class D32, class V>
HWY_INLINE void StoreBytes4(D32 d32, V a, V b, V c, V e, uint8_t* HWY_RESTRICT out) {
  const hn::Repartition<uint8_t, D32> d8;
  constexpr uint8_t z = 0x80, b0 = kByte, b1 = kByte + 4, b2 = kByte + 8, b3 = kByte + 12;
  alignas(16) static constexpr uint8_t kQuarter[4][16] = {{b0, b1, b2, b3, z, z, z, z, z, z, z, z, z, z, z, z},
                                                          {z, z, z, z, b0, b1, b2, b3, z, z, z, z, z, z, z, z},
                                                          {z, z, z, z, z, z, z, z, b0, b1, b2, b3, z, z, z, z},
                                                          {z, z, z, z, z, z, z, z, z, z, z, z, b0, b1, b2, b3}};
  auto quarter = [&](V v, int q) {
    return hn::TableLookupBytesOr0(hn::BitCast(d8, v), hn::LoadDup128(d8, kQuarter[q]));
  };
  auto bytes = hn::BitCast(d32, hn::Or(hn::Or(quarter(a, 0), quarter(b, 1)), hn::Or(quarter(c, 2), quarter(e, 3))));
  constexpr size_t kLanes = hn::MaxLanes(d32);
  if constexpr (kLanes > 4) {
    // Lane 4 k + q (block k, quarter q) holds elements q L + 4 k .. + 3.
    constexpr size_t kBlocks = kLanes / 4;
    int32_t order[kLanes];
    for (size_t p = 0; p < kLanes; ++p) order[p] = static_cast<int32_t>(4 * (p % kBlocks) + p / kBlocks);
    bytes = hn::TableLookupLanes(bytes, hn::SetTableIndices(d32, order));
  }
  hn::StoreU(hn::BitCast(d8, bytes), d8, out);
}

// Across-row result of vector m of cached row sums: bilinear
// tdiv(top + tdiv(fy (bot - top))), cubic tdiv(sum of wy_r h_r) clamped to
// 0..255. The bilinear v = top + tdiv(...) lies between top and bot, which
// for 8-bit sources lie in 0..255 x 1024, so its division is a plain shift
// and the result needs no clamp. The cubic sum may be divided rounding down:
// where that differs from truncation the sum is negative, and both clamp
// to 0.
template <int kTaps, class D32>
struct AcrossU8 {
  D32 d32;
  const int32_t* HWY_RESTRICT r0;
  const int32_t* HWY_RESTRICT r1;
  const int32_t* HWY_RESTRICT r2;
  const int32_t* HWY_RESTRICT r3;
  hn::Vec<D32> w0, w1, w2, w3;

  AcrossU8(D32 d, const int32_t* const* rows, const int32_t* wy)
      : d32(d), r0(rows[0]), r1(rows[1]), r2(kTaps == 4 ? rows[2] : nullptr), r3(kTaps == 4 ? rows[3] : nullptr),
        w0(hn::Set(d, wy[0])), w1(hn::Set(d, kTaps == 4 ? wy[1] : 0)), w2(hn::Set(d, kTaps == 4 ? wy[2] : 0)),
        w3(hn::Set(d, kTaps == 4 ? wy[3] : 0)) {}

  HWY_INLINE hn::Vec<D32> operator()(size_t m) const {
    if constexpr (kTaps == 2) {
      const auto top = hn::LoadU(d32, r0 + m);
      const auto v = hn::Add(top, TruncDiv1024(d32, hn::Mul(w0, hn::Sub(hn::LoadU(d32, r1 + m), top))));
      return hn::ShiftRight<10>(v);
    } else {
      auto sum = hn::Mul(w0, hn::LoadU(d32, r0 + m));
      sum = hn::Add(sum, hn::Mul(w1, hn::LoadU(d32, r1 + m)));
      sum = hn::Add(sum, hn::Mul(w2, hn::LoadU(d32, r2 + m)));
      sum = hn::Add(sum, hn::Mul(w3, hn::LoadU(d32, r3 + m)));
      return hn::Min(hn::Max(hn::ShiftRight<10>(sum), hn::Zero(d32)), hn::Set(d32, 255));
    }
  }
};

// Across-row results of one destination row as bytes: four vectors at a
// time, then single vectors, then the plain rule for runs shorter than a
// vector.
template <int kTaps>
HWY_INLINE void AcrossOneRow(const int32_t* const* rows, size_t n, const int32_t* wy, uint8_t* HWY_RESTRICT d) {
  const hn::ScalableTag<int32_t> d32;
  const hn::Rebind<uint8_t, decltype(d32)> d8;
  const size_t lanes = hn::Lanes(d32);
  const AcrossU8<kTaps, decltype(d32)> value(d32, rows, wy);
  if (ForVectors(n, 4 * lanes, [&](size_t m) {
        StoreBytes4<0>(d32, value(m), value(m + lanes), value(m + 2 * lanes), value(m + 3 * lanes), d + m);
      }))
    return;
  if (ForVectors(n, lanes, [&](size_t m) { hn::StoreU(hn::DemoteTo(d8, value(m)), d8, d + m); })) return;
  resize_detail::across_u8_plain(rows, kTaps, wy, d, 0, n);
}

// Bilinear results of several destination rows on the same two cached rows
// (fractions wy[r][0], outputs out[r]). With D = bot - top and the bias
// b = 1023 where D < 0, the result tdiv(top + tdiv(fy D)) is
// (1024 top + fy D + b) >> 20: the quotient's remainder cannot carry past
// the last 20 bits, and adding b where fy D = 0 changes nothing. For 8-bit
// sources that sum is below 2^28, so 16 times it fits 32 unsigned bits, computed in
// wrapping arithmetic as 16384 top + 16 b (shared by the rows) plus
// (16 fy) D, and the result is its top byte.
HWY_INLINE void AcrossBilinearRows(const int32_t* const* rows, size_t n, size_t count, const int32_t* const* wy,
                                   uint8_t* const* out) {
  const hn::ScalableTag<int32_t> d32;
  const size_t lanes = hn::Lanes(d32);
  const int32_t* HWY_RESTRICT r0 = rows[0];
  const int32_t* HWY_RESTRICT r1 = rows[1];
  const auto bias = hn::Set(d32, 16 * 1023);
  const bool done = ForVectors(n, 4 * lanes, [&](size_t m) {
    hn::Vec<decltype(d32)> shared[4], diff[4];
    for (size_t q = 0; q < 4; ++q) {
      const auto top = hn::LoadU(d32, r0 + m + q * lanes);
      diff[q] = hn::Sub(hn::LoadU(d32, r1 + m + q * lanes), top);
      shared[q] = hn::Add(hn::ShiftLeft<14>(top), hn::IfThenElseZero(hn::Lt(diff[q], hn::Zero(d32)), bias));
    }
    for (size_t r = 0; r < count; ++r) {
      const auto f = hn::Set(d32, 16 * wy[r][0]);
      hn::Vec<decltype(d32)> v[4];
      for (size_t q = 0; q < 4; ++q) v[q] = hn::Add(shared[q], hn::Mul(f, diff[q]));
      StoreBytes4<3>(d32, v[0], v[1], v[2], v[3], out[r] + m);
    }
  });
  if (!done)
    for (size_t r = 0; r < count; ++r) AcrossOneRow<2>(rows, n, wy[r], out[r]);
}

void AcrossRowsU8(const int32_t* const* rows, size_t n, int taps, size_t count, const int32_t* const* wy,
                  uint8_t* const* out) {
  if (taps == 2)
    AcrossBilinearRows(rows, n, count, wy, out);
  else
    for (size_t r = 0; r < count; ++r) AcrossOneRow<4>(rows, n, wy[r], out[r]);
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace kx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kx {

using namespace resize_detail;

HWY_EXPORT(HasVectorKernels);
HWY_EXPORT(GatherRow);
HWY_EXPORT(Int32Lanes);
HWY_EXPORT(AlongRowU8);
HWY_EXPORT(AcrossRowsU8);

// ---------------------------------------------------------------------------
// Row kernels shared by the nearest, bilinear and cubic drivers
// ---------------------------------------------------------------------------

namespace resize_detail {

namespace {
// Whether the vector row kernels run on this CPU (on the scalar target they
// are the plain rules, and the drivers run the per-pixel kernels instead).
bool resize_vectors_available() { return HWY_DYNAMIC_DISPATCH(HasVectorKernels)(); }
}  // namespace

void plan_gather(GatherPlan& plan, int limit) {
  const std::size_t n = plan.off.size();
  const std::size_t blocks = n < 16 ? 0 : (n + 15) / 16;
  plan.start.resize(blocks);
  plan.base.resize(blocks);
  plan.tables.resize(blocks);
  plan.idx.resize(32 * blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    const int start = static_cast<int>(std::min(16 * b, n - 16));
    const int* off = plan.off.data() + start;
    const int lo = *std::min_element(off, off + 16), hi = *std::max_element(off, off + 16);
    const int span = hi - lo + 1;
    int tables = 0;
    if (span <= 16 && limit >= 16)
      tables = 1;
    else if (span <= 32 && limit >= 32)
      tables = 2;
    plan.start[b] = start;
    plan.tables[b] = static_cast<uint8_t>(tables);
    plan.base[b] = 0;
    if (tables == 0) continue;
    // Near the end of the row the tables start early enough to end inside it.
    const int base = std::min(lo, limit - 16 * tables);
    plan.base[b] = base;
    uint8_t* ix = plan.idx.data() + 32 * b;
    for (int t = 0; t < 16; ++t) {
      const int i = off[t] - base;  // 0 .. 16 x tables - 1
      ix[t] = static_cast<uint8_t>(i < 16 ? i : 0x80);
      ix[16 + t] = static_cast<uint8_t>(i >= 16 ? i - 16 : 0x80);
    }
  }
}

void plan_along(AlongPlan& plan, int row_bytes) {
  const std::size_t lanes = HWY_DYNAMIC_DISPATCH(Int32Lanes)(), n = plan.n;
  const int pixel = plan.pixel;
  plan.lanes = lanes;
  const std::size_t vectors = lanes < 4 || n < lanes ? 0 : (n + lanes - 1) / lanes;
  plan.base.resize(vectors);
  plan.windowed.resize(vectors);
  plan.idx.assign(4 * lanes * vectors, 0x80);
  plan.all_windowed = true;
  // The last window (taps taps - 2 and taps - 1) starts taps - 2 pixels on.
  const int last_base = row_bytes - (plan.taps - 2) * pixel - 16;
  for (std::size_t v = 0; v < vectors; ++v) {
    const int* off = plan.off.data() + std::min(lanes * v, n - lanes);
    const int lo = *std::min_element(off, off + lanes), hi = *std::max_element(off, off + lanes);
    const bool windowed = hi + pixel - lo < 16 && last_base >= 0;
    plan.windowed[v] = windowed;
    plan.all_windowed = plan.all_windowed && windowed;
    plan.base[v] = 0;
    if (!windowed) continue;
    // Near the end of the row the window starts early enough to end inside it.
    const int base = std::min(lo, last_base);
    plan.base[v] = base;
    // Lane j: the element's first tap of the pair, a zero byte, the second
    // tap, a zero byte.
    for (std::size_t j = 0; j < lanes; ++j) {
      uint8_t* ix = plan.idx.data() + 4 * (lanes * v + j);
      ix[0] = static_cast<uint8_t>(off[j] - base);
      ix[2] = static_cast<uint8_t>(off[j] - base + pixel);
    }
  }
}

void run_gather(const GatherPlan& plan, const unsigned char* s, unsigned char* d) {
  HWY_DYNAMIC_DISPATCH(GatherRow)(plan, s, d);
}

// The vector form of resize_separable for 8-bit elements: each needed source
// row is filtered once into the ring by the along-row kernel, and the
// across-row kernel writes the interpolating columns of destination rows as
// one run each. The destination rows on the same source rows are combined
// together, chunk by chunk of elements, right after the chunk's new sums are
// made. The interpolating columns are consecutive for the maps of zouResize
// (they are monotonic); for any others the plain rule runs.
namespace {

// Elements of the cached rows worked at a time (a multiple of 32), and
// destination rows combined in one call.
constexpr std::size_t kChunk = 2048;
constexpr int kRun = 4;

template <int N>
bool separable_u8(void* dst, int dstWidth, int dstHeight, int dstStep, const int* xmap, const int* ymap,
                  const Resampler& src, const int* cubic_tab) {
  const int K = cubic_tab ? 4 : 2, first = cubic_tab ? -1 : 0;
  ColumnPlan plan;
  plan_columns(plan, K, first, N, xmap, dstWidth, src.width);
  const std::size_t n = static_cast<std::size_t>(plan.n_interp) * N;
  AlongPlan along;
  along.n = n;
  along.taps = K;
  along.pixel = N;
  along.off.resize(n);
  along.w.resize(K / 2 * n);
  for (int c = 0; c < plan.n_interp; ++c) {
    if (plan.interp_col[c] != plan.interp_col[0] + c * N) return false;
    const int frac = plan.interp_frac[c];
    const int* wx = cubic_tab ? cubic_tab + 4 * frac : nullptr;
    for (int k = 0; k < N; ++k) {
      const std::size_t m = static_cast<std::size_t>(c) * N + k;
      along.off[m] = plan.interp_first[c] + k;
      if (cubic_tab) {
        along.w[m] = pack_pair(wx[0], wx[1]);
        along.w[n + m] = pack_pair(wx[2], wx[3]);
      } else {
        along.w[m] = pack_pair(1024 - frac, frac);
      }
    }
  }
  if (n > 0) plan_along(along, src.width * N);

  // Ring slot r % K holds the sums of source row tag[r % K].
  int tag[4] = {INT_MIN, INT_MIN, INT_MIN, INT_MIN};
  // Destination rows closer than a row's bytes overlap: they are then
  // written one after the other, whole, as the plain rule does.
  const bool rows_apart = dstStep >= static_cast<long long>(dstWidth) * N;
  const std::size_t chunk = rows_apart ? kChunk : n;
  const int run = rows_apart ? kRun : 1;
  int frac[kRun];
  for (int i = 0; i < dstHeight;) {
    const int y = ymap[i] >> 10;
    if (y < 0 || y >= src.height) {
      ++i;
      continue;
    }
    if (plan.n_interp == 0 || !window_inside(y + first, src.height, K)) {
      // No row window: the interpolating columns copy pixel x as well.
      const unsigned char* s = src_row<unsigned char>(src, y);
      unsigned char* d = dst_row<unsigned char>(dst, dstStep, i);
      copy_interp_columns<unsigned char, N>(plan, s, d);
      copy_copy_columns<unsigned char, N>(plan, s, d);
      ++i;
      continue;
    }
    // The run of destination rows [i, end) on the same source rows, and the
    // source rows the ring does not hold yet.
    int end = i + 1;
    while (rows_apart && end < dstHeight && (ymap[end] >> 10) == y) ++end;
    const int top = y + first;
    int fresh[4], n_fresh = 0;
    for (int r = top; r < top + K; ++r)
      if (tag[r % K] != r) {
        tag[r % K] = r;
        fresh[n_fresh++] = r;
      }
    // Chunk by chunk, so that the sums just made are still in the
    // first-level cache when the rows of the run combine them.
    for (std::size_t e0 = 0, e1; e0 < n; e0 = e1) {
      e1 = n - e0 < 2 * chunk ? n : e0 + chunk;
      for (int f = 0; f < n_fresh; ++f)
        HWY_DYNAMIC_DISPATCH(AlongRowU8)(along, src_row<unsigned char>(src, fresh[f]),
                                         plan.ring + (fresh[f] % K) * n, e0, e1);
      const int32_t* rows[4];
      for (int t = 0; t < K; ++t) rows[t] = plan.ring + ((top + t) % K) * n + e0;
      for (int ii0 = i; ii0 < end; ii0 += run) {
        const int count = std::min(run, end - ii0);
        const int32_t* wy[kRun];
        unsigned char* out[kRun];
        for (int r = 0; r < count; ++r) {
          const int ii = ii0 + r;
          frac[r] = ymap[ii] & 0x3ff;
          wy[r] = cubic_tab ? cubic_tab + 4 * frac[r] : &frac[r];
          out[r] = dst_row<unsigned char>(dst, dstStep, ii) + plan.interp_col[0] + e0;
        }
        HWY_DYNAMIC_DISPATCH(AcrossRowsU8)(rows, e1 - e0, K, count, wy, out);
      }
    }
    const unsigned char* s = src_row<unsigned char>(src, y);
    for (int ii = i; ii < end; ++ii) copy_copy_columns<unsigned char, N>(plan, s, dst_row<unsigned char>(dst, dstStep, ii));
    i = end;
  }
  return true;
}

// Whether every weight of the 1024 phases fits 16 bits.
bool table_fits_16_bits(const int* tab) {
  for (int i = 0; i < 4 * 1024; ++i)
    if (tab[i] < INT16_MIN || tab[i] > INT16_MAX) return false;
  return true;
}

}  // namespace

bool resize_separable_u8(void* dst, int dstWidth, int dstHeight, int dstStep, int channels, const int* xmap,
                         const int* ymap, const Resampler& src, const int* cubic_tab) {
  typedef bool (*Driver)(void*, int, int, int, const int*, const int*, const Resampler&, const int*);
  static const Driver kByChannels[4] = {&separable_u8<1>, &separable_u8<2>, &separable_u8<3>, &separable_u8<4>};
  if (!resize_vectors_available() || (cubic_tab && !table_fits_16_bits(cubic_tab))) return false;
  if (dstWidth <= 0 || dstHeight <= 0) return true;
  const Driver f = dispatch_slot(kByChannels, channels - 1);
  return !f || f(dst, dstWidth, dstHeight, dstStep, xmap, ymap, src, cubic_tab);
}

}  // namespace resize_detail

void Resampler::Init(const void* src_, int width_, int height_, int step_, int) {
  src = src_;
  width = width_;
  height = height_;
  step = step_;
}

// ---------------------------------------------------------------------------
// Nearest neighbour
// ---------------------------------------------------------------------------

namespace {

// (e + 512) >> 10, the nearest source pixel with halves rounded up, written
// so that it cannot overflow near the top of the int range.
inline int nearest_coord(int e) { return (e >> 10) + ((e & 0x3ff) >= 512 ? 1 : 0); }
// (int)(e + 0.5), truncated toward zero.
inline int nearest_coord(double e) { return static_cast<int>(e + 0.5); }

// Nearest neighbour by whole rows: every destination row gathers the pixels
// of its source row through one byte plan (pixel by pixel from a list of
// columns when no 16-byte block of the plan fits a shuffle), and a row that
// samples the same source row as the last row written is a copy of that
// row. False (nothing written) when a column falls outside the source, when
// a row's bytes do not fit an int, or when the CPU has no vector kernels;
// the per-pixel loop then runs.
template <typename E, int N, typename M>
bool nearest_by_rows(void* dst, int dstWidth, int dstHeight, int dstStep, const M* xmap, const M* ymap,
                     const Resampler& src) {
  constexpr int P = static_cast<int>(sizeof(E)) * N;
  if (dstWidth <= 0 || dstHeight <= 0 || !resize_vectors_available()) return false;
  const long long row_bytes = static_cast<long long>(dstWidth) * P;
  if (row_bytes > INT_MAX || static_cast<long long>(src.width) * P > INT_MAX) return false;
  std::vector<int> xs(static_cast<std::size_t>(dstWidth));
  GatherPlan plan;
  plan.off.resize(static_cast<std::size_t>(row_bytes));
  for (int j = 0; j < dstWidth; ++j) {
    const int x = nearest_coord(xmap[j]);
    if (x < 0 || x >= src.width) return false;
    xs[j] = x;
    for (int c = 0; c < P; ++c) plan.off[static_cast<std::size_t>(j) * P + c] = x * P + c;
  }
  plan_gather(plan, src.width * P);
  const bool shuffles = std::any_of(plan.tables.begin(), plan.tables.end(), [](uint8_t t) { return t != 0; });
  // Rows closer than a row's bytes overlap; they are gathered every time.
  const bool copy_repeats = std::llabs(static_cast<long long>(dstStep)) >= row_bytes;
  int last_y = -1;
  const unsigned char* last = nullptr;
  for (int i = 0; i < dstHeight; ++i) {
    const int y = nearest_coord(ymap[i]);
    if (y < 0 || y >= src.height) continue;
    unsigned char* d = dst_row<unsigned char>(dst, dstStep, i);
    if (copy_repeats && y == last_y) {
      std::memcpy(d, last, static_cast<std::size_t>(row_bytes));
    } else if (shuffles) {
      run_gather(plan, src_row<unsigned char>(src, y), d);
    } else {
      const E* s = src_row<E>(src, y);
      E* out = reinterpret_cast<E*>(d);
      for (int j = 0; j < dstWidth; ++j) copy_pixel<E, N>(out + static_cast<std::ptrdiff_t>(j) * N, s, xs[j]);
    }
    last_y = y;
    last = d;
  }
  return true;
}

}  // namespace

// The per-pixel loop is the plain rule; nearest_by_rows gives its bytes.
template <typename T, int N>
void _zouiResizeNN(void* dst, int dstWidth, int dstHeight, int dstStep, const typename MapOf<T>::type* xmap,
                   const typename MapOf<T>::type* ymap, const Resampler& src) {
  typedef typename KernelElem<T>::type E;
  if (nearest_by_rows<E, N>(dst, dstWidth, dstHeight, dstStep, xmap, ymap, src)) return;
  for (int i = 0; i < dstHeight; ++i) {
    const int y = nearest_coord(ymap[i]);
    if (y < 0 || y >= src.height) continue;
    const E* s = src_row<E>(src, y);
    E* d = dst_row<E>(dst, dstStep, i);
    for (int j = 0; j < dstWidth; ++j) {
      const int x = nearest_coord(xmap[j]);
      if (x >= 0 && x < src.width) copy_pixel<E, N>(d + static_cast<std::ptrdiff_t>(j) * N, s, x);
    }
  }
}

template <typename T>
void _zouiResizeNN(void* dst, int dstWidth, int dstHeight, int dstStep, int channels,
                   const typename MapOf<T>::type* xmap, const typename MapOf<T>::type* ymap, const Resampler& src) {
  typedef typename MapOf<T>::type M;
  static const Kernel<M, Resampler> kByChannels[4] = {&_zouiResizeNN<T, 1>, &_zouiResizeNN<T, 2>, &_zouiResizeNN<T, 3>,
                                                      &_zouiResizeNN<T, 4>};
  call_by_channels(kByChannels, dst, dstWidth, dstHeight, dstStep, channels, xmap, ymap, src);
}

// ---------------------------------------------------------------------------
// Bilinear
// ---------------------------------------------------------------------------

namespace {

// Integer bilinear on 10-bit fractions, 32-bit signed and wrapping where the
// inputs are too far apart: along the rows top = fx (p01 - p00) + 1024 p00
// (and bot alike on the next row), across them v = top + tdiv(fy (bot - top)),
// result tdiv(v), stored without saturation.
template <typename E, int N>
struct BilinearRows {
  static constexpr int kTaps = 2;
  static constexpr int kFirst = 0;
  int row(const E* p, int fx) const { return bilinear_along(p[0], p[N], fx); }
  E combine(const int* const* rows, int at, int fy) const {
    return static_cast<E>(bilinear_across(rows[0][at], rows[1][at], fy));
  }
};

// Float bilinear: differences in single precision, the rest fused in double.
inline float bilinear_float(float p00, float p01, float p10, float p11, double fx, double fy) {
  const double top = std::fma(fx, static_cast<double>(p01 - p00), static_cast<double>(p00));
  const double bot = std::fma(fx, static_cast<double>(p11 - p10), static_cast<double>(p10));
  return static_cast<float>(std::fma(fy, bot - top, top));
}

// The float kernel, per pixel: x = (int)e and fraction e - x; the last source
// column and row are copied, bit for bit.
template <int N>
void bilinear_float_kernel(void* dst, int dstWidth, int dstHeight, int dstStep, const double* xmap, const double* ymap,
                           const Resampler& src) {
  for (int i = 0; i < dstHeight; ++i) {
    const int y = static_cast<int>(ymap[i]);
    const double fy = ymap[i] - static_cast<double>(y);
    if (y < 0 || y >= src.height) continue;
    const bool interp_y = y < src.height - 1;
    const float* s0 = src_row<float>(src, y);
    const float* s1 = interp_y ? src_row<float>(src, y + 1) : s0;
    float* d = dst_row<float>(dst, dstStep, i);
    for (int j = 0; j < dstWidth; ++j, d += N) {
      const int x = static_cast<int>(xmap[j]);
      const double fx = xmap[j] - static_cast<double>(x);
      if (x < 0 || x >= src.width) continue;
      if (interp_y && x < src.width - 1) {
        const float* a = s0 + static_cast<std::ptrdiff_t>(x) * N;
        const float* b = s1 + static_cast<std::ptrdiff_t>(x) * N;
        for (int k = 0; k < N; ++k) d[k] = bilinear_float(a[k], a[k + N], b[k], b[k + N], fx, fy);
      } else {
        copy_pixel<float, N>(d, s0, x);
      }
    }
  }
}

}  // namespace

// Integer kinds through the row-cached separable form; float per pixel.
template <typename T, int N>
void _zouiResizeBilinear(void* dst, int dstWidth, int dstHeight, int dstStep, const typename MapOf<T>::type* xmap,
                         const typename MapOf<T>::type* ymap, const Resampler& src) {
  if constexpr (std::is_same<T, float>::value) {
    bilinear_float_kernel<N>(dst, dstWidth, dstHeight, dstStep, xmap, ymap, src);
  } else {
    typedef typename KernelElem<T>::type E;
    if (sizeof(E) == 1 && resize_separable_u8(dst, dstWidth, dstHeight, dstStep, N, xmap, ymap, src, nullptr))
      return;
    resize_separable<BilinearRows<E, N>, E, N>(dst, dstWidth, dstHeight, dstStep, xmap, ymap, src,
                                               BilinearRows<E, N>());
  }
}

template <typename T>
void _zouiResizeBilinear(void* dst, int dstWidth, int dstHeight, int dstStep, int channels,
                         const typename MapOf<T>::type* xmap, const typename MapOf<T>::type* ymap,
                         const Resampler& src) {
  typedef typename MapOf<T>::type M;
  static const Kernel<M, Resampler> kByChannels[4] = {&_zouiResizeBilinear<T, 1>, &_zouiResizeBilinear<T, 2>,
                                                      &_zouiResizeBilinear<T, 3>, &_zouiResizeBilinear<T, 4>};
  call_by_channels(kByChannels, dst, dstWidth, dstHeight, dstStep, channels, xmap, ymap, src);
}

// ---------------------------------------------------------------------------
// zouResize
// ---------------------------------------------------------------------------

namespace {

typedef Dispatcher<int, Resampler> IntDispatcher;
typedef Dispatcher<double, Resampler> DoubleDispatcher;
typedef Dispatcher<int, FixCubicResampler> CubicIntDispatcher;

// The six kind tables: int maps fill kinds 0 to 4, double maps kind 5 only.
static const IntDispatcher kNearestByKindIntMaps[6] = {&_zouiResizeNN<uchar>, &_zouiResizeNN<char>,
                                                       &_zouiResizeNN<short>, &_zouiResizeNN<ushort>,
                                                       &_zouiResizeNN<int>,   nullptr};
static const DoubleDispatcher kNearestByKindDoubleMaps[6] = {nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, &_zouiResizeNN<float>};
static const IntDispatcher kBilinearByKindIntMaps[6] = {&_zouiResizeBilinear<uchar>, &_zouiResizeBilinear<char>,
                                                        &_zouiResizeBilinear<short>, &_zouiResizeBilinear<ushort>,
                                                        &_zouiResizeBilinear<int>,   nullptr};
static const DoubleDispatcher kBilinearByKindDoubleMaps[6] = {nullptr, nullptr, nullptr,
                                                              nullptr, nullptr, &_zouiResizeBilinear<float>};
static const CubicIntDispatcher kCubicByKindIntMaps[6] = {&_zouiResizeCubic<uchar>, &_zouiResizeCubic<char>,
                                                          &_zouiResizeCubic<short>, &_zouiResizeCubic<ushort>,
                                                          &_zouiResizeCubic<int>,   nullptr};
static const DoubleDispatcher kCubicByKindDoubleMaps[6] = {nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, &_zouiResizeCubic<float>};

// Corner-anchored map of d destination positions over s source positions:
// entry 0 is 0 and entry i is i ((s - 1) / (d - 1)), in 1/1024 of a pixel
// (truncated) or in pixels. A negative d fails as an allocation.
template <typename M>
std::unique_ptr<M[]> make_map(int s, int d) {
  if (d < 0) throw std::bad_array_new_length();
  std::unique_ptr<M[]> map(new M[d]);
  if (d == 1) map[0] = 0;
  if (d > 1) {
    if (std::is_same<M, int>::value) {
      const double r = (static_cast<double>(s - 1) * 1024.0) / static_cast<double>(d - 1);
      for (int i = 0; i < d; ++i) map[i] = static_cast<M>(to_int_sat(static_cast<double>(i) * r));
    } else {
      const double r = static_cast<double>(s - 1) / static_cast<double>(d - 1);
      for (int i = 0; i < d; ++i) map[i] = static_cast<M>(static_cast<double>(i) * r);
    }
  }
  return map;
}

// The dispatcher of `kind` in a table, when the slot is filled.
template <typename M, typename Src>
void run_dispatcher(const Dispatcher<M, Src> (&table)[kKernelKinds], int kind, void* dst, int dstWidth, int dstHeight,
                    int dstStep, int channels, const std::unique_ptr<M[]>& xmap, const std::unique_ptr<M[]>& ymap,
                    const Src& src) {
  if (const Dispatcher<M, Src> d = dispatch_slot(table, kind))
    d(dst, dstWidth, dstHeight, dstStep, channels, xmap.get(), ymap.get(), src);
}

}  // namespace

void zouResize(const void* src, int width, int height, int step, int type, void* dst, int dstWidth, int dstHeight,
               int dstStep, int mode) {
  if (!src || !dst) return;
  if (dstWidth < width && dstHeight < height) mode = 1;
  const int channels = dispatch_channels(type);
  const int kind = dispatch_kind(type);
  const bool double_maps = (type & 0xff) == 0x45;
  // Kinds above 5 have no slot; kind 5 has one only with double maps, and
  // the other kinds only with int maps.
  if (kind > 5 || (kind == 5) != double_maps || channels < 1 || channels > 4) return;

  if (double_maps) {
    const std::unique_ptr<double[]> xmap = make_map<double>(width, dstWidth);
    const std::unique_ptr<double[]> ymap = make_map<double>(height, dstHeight);
    if (mode < 1 || mode > 3) return;
    const DoubleDispatcher(&table)[6] =
        mode == 1 ? kNearestByKindDoubleMaps : (mode == 2 ? kBilinearByKindDoubleMaps : kCubicByKindDoubleMaps);
    Resampler rs;
    rs.Init(src, width, height, step, 10);
    run_dispatcher(table, kind, dst, dstWidth, dstHeight, dstStep, channels, xmap, ymap, rs);
    return;
  }

  const std::unique_ptr<int[]> xmap = make_map<int>(width, dstWidth);
  const std::unique_ptr<int[]> ymap = make_map<int>(height, dstHeight);
  if (mode == 1 || mode == 2) {
    const IntDispatcher(&table)[6] = mode == 1 ? kNearestByKindIntMaps : kBilinearByKindIntMaps;
    Resampler rs;
    rs.Init(src, width, height, step, 10);
    run_dispatcher(table, kind, dst, dstWidth, dstHeight, dstStep, channels, xmap, ymap, rs);
  } else if (mode == 3) {
    // The cubic kernels always work with the 1024-phase table.
    FixCubicResampler rs;
    rs.Init(src, width, height, step, 10);
    run_dispatcher(kCubicByKindIntMaps, kind, dst, dstWidth, dstHeight, dstStep, channels, xmap, ymap, rs);
  }
}

}  // namespace kx

#endif  // HWY_ONCE
