// Grey-level erosion and dilation (min and max filters) of interleaved 8-bit
// images with a square window. A pass streams once over the rows with all
// channels together: the extreme of the window's rows first, then the
// extreme along the interleaved row, both with whole-row vectors.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "image/byte_span.h"
#include "image/min_max_kernels.h"
#include "softedge/kx_image.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "image/min_max_filter.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace kx {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
using D8 = hn::ScalableTag<uint8_t>;
using V8 = hn::Vec<D8>;

template <class Op>
HWY_INLINE V8 Ext(V8 a, V8 b) {
  if constexpr (Op::kIdentity == 255) {
    return hn::Min(a, b);
  } else {
    return hn::Max(a, b);
  }
}

// Vertical windows from this size on use the van Herk/Gil-Werman blocks of
// rows; smaller ones combine their rows directly.
constexpr size_t kBlockWindow = 11;
// Most shifted copies of a line that the final row combination takes.
constexpr size_t kMaxTerms = 16;

template <class Op, size_t M>
HWY_INLINE V8 ExtOfRows(const uint8_t* const* rows, size_t m, size_t i) {
  const D8 d;
  V8 v = hn::LoadU(d, rows[0] + i);
  for (size_t j = 1; j < (M ? M : m); ++j) v = Ext<Op>(v, hn::LoadU(d, rows[j] + i));
  return v;
}

// The row kernel of the direct windows, with s[i] the extreme of rows[j][i]
// over j < m (m = M when M is not 0), for i < n: out_a = s, or with kPair
// out_a = ext(s, a) and out_b = ext(s, b), the two outputs of consecutive
// windows that share the rows and differ by a and b. Reads and writes
// exactly n bytes of each; the last partial vector is redone as one ending
// at n, so a single output may be rows[0] itself (the extreme is
// idempotent), but no other overlap is allowed.
template <class Op, size_t M, bool kPair>
HWY_NOINLINE void ExtRowsOf(const uint8_t* const* rows_in, size_t m, const uint8_t* a, const uint8_t* b, size_t n,
                            uint8_t* out_a, uint8_t* out_b) {
  const D8 d;
  const size_t N = hn::Lanes(d);
  // A local copy of the pointers, which the stores cannot change, stays in
  // registers.
  const uint8_t* rows[M ? M : 1];
  if (M) std::copy(rows_in, rows_in + M, rows);
  const uint8_t* const* r = M ? rows : rows_in;
  if (n < N) {
    for (size_t i = 0; i < n; ++i) {
      uint8_t v = r[0][i];
      for (size_t j = 1; j < m; ++j) v = Op::ext(v, r[j][i]);
      out_a[i] = kPair ? Op::ext(v, a[i]) : v;
      if (kPair) out_b[i] = Op::ext(v, b[i]);
    }
    return;
  }
  for (size_t i = 0;; i += N) {
    if (i + N > n) i = n - N;
    const V8 v = ExtOfRows<Op, M>(r, m, i);
    if (kPair) {
      hn::StoreU(Ext<Op>(v, hn::LoadU(d, a + i)), d, out_a + i);
      hn::StoreU(Ext<Op>(v, hn::LoadU(d, b + i)), d, out_b + i);
    } else {
      hn::StoreU(v, d, out_a + i);
    }
    if (i + N >= n) break;
  }
}

// ExtRowsOf with the count fixed at compile time for the counts below
// kFixedRows (m >= 1); entry 0 of the table takes any count.
constexpr size_t kFixedRows = 9;
template <class Op, bool kPair, size_t... M>
void ExtRowsFixed(std::index_sequence<M...>, const uint8_t* const* rows, size_t m, const uint8_t* a, const uint8_t* b,
                  size_t n, uint8_t* out_a, uint8_t* out_b) {
  using Kernel = void (*)(const uint8_t* const*, size_t, const uint8_t*, const uint8_t*, size_t, uint8_t*, uint8_t*);
  static constexpr Kernel kKernels[] = {&ExtRowsOf<Op, M, kPair>...};
  kKernels[m < kFixedRows ? m : 0](rows, m, a, b, n, out_a, out_b);
}

