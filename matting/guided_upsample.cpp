// Guided up-sampling: the builders of the weight map, which tie every
// full-resolution pixel to two low-resolution samples whose blend best
// reproduces its colour, and the interpolation. The 3 x 3 pair search runs in
// vector kernels over a row of pixels; the plain rule (guided_upsample_rule.h)
// is what the scalar target runs and what the kernels must equal.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "matting/guided_upsample.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "matting/guided_upsample_rule.h"

#ifndef SOFTEDGE_GUIDED_UPSAMPLE_ROW_ARGS
#define SOFTEDGE_GUIDED_UPSAMPLE_ROW_ARGS
namespace softedge_usam {
// One row of the vector search: its pixels, their candidates and where the
// chosen pairs go.
struct RowArgs {
  const uint8_t* cand;    // 9 * PB planes, pitch bytes apart: byte j of candidate k in plane k * PB + j
  size_t pitch;           // a multiple of 16, at least n
  const uint8_t* pixels;  // the row of the full-resolution guide, PB bytes a pixel
  const uint8_t* want;    // one byte a pixel, readable up to pitch; null: every pixel
  size_t n;               // pixels in the row
  const int32_t* ctab;    // block centre column of every pixel, readable up to pitch
  int32_t base;           // linear index of candidate 0 of the block centred on column 0
  int32_t w;              // low-resolution width
  int32_t* ia;            // chosen linear indices and weight, pitch entries each
  int32_t* ib;
  int16_t* t;
};

// The row kernels of one target: the pair search for three- and four-byte
// pixels, returning the number of pixels it left to the plain rule, and the
// expansion of a planar row by byte lookups. All null on the scalar target,
// which runs the plain rule instead.
using RowKernel = size_t (*)(const RowArgs&);
struct RowKernels {
  RowKernel searchC3;
  RowKernel searchC4;
  void (*expand)(const uint8_t* src, int shift, const int32_t* start, const uint8_t* lane, size_t blocks,
                 uint8_t* dst);
};
}  // namespace softedge_usam
#endif

HWY_BEFORE_NAMESPACE();
namespace softedge_usam {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// 3 x 3 pair search over the pixels of one row (RowArgs), one pixel a
// 16-bit lane; a vector without a wanted pixel is skipped. Writes, for every
// vector searched, the linear indices of the chosen pair and its weight;
// ia = -1 marks a pixel whose every pair misses by 65535 or more, which the
// caller weighs with the plain rule. Returns the number of such pixels.
//
// The arithmetic equals the plain rule's exactly:
// - t = floor(4096 d_b / (d_a + d_b)) comes from the float division
//   d_b / ((d_a + d_b) / 4096) of exact operands (d_b is below 2^18, the sum
//   below 2^19, and dividing by 4096 is exact). Rounding never takes the
//   quotient below an integer it exceeds, so its floor is t or t + 1, and
//   t + 1 only when the quotient rounded up onto the integer t + 1 from less
//   than 2^-12 below it, so that (t + 1) (d_a + d_b) - 4096 d_b lies in
//   [1, 96): its low 16 bits tell. The quotient stays below 4095.99, so t
//   fits the blend's 16 bits.
// - The blend minus the pixel byte, (P_b * 4096 + t (P_a - P_b)) >> 12 - I,
//   is (P_b - I) + floor(t (P_a - P_b) 16 / 65536): the high half of a 16-bit
//   product, since (P_b - I) * 4096 is a multiple of 4096.
// - The blend lies between P_a and P_b, so each byte's square fits 16 bits;
//   the error sums them saturating at 65535. Below that every error is exact
//   and larger ones cannot win, so the first pair of least error is found
//   whenever one pair misses by less than 65535.
// - Pairs go in the plain order and replace the best only when strictly
//   better; a vector stops once every lane fits exactly.
// The 32-bit halves of a 16-bit vector come from ZipLower / ZipUpper, which
// ReorderDemote2To undoes on every target compiled here.
#if HWY_TARGET != HWY_SCALAR
// The 36 pairs (a, b), a < b, in search order.
constexpr int kPairA[36] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                            2, 2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 6, 6, 7};
constexpr int kPairB[36] = {1, 2, 3, 4, 5, 6, 7, 8, 2, 3, 4, 5, 6, 7, 8, 3, 4, 5,
                            6, 7, 8, 4, 5, 6, 7, 8, 5, 6, 7, 8, 6, 7, 8, 7, 8, 8};

