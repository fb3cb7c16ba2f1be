// The row-cached separable form of the integer bilinear and cubic kernels.
// Both filters are a pass along the source rows (one 32-bit sum per window
// row and destination column) followed by a pass across them, and the along-
// row sums of a source row do not depend on the destination row. So each
// needed source row is filtered once into a small ring of K rows and every
// destination row that uses it combines the cached sums: the same 32-bit
// arithmetic as per pixel, bit for bit, with the along-row work paid per
// source row instead of per destination row. Private to the library.
#pragma once

#include <climits>
#include <cstddef>
#include <memory>

#include "imageops/resize_kernels.h"

namespace kx {
namespace resize_detail {

// What each destination column does: interpolate (its window of K columns
// from x + Filter::kFirst lies inside the source), copy source pixel x (x
// inside, window not), or nothing (x outside). Column lists are kept in
// destination order, so each pass is a branch-free loop over a list.
struct ColumnPlan {
  std::unique_ptr<int[]> block;
  int n_interp = 0, n_copy = 0;
  int* interp_col = nullptr;    // destination column
  int* interp_first = nullptr;  // element offset of the window's first tap
  int* interp_x = nullptr;      // element offset of pixel x, for rows that only copy
  int* interp_frac = nullptr;   // fraction or phase, low 10 bits of the map entry
  int* copy_col = nullptr;
  int* copy_x = nullptr;
  int* ring = nullptr;  // K rows of n_interp x N along-row sums
};

// The window of K taps starting at `first` lies inside [0, len).
inline bool window_inside(int first, int len, int K) {
  return first >= 0 && first < len - (K - 1);
}

// Sorts the destination columns of a K-tap window starting at x + first
// into the lists of `plan` and allocates its ring of K rows of sums.
inline void plan_columns(ColumnPlan& plan, int K, int first, int N, const int* xmap, int dstWidth, int srcWidth) {
  const std::size_t w = static_cast<std::size_t>(dstWidth);
  plan.block.reset(new int[6 * w + static_cast<std::size_t>(K) * N * w]);
  int* const b = plan.block.get();
  plan.interp_col = b;
  plan.interp_first = b + w;
  plan.interp_x = b + 2 * w;
  plan.interp_frac = b + 3 * w;
  plan.copy_col = b + 4 * w;
  plan.copy_x = b + 5 * w;
  plan.ring = b + 6 * w;
  for (int j = 0; j < dstWidth; ++j) {
    const int x = xmap[j] >> 10;
    if (x < 0 || x >= srcWidth) continue;
    if (window_inside(x + first, srcWidth, K)) {
      const int n = plan.n_interp++;
      plan.interp_col[n] = j * N;
      plan.interp_first[n] = (x + first) * N;
      plan.interp_x[n] = x * N;
      plan.interp_frac[n] = xmap[j] & 0x3ff;
    } else {
      const int n = plan.n_copy++;
      plan.copy_col[n] = j * N;
      plan.copy_x[n] = x * N;
    }
  }
}

// Copies pixel x into the interpolating columns (rows without a window) and
// into the copying columns (every row) of destination row d.
template <typename E, int N>
inline void copy_interp_columns(const ColumnPlan& plan, const E* s, E* d) {
  for (int n = 0; n < plan.n_interp; ++n) copy_pixel<E, N>(d + plan.interp_col[n], s + plan.interp_x[n], 0);
}
template <typename E, int N>
inline void copy_copy_columns(const ColumnPlan& plan, const E* s, E* d) {
  for (int n = 0; n < plan.n_copy; ++n) copy_pixel<E, N>(d + plan.copy_col[n], s + plan.copy_x[n], 0);
}

// The row steps of the 8-bit bilinear (2 taps) and cubic (4 taps) kernels
// on elements m in [from, to), one element at a time: the plain rule of the
// vector kernels, which they run where a vector does not fit. Along the
// row from source row s through the plan; across rows from the K cached
// rows with the row's weights `wy` (bilinear: its fraction).
inline void along_u8_plain(const AlongPlan& p, const unsigned char* s, int* h, std::size_t from, std::size_t to) {
  const int N = p.pixel;
  const std::size_t n = p.n;
  const int32_t* w = p.w.data();
  for (std::size_t m = from; m < to; ++m) {
    const unsigned char* q = s + p.off[m];
    h[m] = p.taps == 2 ? bilinear_along(q[0], q[N], pair_hi(w[m]))
                       : cubic_step(pair_lo(w[m]), pair_hi(w[m]), pair_lo(w[n + m]), pair_hi(w[n + m]), q[0], q[N],
                                    q[2 * N], q[3 * N]);
  }
}
inline void across_u8_plain(const int* const* rows, int taps, const int* wy, unsigned char* d, std::size_t from,
                            std::size_t to) {
  for (std::size_t m = from; m < to; ++m)
    d[m] = taps == 2 ? static_cast<unsigned char>(bilinear_across(rows[0][m], rows[1][m], wy[0]))
                     : saturate_cubic<unsigned char>(
                           cubic_step(wy[0], wy[1], wy[2], wy[3], rows[0][m], rows[1][m], rows[2][m], rows[3][m]));
}

// Runs one integer filter over a destination. Filter provides kTaps (K),
// kFirst (tap offset of the window), row(h, p, frac): the along-row sum of
// the K elements p[0], p[N], ... with the column fraction, and
// combine(rows, at, frac) -> element: the across-row result from the K cached
// sums rows[t][at] with the row fraction. This is the plain rule; the 8-bit
// kinds run the same arithmetic with vector row kernels (resize.cpp).
template <typename Filter, typename E, int N>
void resize_separable(void* dst, int dstWidth, int dstHeight, int dstStep, const int* xmap, const int* ymap,
                      const Resampler& src, const Filter& filter) {
  constexpr int K = Filter::kTaps;
  if (dstWidth <= 0 || dstHeight <= 0) return;
  ColumnPlan plan;
  plan_columns(plan, K, Filter::kFirst, N, xmap, dstWidth, src.width);

  // Ring slot t % K holds the sums of source row `tag[t % K]`.
  int tag[K];
  for (int& t : tag) t = INT_MIN;
  const std::size_t ring_row = static_cast<std::size_t>(plan.n_interp) * N;
  auto cached_row = [&](int r) -> const int* {
    const int slot = r % K;
    int* h = plan.ring + slot * ring_row;
    if (tag[slot] != r) {
      const E* s = src_row<E>(src, r);
      for (int n = 0; n < plan.n_interp; ++n) {
        const E* p = s + plan.interp_first[n];
        for (int k = 0; k < N; ++k) h[n * N + k] = filter.row(p + k, plan.interp_frac[n]);
      }
      tag[slot] = r;
    }
    return h;
  };

  for (int i = 0; i < dstHeight; ++i) {
    const int y = ymap[i] >> 10;
    if (y < 0 || y >= src.height) continue;
    const E* s = src_row<E>(src, y);
    E* d = dst_row<E>(dst, dstStep, i);
    const int first_row = y + Filter::kFirst;
    if (plan.n_interp > 0 && window_inside(first_row, src.height, K)) {
      const int* rows[K];
      for (int t = 0; t < K; ++t) rows[t] = cached_row(first_row + t);
      const int fy = ymap[i] & 0x3ff;
      for (int n = 0; n < plan.n_interp; ++n)
        for (int k = 0; k < N; ++k) d[plan.interp_col[n] + k] = filter.combine(rows, n * N + k, fy);
    } else {
      // No row window: the interpolating columns copy pixel x as well.
      copy_interp_columns<E, N>(plan, s, d);
    }
    copy_copy_columns<E, N>(plan, s, d);
  }
}

}  // namespace resize_detail
}  // namespace kx