template <class Op, bool kPair>
void ExtRows(const uint8_t* const* rows, size_t m, const uint8_t* a, const uint8_t* b, size_t n, uint8_t* out_a,
             uint8_t* out_b) {
  ExtRowsFixed<Op, kPair>(std::make_index_sequence<kFixedRows>(), rows, m, a, b, n, out_a, out_b);
}

// out[i] = extreme of rows[j][i] over j < m (m >= 1) for i < n.
template <class Op>
void CombineRows(const uint8_t* const* rows, size_t m, size_t n, uint8_t* out) {
  ExtRows<Op, false>(rows, m, nullptr, nullptr, n, out, nullptr);
}

// One doubling step over a line: dst[i] = ext(src[i], src[i + s]) for i below
// len rounded up to whole vectors; dst may be src (every vector is loaded
// before the vectors before it are stored). The caller's buffers hold the
// rounded length plus s.
template <class Op>
void DoublingStep(const uint8_t* src, size_t s, size_t len, uint8_t* dst) {
  const D8 d;
  const size_t N = hn::Lanes(d);
  for (size_t i = 0; i < len; i += N) hn::StoreU(Ext<Op>(hn::LoadU(d, src + i), hn::LoadU(d, src + i + s)), d, dst + i);
}

// The number of doubling steps before the final combination of a row window
// of k pixels: each step costs about two loads, an extreme and a store per
// vector, each term of the final combination a load and an extreme.
size_t RowLevels(size_t k) {
  size_t best = 0, best_cost = SIZE_MAX;
  for (size_t levels = 0; (size_t{1} << levels) <= k; ++levels) {
    const size_t span = size_t{1} << levels;
    const size_t terms = (k + span - 1) / span;
    const size_t cost = 4 * levels + 2 * terms;
    if (terms <= kMaxTerms && cost < best_cost) {
      best = levels;
      best_cost = cost;
    }
  }
  return best;
}

// The row extreme of a padded line: line[0, r C) and line[r C + n, ...) hold
// the identity (r = k / 2), the samples of the row lie in between, and out[i]
// (i < n) receives the extreme of line[i + j C] for j < k. With levels > 0,
// tmp first receives the extremes of 2^levels consecutive pixels by
// doubling steps, and the final combination takes a few shifted copies of
// it that together cover the window. line and tmp hold at least
// n + (k - 1) C + one vector.
template <class Op>
void RowExtreme(const uint8_t* line, uint8_t* tmp, size_t n, size_t C, size_t k, size_t levels, uint8_t* out) {
  const uint8_t* src = line;
  const size_t span = size_t{1} << levels;
  if (levels > 0) {
    // The final combination reads the last level up to n + (k - span) C;
    // every level before reads s C further than the one after it.
    size_t len = n + (k - span) * C + (span - 2) * C;
    DoublingStep<Op>(line, C, len, tmp);
    for (size_t s = 2; s < span; s *= 2) {
      len -= s * C;
      DoublingStep<Op>(tmp, s * C, len, tmp);
    }
    src = tmp;
  }
  const uint8_t* terms[kMaxTerms];
  size_t q = 0;
  for (size_t o = 0; o + span < k; o += span) terms[q++] = src + o * C;
  terms[q++] = src + (k - span) * C;
  CombineRows<Op>(terms, q, n, out);
}

// acc = ext(acc, row); v = ext(h, acc): one output row of the van Herk blocks
// of rows, in one sweep.
template <class Op>
void BlockStep(uint8_t* acc, const uint8_t* row, const uint8_t* h, uint8_t* v, size_t n) {
  const D8 d;
  const size_t N = hn::Lanes(d);
  if (n < N) {
    for (size_t i = 0; i < n; ++i) {
      acc[i] = Op::ext(acc[i], row[i]);
      v[i] = Op::ext(h[i], acc[i]);
    }
    return;
  }
  size_t i = 0;
  for (;; i += N) {
    if (i + N > n) i = n - N;  // redone bytes give the same values again
    const V8 a = Ext<Op>(hn::LoadU(d, acc + i), hn::LoadU(d, row + i));
    hn::StoreU(a, d, acc + i);
    hn::StoreU(Ext<Op>(hn::LoadU(d, h + i), a), d, v + i);
    if (i + N >= n) break;
  }
}