// The pixels [x, x + Lanes) of the row as 16-bit lanes, one vector a byte;
// the last vector of the row reads through a zero-padded copy.
template <int PB, class D16>
HWY_INLINE void LoadPixels(D16 d16, const RowArgs& r, size_t x, hn::Vec<D16> (&I)[PB]) {
  const hn::Rebind<uint8_t, D16> d8;
  const size_t N = hn::Lanes(d16);
  HWY_ALIGN uint8_t tail[4 * HWY_MAX_BYTES] = {};
  const uint8_t* p = r.pixels + x * PB;
  if (x + N > r.n) {
    std::memcpy(tail, p, (r.n - x) * PB);
    p = tail;
  }
  hn::Vec<decltype(d8)> v[4];
  if (PB == 4)
    hn::LoadInterleaved4(d8, p, v[0], v[1], v[2], v[3]);
  else
    hn::LoadInterleaved3(d8, p, v[0], v[1], v[2]);
  for (int j = 0; j < PB; ++j) I[j] = hn::PromoteTo(d16, v[j]);
}

// Linear indices of candidates k (lanes of 16 bits) in the two 32-bit
// halves of a vector: base + ctab + (k / 3) w + k % 3.
template <class D16>
HWY_INLINE void CandidateIndices(D16 d16, const RowArgs& r, size_t x, hn::Vec<D16> k, int32_t* out) {
  const hn::Half<D16> dh;
  const hn::Repartition<int32_t, D16> d32;
  const hn::Vec<D16> dy = hn::ShiftRight<5>(hn::Mul(k, hn::Set(d16, 11)));  // k / 3 for k below 9
  const hn::Vec<D16> dx = hn::Sub(k, hn::Add(dy, hn::Add(dy, dy)));
  const auto w = hn::Set(d32, r.w), base = hn::Set(d32, r.base);
  const size_t H = hn::Lanes(d32);
  const auto lo = hn::Add(hn::Add(base, hn::LoadU(d32, r.ctab + x)),
                          hn::Add(hn::Mul(hn::PromoteTo(d32, hn::LowerHalf(dh, dy)), w),
                                  hn::PromoteTo(d32, hn::LowerHalf(dh, dx))));
  const auto hi = hn::Add(hn::Add(base, hn::LoadU(d32, r.ctab + x + H)),
                          hn::Add(hn::Mul(hn::PromoteTo(d32, hn::UpperHalf(dh, dy)), w),
                                  hn::PromoteTo(d32, hn::UpperHalf(dh, dx))));
  hn::StoreU(lo, d32, out + x);
  hn::StoreU(hi, d32, out + x + H);
}

