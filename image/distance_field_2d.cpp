// Two-dimensional chamfer distance field: the weight record shared with the
// three-dimensional field, and the transform that carries seed distances
// through the 0 pixels of a labelled plane in four fixed raster passes.
// Per row, the candidates that do not depend on the row itself are taken for
// the whole row with vectors; only the neighbour scanned just before stays in
// a serial loop. The transform writes straight into the caller's planes.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "image/distance_field_2d.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "image/byte_span.h"
#include "image/distance_field_2d_plain.h"
#include "softedge/kx_image.h"

#ifndef SOFTEDGE_DISTANCE_FIELD_2D_JOB
#define SOFTEDGE_DISTANCE_FIELD_2D_JOB
namespace kx {
namespace {

// One transform in the caller's planes. Distances never exceed 10000000 and
// candidates stay below 2^31, so they are handled as signed 32-bit values;
// a nearest pair (x, y) is one 32-bit word, x in the low half.
struct ChamferJob {
  const unsigned char* mask;
  std::ptrdiff_t mask_step;  // bytes
  int width;
  int height;
  int seed;
  int32_t weights[8];        // the shared table, raster neighbour order
  int32_t* dist;             // row 0
  std::ptrdiff_t dist_step;  // elements
  uint8_t* pos;              // row 0 of the nearest pairs (4-byte aligned), or null
  std::ptrdiff_t pos_step;   // bytes
  // Work rows of width elements: a row of 10000000 and one of zero pairs for
  // the neighbours beyond the first and last rows, and three per-row results.
  int32_t* far_row;
  int32_t* zero_row;
  int32_t* bound;  // the in-row candidate wins when strictly below this
  int32_t* best;   // distance when it does not win
  int32_t* extra;  // nearest pair when it does not win, or the in-row weight
};

}  // namespace
}  // namespace kx
#endif