// Passes of one odd window over a whole image: w x h pixels of C channels,
// rows of n = w C bytes. For each output row the extreme of its window's
// rows goes into a padded line, whose row extreme is stored as the output.
// Small vertical windows combine their rows directly; larger ones use blocks
// of kv rows: at the start of a block the extremes of the block's rows from
// each row to its end (suffixes) are stored, and each output of the block is
// the extreme of its suffix and of the running extreme of the next block's
// rows up to the window's end. In place, the rows that later outputs still
// read are kept in a ring before they are overwritten. Whatever the window,
// the suffixes take at most (h + 1) / 2 rows, and the ring rv rows: at most
// 4 for direct windows, fewer than h / 2 when there are several blocks and
// none for a single block.
template <class Op>
class PassEngine {
 public:
  PassEngine(size_t w, size_t h, size_t C, size_t k)
      : h_(h),
        C_(C),
        n_(w * C),
        kh_(static_cast<size_t>(clip_window(k, w))),
        kv_(static_cast<size_t>(clip_window(k, h))),
        rh_(kh_ / 2),
        rv_(kv_ / 2),
        levels_(RowLevels(kh_)),
        blocks_(kv_ >= kBlockWindow) {
    const size_t padded = n_ + (kh_ - 1) * C_ + HWY_MAX_BYTES;
    for (auto& line : lines_) {
      line.reset(new uint8_t[padded]);
      std::memset(line.get(), Op::kIdentity, padded);
    }
    if (levels_ > 0) tmp_.reset(new uint8_t[padded]());
    identity_.reset(new uint8_t[n_]);
    std::memset(identity_.get(), Op::kIdentity, n_);
    if (blocks_) {
      // The first block stores its suffixes from padded row rv on (see
      // StartBlock), every later one all of its rows.
      const size_t c0 = std::min(kv_, h_);
      const size_t rows = std::max(c0 - std::min(rv_, c0 - 1), std::min(kv_, h_ - c0));
      suffix_.reset(new uint8_t[rows * n_]);
      acc_.reset(new uint8_t[n_]);
    }
  }

  void Run(const uint8_t* in, ptrdiff_t in_step, uint8_t* out, ptrdiff_t out_step) {
    in_ = in;
    in_step_ = in_step;
    // A single block of rows reads all its input rows before it writes.
    in_place_ = in == out && rv_ > 0 && !(blocks_ && kv_ >= h_);
    if (in_place_ && !ring_) ring_.reset(new uint8_t[rv_ * n_]);
    written_ = 0;
    uint8_t* v[2] = {lines_[0].get() + rh_ * C_, lines_[1].get() + rh_ * C_};
    for (size_t y = 0; y < h_;) {
      // Direct windows take two output rows at a time, which share all
      // their rows but one each.
      const size_t count = !blocks_ && y + 1 < h_ ? 2 : 1;
      if (blocks_)
        BlockRows(y, v[0]);
      else if (count == 2)
        DirectPair(y, v[0], v[1]);
      else
        DirectRows(y, v[0]);
      for (size_t t = 0; t < count; ++t, ++y) {
        uint8_t* o = out + static_cast<ptrdiff_t>(y) * out_step;
        if (in_place_ && ReadAfterWrite(y)) std::memcpy(ring_.get() + (y % rv_) * n_, o, n_);
        RowExtreme<Op>(lines_[t].get(), tmp_.get(), n_, C_, kh_, levels_, o);
        written_ = y + 1;
      }
    }
  }

 private:
  // Input row i as it was before this pass.
  const uint8_t* Row(size_t i) const {
    if (in_place_ && i < written_) return ring_.get() + (i % rv_) * n_;
    return in_ + static_cast<ptrdiff_t>(i) * in_step_;
  }
  // Whether input row y is read after output row y is written: direct
  // windows read up to rv rows above their output, blocks only the rv rows
  // above the start of the next block.
  bool ReadAfterWrite(size_t y) const {
    if (!blocks_) return true;
    const size_t next = y - y % kv_ + kv_;
    return next < h_ && next - y <= rv_;
  }
  // Row p of the input with rv rows of identity above it and below it.
  const uint8_t* PaddedRow(size_t p) const {
    if (p < rv_ || p - rv_ >= h_) return identity_.get();
    return Row(p - rv_);
  }