template <int PB>
HWY_INLINE size_t SearchRow(const RowArgs& r) {
  const hn::ScalableTag<int16_t> d16;
  const hn::RebindToUnsigned<decltype(d16)> du16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const hn::Repartition<int32_t, decltype(d16)> d32;
  const hn::Repartition<uint32_t, decltype(d16)> du32;
  const hn::Repartition<float, decltype(d16)> df;
  using V16 = hn::Vec<decltype(d16)>;
  using VU16 = hn::Vec<decltype(du16)>;
  using VF = hn::Vec<decltype(df)>;
  const size_t N = hn::Lanes(d16);
  const V16 zero = hn::Zero(d16), one = hn::Set(d16, 1), k96 = hn::Set(d16, 96);
  const VU16 uzero = hn::Zero(du16), umax = hn::Set(du16, 0xFFFF);
  const VF k1_4096 = hn::Set(df, 1.0f / 4096), magic = hn::Set(df, 8388608.0f);
  const hn::Vec<decltype(d32)> magicBits = hn::Set(d32, 0x4B000000);

  // Per candidate of the current vector of pixels: its bytes minus the
  // pixel's (A, and B = A * 16), the low 16 bits of its distance d (bytes
  // 0-2) and of d * 4096, and d as a float in the two 32-bit halves.
  constexpr size_t kL = HWY_MAX_BYTES / sizeof(int16_t);
  HWY_ALIGN int16_t bufA[9][PB][kL], bufB[9][PB][kL], bufDw[9][kL], bufNw[9][kL];
  HWY_ALIGN float bufF[9][2][kL / 2], bufG[9][2][kL / 2];
  // Pair i as a * 16 + b in every lane.
  HWY_ALIGN int16_t codes[36][kL];
  for (int i = 0; i < 36; ++i) hn::Store(hn::Set(d16, static_cast<int16_t>(kPairA[i] * 16 + kPairB[i])), d16, codes[i]);

  size_t missed = 0;
  for (size_t x = 0; x < r.n; x += N) {
    if (r.want && hn::AllFalse(d8, hn::Ne(hn::LoadU(d8, r.want + x), hn::Zero(d8)))) continue;

    V16 I[PB];
    LoadPixels<PB>(d16, r, x, I);
    VF farthest = hn::Zero(df);  // largest distance of the vector
    for (int k = 0; k < 9; ++k) {
      V16 dw = one;
      hn::Vec<decltype(du32)> dlo = hn::Set(du32, 1), dhi = dlo;
      for (int j = 0; j < PB; ++j) {
        const V16 A = hn::Sub(hn::PromoteTo(d16, hn::LoadU(d8, r.cand + (k * PB + j) * r.pitch + x)), I[j]);
        hn::Store(A, d16, bufA[k][j]);
        hn::Store(hn::ShiftLeft<4>(A), d16, bufB[k][j]);
        if (j < 3) {
          const VU16 sq = hn::BitCast(du16, hn::Mul(A, A));
          dw = hn::Add(dw, hn::BitCast(d16, sq));
          dlo = hn::Add(dlo, hn::ZipLower(du32, sq, uzero));
          dhi = hn::Add(dhi, hn::ZipUpper(du32, sq, uzero));
        }
      }
      hn::Store(dw, d16, bufDw[k]);
      hn::Store(hn::ShiftLeft<12>(dw), d16, bufNw[k]);
      const VF flo = hn::ConvertTo(df, hn::BitCast(d32, dlo)), fhi = hn::ConvertTo(df, hn::BitCast(d32, dhi));
      hn::Store(flo, df, bufF[k][0]);
      hn::Store(fhi, df, bufF[k][1]);
      farthest = hn::Max(farthest, hn::Max(flo, fhi));
      hn::Store(hn::Mul(flo, k1_4096), df, bufG[k][0]);
      hn::Store(hn::Mul(fhi, k1_4096), df, bufG[k][1]);
    }

    // The search runs as a pipeline over the pairs in order, so that every
    // step finds its inputs ready: the quotient of pair i + 2, the weight of
    // pair i + 1 from its quotient, and the error of pair i.
    struct Quotient {
      VF lo, hi;
    };
    // Quotient 4096 d_b / (d_a + d_b) of pair i.
    const auto quotient = [&](int i) {
      const int a = kPairA[i], b = kPairB[i];
      const VF Fblo = hn::Load(df, bufF[b][0]), Fbhi = hn::Load(df, bufF[b][1]);
      return Quotient{hn::Div(Fblo, hn::Add(hn::Load(df, bufG[a][0]), hn::Load(df, bufG[b][0]))),
                      hn::Div(Fbhi, hn::Add(hn::Load(df, bufG[a][1]), hn::Load(df, bufG[b][1])))};
    };
    // Weight of pair i from its quotient: the floor, less one where the
    // quotient is an integer above the true one, which the low 16 bits r of
    // floor * (d_a + d_b) - 4096 d_b tell (r in [1, 96)). Other quotients
    // give r in (-(d_a + d_b), 0], which cannot wrap into [1, 96) while
    // every distance stays at most 32720 ("near"); beyond that only integer
    // quotients are looked at.
    const auto weight = [&](auto near, int i, const Quotient& q) {
      const int a = kPairA[i], b = kPairB[i];
      const VF flo = hn::Floor(q.lo), fhi = hn::Floor(q.hi);
      const V16 t = hn::ReorderDemote2To(d16, hn::Sub(hn::BitCast(d32, hn::Add(flo, magic)), magicBits),
                                         hn::Sub(hn::BitCast(d32, hn::Add(fhi, magic)), magicBits));
      const V16 r = hn::Sub(hn::Mul(t, hn::Add(hn::Load(d16, bufDw[a]), hn::Load(d16, bufDw[b]))),
                            hn::Load(d16, bufNw[b]));
      if constexpr (decltype(near)::value)
        return hn::Add(t, hn::VecFromMask(d16, hn::And(hn::Gt(r, zero), hn::Lt(r, k96))));
      const V16 whole = hn::ReorderDemote2To(d16, hn::VecFromMask(d32, hn::RebindMask(d32, hn::Eq(flo, q.lo))),
                                             hn::VecFromMask(d32, hn::RebindMask(d32, hn::Eq(fhi, q.hi))));
      return hn::Add(t, hn::And(whole, hn::VecFromMask(d16, hn::Gt(r, zero))));
    };

    VU16 best = umax;
    V16 bestT = zero, bestCode = zero;
    const auto search = [&](auto near) {
      Quotient q = quotient(1);
      V16 t = weight(near, 0, quotient(0));
      for (int i = 0; i < 36; ++i) {
        const int a = kPairA[i], b = kPairB[i];
        const Quotient qNext = i + 2 < 36 ? quotient(i + 2) : q;
        const V16 tNext = i + 1 < 36 ? weight(near, i + 1, q) : t;
        VU16 e = uzero;
        for (int j = 0; j < PB; ++j) {
          const V16 Bd = hn::Sub(hn::Load(d16, bufB[a][j]), hn::Load(d16, bufB[b][j]));
          const V16 v = hn::Add(hn::Load(d16, bufA[b][j]), hn::MulHigh(t, Bd));
          const VU16 sq = hn::BitCast(du16, hn::Mul(v, v));
          e = j == 0 ? sq : hn::SaturatedAdd(e, sq);
        }
        const VU16 least = hn::Min(e, best);
        const V16 keep = hn::BitCast(d16, hn::VecFromMask(du16, hn::Eq(least, best)));
        best = least;
        bestT = hn::IfVecThenElse(keep, bestT, t);
        bestCode = hn::IfVecThenElse(keep, bestCode, hn::Load(d16, codes[i]));
        q = qNext;
        t = tNext;
        if (b == 8 && hn::AllTrue(du16, hn::Eq(best, uzero))) break;
      }
    };
    if (hn::AllTrue(df, hn::Le(farthest, hn::Set(df, 32720.0f))))
      search(std::true_type());
    else
      search(std::false_type());
    CandidateIndices(d16, r, x, hn::ShiftRight<4>(bestCode), r.ia);
    CandidateIndices(d16, r, x, hn::And(bestCode, hn::Set(d16, 15)), r.ib);
    hn::StoreU(bestT, d16, r.t + x);
    // Pixels whose every pair misses by 65535 or more.
    const auto miss = hn::Eq(best, umax);
    if (!hn::AllFalse(du16, miss)) {
      const size_t h = N / 2;
      const hn::Half<decltype(d16)> dh;
      const hn::Repartition<int32_t, decltype(d16)> di;
      const V16 m = hn::VecFromMask(d16, hn::RebindMask(d16, miss));
      hn::StoreU(hn::Or(hn::LoadU(di, r.ia + x), hn::PromoteTo(di, hn::LowerHalf(dh, m))), di, r.ia + x);
      hn::StoreU(hn::Or(hn::LoadU(di, r.ia + x + h), hn::PromoteTo(di, hn::UpperHalf(dh, m))), di, r.ia + x + h);
      missed += hn::CountTrue(du16, miss);
    }
  }
  return missed;
}