HWY_BEFORE_NAMESPACE();
namespace kx {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

constexpr int32_t kFar = static_cast<int32_t>(kDistanceUnreached);
constexpr int32_t kNone = 0x7FFFFFFF;  // no candidate: above every real one

// A neighbour that a pass reads from a row other than its own: from the row
// scanned before in this pass or (other) in passes 3 and 4 from the row
// on the other side, which still holds the previous pass's values.
struct Cand {
  bool other;
  int dx;
  int wi;  // weight index
};

// The passes' neighbours in their order, split at the in-row neighbour:
// those listed before it (kBefore) and after it (kAfter).
template <int kPass>
struct PassShape;
template <>
struct PassShape<1> {  // NW N NE W
  static constexpr bool kDown = true, kRight = true;
  static constexpr int kNumBefore = 3, kNumAfter = 0, kInRow = 3;
  static constexpr Cand kBefore[3] = {{false, -1, 0}, {false, 0, 1}, {false, 1, 2}};
  static constexpr Cand kAfter[1] = {{false, 0, 0}};
};
template <>
struct PassShape<2> {  // E SW S SE
  static constexpr bool kDown = false, kRight = false;
  static constexpr int kNumBefore = 0, kNumAfter = 3, kInRow = 4;
  static constexpr Cand kBefore[1] = {{false, 0, 0}};
  static constexpr Cand kAfter[3] = {{false, -1, 5}, {false, 0, 6}, {false, 1, 7}};
};
template <>
struct PassShape<3> {  // N NE E SE
  static constexpr bool kDown = true, kRight = false;
  static constexpr int kNumBefore = 2, kNumAfter = 1, kInRow = 4;
  static constexpr Cand kBefore[2] = {{false, 0, 1}, {false, 1, 2}};
  static constexpr Cand kAfter[1] = {{true, 1, 7}};
};
template <>
struct PassShape<4> {  // S SW W NW
  static constexpr bool kDown = false, kRight = true;
  static constexpr int kNumBefore = 2, kNumAfter = 1, kInRow = 3;
  static constexpr Cand kBefore[2] = {{false, 0, 6}, {false, -1, 5}};
  static constexpr Cand kAfter[1] = {{true, -1, 0}};
};

// The rows one pixel row of a pass reads.
struct RowSet {
  const unsigned char* mask;
  int32_t* dist;              // own row
  uint8_t* pos;               // own row of pairs, or null
  const int32_t* dist_nb[2];  // adjacent, other
  const uint8_t* pos_nb[2];
  int y;
};

int32_t load_pos(const uint8_t* row, int x) {
  int32_t v;
  std::memcpy(&v, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
  return v;
}
void store_pos(uint8_t* row, int x, int32_t v) { std::memcpy(row + 4 * static_cast<std::ptrdiff_t>(x), &v, 4); }

// The plain rule of the row results at pixel x. Of the pass's neighbours in
// order, the first strictly below the current value and below all others
// wins (ties keep the current value or the neighbour listed first). With the
// in-row neighbour left out, `before` is the winner among the current value
// and the neighbours listed before it, `after` among those after it; the
// in-row candidate c then wins when c < before and c <= after, so when c is
// below `bound`, and otherwise the winner of the two decides. Seeds and walls
// never take a candidate: bound 0, their fixed distance, their own pair.
// Without a map only the minimum counts: `extra` holds the in-row weight,
// 10000000 for seeds and walls, so that the wall stops the in-row chain.
template <int kPass, bool kNearest, bool kFirst>
void row_results_plain(const ChamferJob& j, const RowSet& r, int x) {
  using S = PassShape<kPass>;
  const int w = j.width;
  const int32_t cur = kFirst ? kFar : r.dist[x];
  const int32_t cur_pos =
      !kNearest ? 0
                : (kFirst ? static_cast<int32_t>(static_cast<uint32_t>(x) | static_cast<uint32_t>(r.y) << 16)
                          : load_pos(r.pos, x));
  const unsigned char m = r.mask[x];
  const bool open = m == 0 && m != j.seed;
  if (!open) {
    const int32_t fixed = m == j.seed ? 0 : kFar;
    j.best[x] = fixed;
    if (kNearest) {
      j.bound[x] = 0;
      j.extra[x] = cur_pos;
    } else {
      j.extra[x] = kFar;
    }
    return;
  }
  // Folds a list of candidates into the winner (v, p); neighbours beyond
  // the row's ends do not count.
  const auto fold = [&](const Cand* list, int count, int32_t& v, int32_t& p) {
    for (int k = 0; k < count; ++k) {
      const Cand& c = list[k];
      const int xx = x + c.dx;
      if (xx < 0 || xx >= w) continue;
      const int32_t cand = r.dist_nb[c.other][xx] + j.weights[c.wi];
      if (cand < v) {
        v = cand;
        if (kNearest) p = load_pos(r.pos_nb[c.other], xx);
      }
    }
  };
  int32_t bv = cur, bp = cur_pos, av = kNone, ap = 0;
  fold(S::kBefore, S::kNumBefore, bv, bp);
  fold(S::kAfter, S::kNumAfter, av, ap);
  const bool after_wins = av < bv;
  j.best[x] = after_wins ? av : bv;
  if (kNearest) {
    j.bound[x] = after_wins ? av + 1 : bv;
    j.extra[x] = after_wins ? ap : bp;
  } else {
    j.extra[x] = j.weights[S::kInRow];
  }
}

// One row of a pass: the results pixel by pixel in the pass's direction,
// each followed at once by the serial step with the in-row neighbour, so that
// the short serial chain overlaps the vector work on the next pixels. Inside
// the row the results come a vector at a time (every neighbour they read then
// lies inside the row); the two end pixels and what no vector covers take the
// plain rule. Beyond the row's ends the in-row value is 10000000, which never
// wins.
template <int kPass, bool kNearest>
void run_row(const ChamferJob& j, const RowSet& r) {
  using S = PassShape<kPass>;
  constexpr bool kFirst = kPass == 1;
  const int w = j.width;
  const int32_t wc = j.weights[S::kInRow];
  int32_t* const dist = r.dist;
  uint8_t* const pos = r.pos;
  const int32_t* const best = j.best;
  const int32_t* const bound = j.bound;
  const int32_t* const extra = j.extra;
  int32_t dp = kFar, pp = 0;
  const auto step = [&](int x) {
    if (kNearest) {
      const int32_t c = dp + wc;
      const bool take = c < bound[x];
      dp = take ? c : best[x];
      pp = take ? pp : extra[x];
      store_pos(pos, x, pp);
    } else {
      const int32_t c = dp + extra[x];
      dp = c < best[x] ? c : best[x];
    }
    dist[x] = dp;
  };
  const auto plain = [&](int x) {
    row_results_plain<kPass, kNearest, kFirst>(j, r, x);
    step(x);
  };

#if HWY_TARGET == HWY_SCALAR
  if (S::kRight)
    for (int x = 0; x < w; ++x) plain(x);
  else
    for (int x = w - 1; x >= 0; --x) plain(x);
#else
  const hn::ScalableTag<int32_t> d;
  const hn::Rebind<uint8_t, decltype(d)> d8;
  const int n = static_cast<int>(hn::Lanes(d));
  if (w < n + 2) {
    if (S::kRight)
      for (int x = 0; x < w; ++x) plain(x);
    else
      for (int x = w - 1; x >= 0; --x) plain(x);
    return;
  }

  // Everything the vectors read goes to locals first: the stores could alias
  // the job's fields otherwise and force them to be read again.
  const auto far = hn::Set(d, kFar), zero = hn::Zero(d), one = hn::Set(d, 1);
  const auto seed = hn::Set(d, j.seed), in_row_weight = hn::Set(d, wc);
  const auto iota = hn::Iota(d, 0);
  const auto row_pos = hn::Set(d, static_cast<int32_t>(static_cast<uint32_t>(r.y) << 16));
  const unsigned char* const mask = r.mask;
  const int32_t* const nb_dist[2] = {r.dist_nb[0], r.dist_nb[1]};
  const uint8_t* const nb_pos[2] = {r.pos_nb[0], r.pos_nb[1]};
  int32_t* const best_out = j.best;
  int32_t* const bound_out = j.bound;
  int32_t* const extra_out = j.extra;
  hn::Vec<decltype(d)> w_before[S::kNumBefore > 0 ? S::kNumBefore : 1], w_after[S::kNumAfter > 0 ? S::kNumAfter : 1];
  for (int k = 0; k < S::kNumBefore; ++k) w_before[k] = hn::Set(d, j.weights[S::kBefore[k].wi]);
  for (int k = 0; k < S::kNumAfter; ++k) w_after[k] = hn::Set(d, j.weights[S::kAfter[k].wi]);
  const auto pos_at = [](const uint8_t* row, int x) {
    return reinterpret_cast<const int32_t*>(row + 4 * static_cast<std::ptrdiff_t>(x));
  };

  // Folds a list of candidates into the winner (v, p) at the pixels [x, x + n).
  const auto fold = [&](const Cand* list, int count, const hn::Vec<decltype(d)>* weights, int x, auto& v, auto& p) {
    for (int k = 0; k < count; ++k) {
      const Cand& c = list[k];
      const auto cand = hn::Add(hn::LoadU(d, nb_dist[c.other] + x + c.dx), weights[k]);
      if (kNearest) {
        const auto lt = hn::Lt(cand, v);
        v = hn::IfThenElse(lt, cand, v);
        p = hn::IfThenElse(lt, hn::LoadU(d, pos_at(nb_pos[c.other], x + c.dx)), p);
      } else {
        v = hn::Min(v, cand);
      }
    }
  };

  // The results of the pixels [x, x + n), as row_results_plain gives them.
  const auto block = [&](int x) {
    const auto m = hn::PromoteTo(d, hn::LoadU(d8, mask + x));
    const auto is_seed = hn::Eq(m, seed);
    const auto open = hn::AndNot(is_seed, hn::Eq(m, zero));
    const auto cur = kFirst ? far : hn::LoadU(d, dist + x);
    auto cur_pos = zero;
    if (kNearest) cur_pos = kFirst ? hn::Or(hn::Add(iota, hn::Set(d, x)), row_pos) : hn::LoadU(d, pos_at(pos, x));
    auto bv = cur, bp = cur_pos, av = hn::Set(d, kNone), ap = zero;
    fold(S::kBefore, S::kNumBefore, w_before, x, bv, bp);
    fold(S::kAfter, S::kNumAfter, w_after, x, av, ap);
    const auto fixed = hn::IfThenZeroElse(is_seed, far);
    if (kNearest) {
      const auto after_wins = hn::Lt(av, bv);
      hn::StoreU(hn::IfThenElse(open, hn::IfThenElse(after_wins, av, bv), fixed), d, best_out + x);
      hn::StoreU(hn::IfThenElseZero(open, hn::IfThenElse(after_wins, hn::Add(av, one), bv)), d, bound_out + x);
      hn::StoreU(hn::IfThenElse(open, hn::IfThenElse(after_wins, ap, bp), cur_pos), d, extra_out + x);
    } else {
      hn::StoreU(hn::IfThenElse(open, hn::Min(av, bv), fixed), d, best_out + x);
      hn::StoreU(hn::IfThenElse(open, in_row_weight, far), d, extra_out + x);
    }
  };

  if (S::kRight) {
    plain(0);
    int x = 1;
    for (; x + n <= w - 1; x += n) {
      block(x);
      for (int k = 0; k < n; ++k) step(x + k);
    }
    for (; x < w; ++x) plain(x);
  } else {
    plain(w - 1);
    int x = w - 1;  // pixels from x on are done
    for (; x - n >= 1; x -= n) {
      block(x - n);
      for (int k = 1; k <= n; ++k) step(x - k);
    }
    for (--x; x >= 0; --x) plain(x);
  }
#endif
}

// One pass over the plane, rows in the pass's order.
template <int kPass, bool kNearest>
void run_pass(const ChamferJob& j) {
  using S = PassShape<kPass>;
  const int h = j.height;
  for (int i = 0; i < h; ++i) {
    const int y = S::kDown ? i : h - 1 - i;
    const int nb_rows[2] = {S::kDown ? y - 1 : y + 1, S::kDown ? y + 1 : y - 1};  // adjacent, other
    RowSet r;
    r.mask = j.mask + y * j.mask_step;
    r.dist = j.dist + y * j.dist_step;
    r.pos = kNearest ? j.pos + y * j.pos_step : nullptr;
    r.y = y;
    for (int k = 0; k < 2; ++k) {
      const bool inside = nb_rows[k] >= 0 && nb_rows[k] < h;
      r.dist_nb[k] = inside ? j.dist + nb_rows[k] * j.dist_step : j.far_row;
      r.pos_nb[k] = !kNearest ? nullptr
                    : inside  ? j.pos + nb_rows[k] * j.pos_step
                              : reinterpret_cast<const uint8_t*>(j.zero_row);
    }
    run_row<kPass, kNearest>(j, r);
  }
}

void ChamferPasses(const ChamferJob& j) {
  if (j.pos) {
    run_pass<1, true>(j);
    run_pass<2, true>(j);
    run_pass<3, true>(j);
    run_pass<4, true>(j);
  } else {
    run_pass<1, false>(j);
    run_pass<2, false>(j);
    run_pass<3, false>(j);
    run_pass<4, false>(j);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace kx
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kx {

HWY_EXPORT(ChamferPasses);

namespace dfp_c8 {
// Passes 1-4, four neighbours each: the eight neighbours in raster order,
// then N, NE, E, SE, S, SW, W, NW.
const int PCD[16][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1},  {1, 1},
                        {0, -1},  {1, -1}, {1, 0},  {1, 1},  {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
const int PWI[16] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 4, 7, 6, 5, 3, 0};
}  // namespace dfp_c8

dist_field* ipf_create_distance_field_2d(int width, int height, unsigned short straight_weight) {
  std::unique_ptr<dist_field> f(new dist_field);
  f->width = width;
  f->height = height;
  f->depth = 1;
  f->nbr_count = 8;
  f->flags = 1;
  f->weights = new unsigned short[8];
  const unsigned short s = straight_weight;
  const unsigned short d = static_cast<unsigned short>(static_cast<unsigned int>(static_cast<double>(s) * 1.414));
  // NW N NE W E SW S SE
  const unsigned short w[8] = {d, s, d, s, s, d, s, d};
  for (int i = 0; i < 8; ++i) f->weights[i] = w[i];
  return f.release();
}

// Frees any record, two- or three-dimensional: both keep their weights in
// one array allocation.
void ipf_release_distance_field(dist_field* field) {
  if (!field) return;
  delete[] field->weights;
  delete field;
}

namespace {

using softedge_span::byte_span;
using softedge_span::spans_overlap;

// The passes write the caller's planes as they go; that gives the plain
// rule's result only when output rows do not overlap each other, the mask or
// one another, and the pairs can be moved as 32-bit words.
bool can_write_in_place(const unsigned char* mask, int w, int h, int mask_step, const unsigned int* dist, int dist_step,
                        const unsigned short* nearest, int nearest_step) {
  if (dist_step < w) return false;
  const auto m = byte_span(mask, mask_step, h, w);
  const auto d = byte_span(dist, static_cast<std::ptrdiff_t>(dist_step) * 4, h, static_cast<std::ptrdiff_t>(w) * 4);
  if (spans_overlap(m, d)) return false;
  if (!nearest) return true;
  if (nearest_step < w || reinterpret_cast<uintptr_t>(nearest) % 4 != 0) return false;
  const auto n = byte_span(nearest, static_cast<std::ptrdiff_t>(nearest_step) * 4, h, static_cast<std::ptrdiff_t>(w) * 4);
  return !spans_overlap(n, m) && !spans_overlap(n, d);
}

}  // namespace

int ipf_distance_transform_2d(dist_field* field, const unsigned char* mask, unsigned short width, unsigned short height,
                              int mask_step, unsigned char seed, unsigned int* dist, int dist_step,
                              unsigned short* nearest, int nearest_step) {
  if (!field || !dist || !mask) return -1;
  if (field->width != width || field->height != height) return -1;
  const int w = width, h = height;
  if (w == 0 || h == 0) return -1;

  // Per-pixel tables, records that are not two-dimensional (no pass runs:
  // everything unreached, every pair the pixel's own) and output planes the
  // passes cannot write row by row take the plain rule.
  if ((field->flags & 1u) == 0 || field->nbr_count != 8 ||
      !can_write_in_place(mask, w, h, mask_step, dist, dist_step, nearest, nearest_step)) {
    distance_transform_2d_plain(field, mask, w, h, mask_step, seed, dist, dist_step, nearest, nearest_step);
    return -1;
  }

  std::vector<int32_t> rows(static_cast<std::size_t>(w) * 5, 0);
  ChamferJob j;
  j.mask = mask;
  j.mask_step = mask_step;
  j.width = w;
  j.height = h;
  j.seed = seed;
  for (int i = 0; i < 8; ++i) j.weights[i] = field->weights[i];
  j.dist = reinterpret_cast<int32_t*>(dist);
  j.dist_step = dist_step;
  j.pos = reinterpret_cast<uint8_t*>(nearest);
  j.pos_step = static_cast<std::ptrdiff_t>(nearest_step) * 4;
  j.far_row = rows.data();
  j.zero_row = rows.data() + w;
  j.bound = rows.data() + 2 * w;
  j.best = rows.data() + 3 * w;
  j.extra = rows.data() + 4 * w;
  for (int x = 0; x < w; ++x) j.far_row[x] = static_cast<int32_t>(kDistanceUnreached);
  HWY_DYNAMIC_DISPATCH(ChamferPasses)(j);
  return -1;
}

}  // namespace kx
#endif  // HWY_ONCE