  void DirectRows(size_t y, uint8_t* v) const {
    const uint8_t* rows[kBlockWindow];
    const size_t lo = y >= rv_ ? y - rv_ : 0;
    const size_t hi = std::min(h_ - 1, y + rv_);
    for (size_t i = lo; i <= hi; ++i) rows[i - lo] = Row(i);
    CombineRows<Op>(rows, hi - lo + 1, n_, v);
  }

  // Outputs y and y + 1 (both inside the image, rv >= 1).
  void DirectPair(size_t y, uint8_t* v0, uint8_t* v1) const {
    const uint8_t* rows[kBlockWindow];
    const size_t lo = y + 1 >= rv_ ? y + 1 - rv_ : 0;
    const size_t hi = std::min(h_ - 1, y + rv_);
    for (size_t i = lo; i <= hi; ++i) rows[i - lo] = Row(i);
    const uint8_t* a = y >= rv_ ? Row(y - rv_) : identity_.get();
    const uint8_t* b = y + 1 + rv_ < h_ ? Row(y + 1 + rv_) : identity_.get();
    ExtRows<Op, true>(rows, hi - lo + 1, a, b, n_, v0, v1);
  }

  // acc = ext(acc, row), skipping the identity rows of the padding.
  void Extend(uint8_t* acc, const uint8_t* row) const {
    if (row == identity_.get()) return;
    const uint8_t* rows[2] = {acc, row};
    CombineRows<Op>(rows, 2, n_, acc);
  }

  void BlockRows(size_t y, uint8_t* v) {
    const size_t j = y % kv_;
    if (j == 0) {
      StartBlock(y);
      std::memcpy(v, Suffix(0), n_);
    } else {
      // Output y reads padded rows y .. y + kv - 1; those past the block
      // (padded rows y0 + kv .. y + kv - 1) are in the running extreme.
      BlockStep<Op>(acc_.get(), PaddedRow(y + kv_ - 1), Suffix(j), v, n_);
    }
  }

  // The suffix extreme from row j of the current block on. Suffixes j below
  // first_ start in the identity rows above the image and equal suffix
  // first_, so they share its stored row.
  uint8_t* Suffix(size_t j) const { return suffix_.get() + (j > first_ ? j - first_ : 0) * n_; }

  // The suffix extremes of the block of padded rows y0 .. y0 + kv - 1, for
  // the block's outputs inside the image, and an empty running extreme.
  void StartBlock(size_t y0) {
    const size_t c = std::min(kv_, h_ - y0);
    first_ = y0 == 0 ? std::min(rv_, c - 1) : 0;
    uint8_t* last = Suffix(c - 1);
    std::memset(last, Op::kIdentity, n_);
    for (size_t p = y0 + kv_; p-- > y0 + c - 1;) Extend(last, PaddedRow(p));
    // Padded rows y0 + first_ .. y0 + c - 2 all lie inside the image.
    for (size_t j = c - 1; j-- > first_;) {
      uint8_t* s = Suffix(j);
      const uint8_t* rows[2] = {s + n_, PaddedRow(y0 + j)};
      CombineRows<Op>(rows, 2, n_, s);
    }
    std::memset(acc_.get(), Op::kIdentity, n_);
  }

  const size_t h_, C_, n_, kh_, kv_, rh_, rv_, levels_;
  const bool blocks_;
  std::unique_ptr<uint8_t[]> lines_[2], tmp_, identity_, suffix_, acc_, ring_;
  const uint8_t* in_ = nullptr;
  ptrdiff_t in_step_ = 0;
  bool in_place_ = false;  // output rows overwrite input rows read later
  size_t written_ = 0;
  size_t first_ = 0;  // the first stored suffix of the current block
};
#endif  // HWY_TARGET != HWY_SCALAR