// Expands a planar low-resolution row to one byte a full-resolution pixel:
// dst[16 b + i] = src[start[b] + shift + lane[16 b + i]] for the blocks b of
// 16 pixels, each lane below 16.
void ExpandRow(const uint8_t* src, int shift, const int32_t* start, const uint8_t* lane, size_t blocks,
               uint8_t* dst) {
  const hn::FixedTag<uint8_t, 16> d;
  for (size_t b = 0; b < blocks; ++b)
    hn::StoreU(hn::TableLookupBytes(hn::LoadU(d, src + start[b] + shift), hn::LoadU(d, lane + 16 * b)), d,
               dst + 16 * b);
}

size_t PairSearchRowC3(const RowArgs& r) { return SearchRow<3>(r); }
size_t PairSearchRowC4(const RowArgs& r) { return SearchRow<4>(r); }

RowKernels VectorKernels() { return {&PairSearchRowC3, &PairSearchRowC4, &ExpandRow}; }
#else
RowKernels VectorKernels() { return {nullptr, nullptr, nullptr}; }
#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace softedge_usam
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <algorithm>
#include <memory>

#include "image/parallel_sections.h"
#include "softedge/upsample.h"

namespace softedge_usam {
HWY_EXPORT(VectorKernels);
}  // namespace softedge_usam

namespace {

using namespace softedge_usam;

// Planes of one band of the vector search: candidate bytes, the pixels to
// weigh, and the chosen indices and weights. Rows are pitch long: a
// multiple of 16 with at least 8 entries beyond W.
struct BandPlanes {
  uint8_t* cand;
  uint8_t* want;
  int32_t* ia;
  int32_t* ib;
  int16_t* t;
  uint8_t* rows;  // 3 * PB planar low-resolution rows for the lookups
};

// Everything the vector search needs, allocated at once before any output
// is written (and before any parallel region): planes for `bands` bands,
// the block centres padded to the pitch, the runs of equal centres along a
// row, and the row kernel of the chosen target. Empty when the target has
// no vector search, which then runs the plain rule.
class VectorSearch {
 public:
  VectorSearch(int PB, const int* ctab, int W, int w, int bands) {
    const RowKernels k = HWY_DYNAMIC_DISPATCH(VectorKernels)();
    if (W <= 0 || !k.searchC3) return;
    pitch_ = (static_cast<size_t>(W) + 8 + 15) & ~static_cast<size_t>(15);
    rowPitch_ = (static_cast<size_t>(w) + 32 + 15) & ~static_cast<size_t>(15);
    const size_t blocks = pitch_ / 16;
    // Per band: 9 * PB + 1 byte planes and the planar rows, two int32 planes
    // and one int16 plane; shared: centres, runs and block starts, and the
    // lookup lanes.
    const size_t bytesPerBand = (9 * PB + 1) * pitch_ + 3 * PB * rowPitch_;
    bytes_.reset(new uint8_t[bytesPerBand * bands + pitch_]());
    ints_.reset(new int32_t[2 * pitch_ * bands + 2 * pitch_ + blocks]());
    shorts_.reset(new int16_t[pitch_ * bands]());
    for (int i = 0; i < bands; ++i) {
      uint8_t* base = bytes_.get() + bytesPerBand * i;
      int32_t* ia = ints_.get() + 2 * pitch_ * i;
      band_[i] = {base, base + 9 * PB * pitch_, ia, ia + pitch_, shorts_.get() + pitch_ * i,
                  base + (9 * PB + 1) * pitch_};
    }
    ctab_ = ints_.get() + 2 * pitch_ * bands;
    runs_ = ctab_ + pitch_;
    blockStart_ = runs_ + pitch_;
    lane_ = bytes_.get() + bytesPerBand * bands;
    for (int x = 0; x < W; ++x) {
      ctab_[x] = ctab[x];
      if (x == 0 || ctab[x] != ctab[x - 1]) runs_[nRuns_++] = x;
    }
    runs_[nRuns_] = W;
    // Blocks of 16 pixels whose centres span at most 16 columns expand by
    // byte lookups; pixels beyond W repeat the last one.
    lookup_ = true;
    for (size_t b = 0; b < blocks; ++b) {
      const size_t last = static_cast<size_t>(W) - 1, x0 = std::min(16 * b, last);
      blockStart_[b] = ctab[x0];
      for (size_t i = 0; i < 16; ++i) {
        const int v = ctab[std::min(16 * b + i, last)] - ctab[x0];
        lookup_ = lookup_ && v < 16;
        lane_[16 * b + i] = static_cast<uint8_t>(v);
      }
    }
    blocks_ = blocks;
    kernel_ = PB == 4 ? k.searchC4 : k.searchC3;
    expand_ = k.expand;
  }
  explicit operator bool() const { return kernel_ != nullptr; }
  RowKernel kernel() const { return kernel_; }
  size_t pitch() const { return pitch_; }
  const BandPlanes& band(int i) const { return band_[i]; }
  const int32_t* ctab() const { return ctab_; }
  // Run r of equal block centres is [runStart(r), runStart(r + 1)).
  int runs() const { return nRuns_; }
  int runStart(int r) const { return runs_[r]; }
  // Whether the candidate planes expand by lookups (every block of 16
  // pixels spans less than 16 centres), from planar rows rowPitch apart.
  bool lookup() const { return lookup_; }
  size_t rowPitch() const { return rowPitch_; }
  void expand(const uint8_t* src, int shift, uint8_t* dst) const {
    expand_(src, shift, blockStart_, lane_, blocks_, dst);
  }