// `passes` passes of the odd window k over all channels, the first from in
// to out and the others on out in place; in is either out with the same
// stride or does not overlap it.
template <class Op>
void FilterPasses(const uint8_t* in, ptrdiff_t in_step, ptrdiff_t w, ptrdiff_t h, ptrdiff_t channels, uint8_t* out,
                  ptrdiff_t out_step, ptrdiff_t k, int passes) {
#if HWY_TARGET == HWY_SCALAR
  plain_passes<Op>(in, in_step, w, h, channels, out, out_step, k, passes);
#else
  if (k == 1) {
    if (in != out)
      ipf_memcpy_2d(in, static_cast<int>(w * channels), static_cast<int>(h), static_cast<int>(in_step), out,
                    static_cast<int>(out_step));
    return;
  }
  PassEngine<Op> engine(static_cast<size_t>(w), static_cast<size_t>(h), static_cast<size_t>(channels),
                        static_cast<size_t>(k));
  engine.Run(in, in_step, out, out_step);
  for (int i = 1; i < passes; ++i) engine.Run(out, out_step, out, out_step);
#endif
}

void MinPasses(const uint8_t* in, ptrdiff_t in_step, ptrdiff_t w, ptrdiff_t h, ptrdiff_t channels, uint8_t* out,
               ptrdiff_t out_step, ptrdiff_t k, int passes) {
  FilterPasses<MinOp>(in, in_step, w, h, channels, out, out_step, k, passes);
}

void MaxPasses(const uint8_t* in, ptrdiff_t in_step, ptrdiff_t w, ptrdiff_t h, ptrdiff_t channels, uint8_t* out,
               ptrdiff_t out_step, ptrdiff_t k, int passes) {
  FilterPasses<MaxOp>(in, in_step, w, h, channels, out, out_step, k, passes);
}

}  // namespace HWY_NAMESPACE
}  // namespace kx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kx {

HWY_EXPORT(MinPasses);
HWY_EXPORT(MaxPasses);

namespace {

// Whether the bytes of two images of `rows` rows of `row_bytes` overlap.
bool images_overlap(const unsigned char* a, std::ptrdiff_t a_step, const unsigned char* b, std::ptrdiff_t b_step,
                    std::ptrdiff_t row_bytes, std::ptrdiff_t rows) {
  return softedge_span::spans_overlap(softedge_span::byte_span(a, a_step, rows, row_bytes),
                                      softedge_span::byte_span(b, b_step, rows, row_bytes));
}

// The vector passes. They read input rows again after output rows above
// them are written, which is right when the input is the output image
// itself; an input that shares bytes with the output in any other way takes
// the plain rule, whose channel-by-channel order then defines the result.
template <class Op>
void vector_passes(const unsigned char* in, std::ptrdiff_t in_step, std::ptrdiff_t w, std::ptrdiff_t h,
                   std::ptrdiff_t channels, unsigned char* out, std::ptrdiff_t out_step, std::ptrdiff_t k, int passes) {
  if (!(in == out && in_step == out_step) && images_overlap(in, in_step, out, out_step, w * channels, h)) {
    plain_passes<Op>(in, in_step, w, h, channels, out, out_step, k, passes);
  } else if constexpr (Op::kIdentity == MinOp::kIdentity) {
    HWY_DYNAMIC_DISPATCH(MinPasses)(in, in_step, w, h, channels, out, out_step, k, passes);
  } else {
    HWY_DYNAMIC_DISPATCH(MaxPasses)(in, in_step, w, h, channels, out, out_step, k, passes);
  }
}

}  // namespace

void ipf_min_filter(const unsigned char* src, int width, int height, int src_step, int channels, unsigned char* dst,
                    int dst_step, int k, int iterations, int* margins) {
  run_min_max_filter(vector_passes<MinOp>, src, width, height, src_step, channels, dst, dst_step, k, iterations,
                     margins);
}

void ipf_max_filter(const unsigned char* src, int width, int height, int src_step, int channels, unsigned char* dst,
                    int dst_step, int k, int iterations, int* margins) {
  run_min_max_filter(vector_passes<MaxOp>, src, width, height, src_step, channels, dst, dst_step, k, iterations,
                     margins);
}

}  // namespace kx
#endif  // HWY_ONCE