 private:
  RowKernel kernel_ = nullptr;
  decltype(RowKernels::expand) expand_ = nullptr;
  size_t pitch_ = 0, rowPitch_ = 0, blocks_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;
  std::unique_ptr<int32_t[]> ints_;
  std::unique_ptr<int16_t[]> shorts_;
  BandPlanes band_[4] = {};
  int32_t* ctab_ = nullptr;
  int32_t* runs_ = nullptr;
  int32_t* blockStart_ = nullptr;
  uint8_t* lane_ = nullptr;
  int nRuns_ = 0;
  bool lookup_ = false;
};

// Candidate planes of the blocks centred on low-resolution row cy: by byte
// lookups in planar copies of the three rows, or else one byte for every run
// of equal centres, written 8 bytes at a time (the next run overwrites what
// spills past a run's end).
template <int PB>
void fill_candidates(const Search& s, int cy, const VectorSearch& vs, const BandPlanes& p) {
  if (vs.lookup()) {
    for (int dy = 0; dy < 3; ++dy) {
      const unsigned char* l = s.L + static_cast<std::ptrdiff_t>(cy + dy - 1) * s.lStep;
      for (int j = 0; j < PB; ++j) {
        uint8_t* d = p.rows + (dy * PB + j) * vs.rowPitch();
        for (int x = 0; x < s.w; ++x) d[x] = l[x * PB + j];
      }
    }
    for (int k = 0; k < 9; ++k)
      for (int j = 0; j < PB; ++j)
        vs.expand(p.rows + (k / 3 * PB + j) * vs.rowPitch(), k % 3 - 1, p.cand + (k * PB + j) * vs.pitch());
    return;
  }
  for (int k = 0; k < 9; ++k) {
    for (int j = 0; j < PB; ++j) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(cy + k / 3 - 1) * s.lStep + (k % 3 - 1) * PB + j;
      uint8_t* e = p.cand + (k * PB + j) * vs.pitch();
      for (int r = 0; r < vs.runs(); ++r) {
        const int x0 = vs.runStart(r), x1 = vs.runStart(r + 1);
        const uint64_t pattern = s.L[at + static_cast<std::ptrdiff_t>(s.ctab[x0]) * PB] * 0x0101010101010101ull;
        for (int x = x0; x < x1; x += 8) std::memcpy(e + x, &pattern, 8);
      }
    }
  }
}

// The pixels whose mask byte is not 0, or every pixel for a null mask.
struct NonZeroMask {
  const unsigned char* M;
  int mStep;
  bool operator()(int x, int y) const { return !M || M[static_cast<std::ptrdiff_t>(y) * mStep + x] != 0; }
};

// Whether a selection takes every pixel, so that it need not be asked.
template <typename Want>
bool every_pixel(const Want&) {
  return false;
}
bool every_pixel(const NonZeroMask& m) { return m.M == nullptr; }

// Stores a whole row of chosen pairs: pixel by pixel, or for the weight map
// as two plain copies.
template <typename Store>
void store_row(const Store& store, int y, int W, const int32_t* ia, const int32_t* ib, const int16_t* t) {
  for (int x = 0; x < W; ++x) store(x, y, ia[x], ib[x], t[x]);
}
void store_row(const MapStore& m, int y, int W, const int32_t* ia, const int32_t* ib, const int16_t* t) {
  int* idx = m.indices + static_cast<std::ptrdiff_t>(y) * m.idxStride;
  for (int x = 0; x < W; ++x) {
    idx[2 * x] = ia[x];
    idx[2 * x + 1] = ib[x];
  }
  std::memcpy(m.weights + static_cast<std::ptrdiff_t>(y) * m.wtStride, t, static_cast<size_t>(W) * sizeof(short));
}

// The 3 x 3 search over the rows [y0, y1) with the row kernel: the same
// pixels, the same pairs and the same stores as search_3x3_rows.
template <int PB, typename Want, typename Store>
void search_3x3_rows_vec(const Search& s, int y0, int y1, Want want, Store store, const VectorSearch& vs, int band) {
  const BandPlanes& p = vs.band(band);
  const int W = s.W;
  const BlockOffsets o(s.w);
  const bool every = every_pixel(want);
  int filledRow = -1;  // low-resolution row the candidate planes hold
  for (int y = y0; y < y1; ++y) {
    bool all = every;
    if (!every) {
      int count = 0;
      for (int x = 0; x < W; ++x) {
        const bool wanted = want(x, y);
        p.want[x] = wanted;
        count += wanted;
      }
      if (count == 0) continue;
      all = count == W;
    }

    const int cy = block_centre(y, s.sy, s.h);
    if (cy != filledRow) {
      fill_candidates<PB>(s, cy, vs, p);
      filledRow = cy;
    }
    const unsigned char* gRow = s.G + static_cast<std::ptrdiff_t>(y) * s.gStep;
    const RowArgs args = {p.cand,  vs.pitch(), gRow, all ? nullptr : p.want, static_cast<size_t>(W), vs.ctab(),
                          (cy - 1) * s.w - 1, s.w, p.ia, p.ib, p.t};
    if (vs.kernel()(args) > 0) {
      // Pixels whose every pair misses by 65535 or more, beyond the
      // kernel's errors: the plain rule.
      const unsigned char* l1 = s.L + static_cast<std::ptrdiff_t>(cy) * s.lStep;
      for (int x = 0; x < W; ++x) {
        if ((!all && !p.want[x]) || p.ia[x] >= 0) continue;
        const int cx = s.ctab[x], base = cy * s.w + cx;
        const Pair pr = block_pair<PB>(gRow, x, l1, s.lStep, cx);
        p.ia[x] = base + o.off[pr.a];
        p.ib[x] = base + o.off[pr.b];
        p.t[x] = static_cast<int16_t>(pr.t);
      }
    }
    if (all) {
      store_row(store, y, W, p.ia, p.ib, p.t);
    } else {
      for (int x = 0; x < W; ++x)
        if (p.want[x]) store(x, y, p.ia[x], p.ib[x], p.t[x]);
    }
  }
}

// The 3 x 3 search over the rows [y0, y1) of band `band`: the vector search
// when there is one, else the plain rule.
template <int PB, typename Want, typename Store>
void search_3x3(const Search& s, int y0, int y1, Want want, Store store, const VectorSearch& vs, int band) {
  if (vs)
    search_3x3_rows_vec<PB>(s, y0, y1, want, store, vs, band);
  else
    search_3x3_rows<PB>(s, y0, y1, want, store);
}

// Builders: every pixel when M is null, else where the mask byte is not 0.
template <int PB>
void calc_weights(const unsigned char* G, int W, int H, int gStep, const unsigned char* M, int mStep,
                  const unsigned char* L, int w, int h, int lStep, int* indices, int idxStride, short* weights,
                  int wtStride, int blockSize) {
  const bool cell = blockSize == 2;
  // Below these sizes the candidates would leave L: nothing is written.
  if (cell ? (w < 2 || h < 2) : (w < 3 || h < 3)) return;

  std::unique_ptr<int[]> ctab(new int[W]);  // a negative W fails here
  const double sx = scale_factor(w, W);
  for (int x = 0; x < W; ++x) ctab[x] = cell ? cell_column(x, sx, w) : block_centre(x, sx, w);

  const Search s = {G, W, gStep, L, w, h, lStep, scale_factor(h, H), ctab.get()};
  const MapStore store = {indices, idxStride, weights, wtStride};
  const NonZeroMask want = {M, mStep};

  if (cell) {
    search_2x2_rows<PB>(s, 0, H, want, store);
    return;
  }
  const VectorSearch vs(PB, ctab.get(), H > 0 ? W : 0, w, 4);
  // Four row bands; each writes only its own rows of the map.
  int b[5];
  softedge_parallel::band_bounds(H, b);
  softedge_parallel::run_four_bands(H, [&](int y0, int y1) {
    // The band whose rows these are (an empty band touches no planes).
    const int band = y0 < b[1] ? 0 : (y0 < b[2] ? 1 : (y0 < b[3] ? 2 : 3));
    search_3x3<PB>(s, y0, y1, want, store, vs, band);
  });
}

// Column table of the 3 x 3 search for the serial entries.
std::unique_ptr<int[]> centre_columns(int W, int w) {
  std::unique_ptr<int[]> ctab(new int[W]);
  const double sx = scale_factor(w, W);
  for (int x = 0; x < W; ++x) ctab[x] = block_centre(x, sx, w);
  return ctab;
}

}  // namespace

void usam_calc_weights_8u_c3(const unsigned char* G, int W, int H, int gStep, const unsigned char* M, int mStep,
                             const unsigned char* L, int w, int h, int lStep, int* indices, int idxStride,
                             short* weights, int wtStride, int blockSize) {
  calc_weights<3>(G, W, H, gStep, M, mStep, L, w, h, lStep, indices, idxStride, weights, wtStride, blockSize);
}

void usam_calc_weights_8u_c3(const unsigned char* G, int W, int H, int gStep, const unsigned char* M, int mStep,
                             unsigned char /*value*/, const unsigned char* L, int w, int h, int lStep, int* indices,
                             int idxStride, short* weights, int wtStride, int blockSize) {
  calc_weights<3>(G, W, H, gStep, M, mStep, L, w, h, lStep, indices, idxStride, weights, wtStride, blockSize);
}

void usam_calc_weights_8u_c4(const unsigned char* G, int W, int H, int gStep, const unsigned char* M, int mStep,
                             const unsigned char* L, int w, int h, int lStep, int* indices, int idxStride,
                             short* weights, int wtStride, int blockSize) {
  calc_weights<4>(G, W, H, gStep, M, mStep, L, w, h, lStep, indices, idxStride, weights, wtStride, blockSize);
}

void usam_update_weights(const unsigned char* G, int W, int H, int gStep, const unsigned char* M, int mStep,
                         unsigned char value, const unsigned char* L, int w, int h, int lStep, int* indices,
                         int idxStride, short* weights, int wtStride) {
  if (w < 3 || h < 3) return;
  const std::unique_ptr<int[]> ctab = centre_columns(W, w);
  const VectorSearch vs(3, ctab.get(), H > 0 ? W : 0, w, 1);
  const Search s = {G, W, gStep, L, w, h, lStep, scale_factor(h, H), ctab.get()};
  auto want = [=](int x, int y) {
    return M[static_cast<std::ptrdiff_t>(y) * mStep + x] == value &&
           indices[static_cast<std::ptrdiff_t>(y) * idxStride + 2 * x] < 0;
  };
  search_3x3<3>(s, 0, H, want, MapStore{indices, idxStride, weights, wtStride}, vs, 0);
}

void usam_execute(const unsigned char* G, int W, int H, int gStep, const unsigned char* M, int mStep,
                  unsigned char value, const unsigned char* L, int w, int h, int lStep, const unsigned char* s,
                  unsigned char* D, int dStep) {
  if (w < 3 || h < 3) return;
  const std::unique_ptr<int[]> ctab = centre_columns(W, w);
  const VectorSearch vs(3, ctab.get(), H > 0 ? W : 0, w, 1);
  const Search sr = {G, W, gStep, L, w, h, lStep, scale_factor(h, H), ctab.get()};
  auto want = [=](int x, int y) { return M[static_cast<std::ptrdiff_t>(y) * mStep + x] == value; };
  auto store = [=](int x, int y, int ia, int ib, int t) {
    D[static_cast<std::ptrdiff_t>(y) * dStep + x] = static_cast<unsigned char>(blend_q12(s[ia], s[ib], t));
  };
  search_3x3<3>(sr, 0, H, want, store, vs, 0);
}

void usam_interpolate_c1(const unsigned char* s, int /*w*/, int /*h*/, const int* indices, int idxStride,
                         const short* weights, int wtStride, unsigned char* D, int W, int H, int dStep) {
  for (int y = 0; y < H; ++y) {
    const int* idx = indices + static_cast<std::ptrdiff_t>(y) * idxStride;
    const short* wt = weights + static_cast<std::ptrdiff_t>(y) * wtStride;
    unsigned char* d = D + static_cast<std::ptrdiff_t>(y) * dStep;
    for (int x = 0; x < W; ++x) {
      const int a = idx[2 * x];
      if (a < 0) continue;
      d[x] = static_cast<unsigned char>(blend_q12(s[a], s[idx[2 * x + 1]], wt[x]));
    }
  }
}

void usam_interpolate_c1(const unsigned char* s, int /*w*/, int /*h*/, const int* indices, int idxStride,
                         const short* weights, int wtStride, unsigned char* D, int W, int H, int dStep,
                         const unsigned char* M, int mStep, unsigned char value) {
  for (int y = 0; y < H; ++y) {
    const int* idx = indices + static_cast<std::ptrdiff_t>(y) * idxStride;
    const short* wt = weights + static_cast<std::ptrdiff_t>(y) * wtStride;
    const unsigned char* m = M + static_cast<std::ptrdiff_t>(y) * mStep;
    unsigned char* d = D + static_cast<std::ptrdiff_t>(y) * dStep;
    for (int x = 0; x < W; ++x) {
      const int a = idx[2 * x];
      if (a < 0 || m[x] != value) continue;
      d[x] = static_cast<unsigned char>(blend_q12(s[a], s[idx[2 * x + 1]], wt[x]));
    }
  }
}

#endif  // HWY_ONCE
