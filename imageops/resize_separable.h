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
template <int K>
inline bool window_inside(int first, int len) {
  return first >= 0 && first < len - (K - 1);
}

// Runs one integer filter over a destination. Filter provides kTaps (K),
// kFirst (tap offset of the window), row(h, p, frac): the along-row sum of
// the K elements p[0], p[N], ... with the column fraction, and
// combine(rows, at, frac) -> element: the across-row result from the K cached
// sums rows[t][at] with the row fraction.
template <typename Filter, typename E, int N>
void resize_separable(void* dst, int dstWidth, int dstHeight, int dstStep, const int* xmap, const int* ymap,
                      const Resampler& src, const Filter& filter) {
  constexpr int K = Filter::kTaps;
  if (dstWidth <= 0 || dstHeight <= 0) return;
  ColumnPlan plan;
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
    if (x < 0 || x >= src.width) continue;
    if (window_inside<K>(x + Filter::kFirst, src.width)) {
      const int n = plan.n_interp++;
      plan.interp_col[n] = j * N;
      plan.interp_first[n] = (x + Filter::kFirst) * N;
      plan.interp_x[n] = x * N;
      plan.interp_frac[n] = xmap[j] & 0x3ff;
    } else {
      const int n = plan.n_copy++;
      plan.copy_col[n] = j * N;
      plan.copy_x[n] = x * N;
    }
  }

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
    if (plan.n_interp > 0 && window_inside<K>(first_row, src.height)) {
      const int* rows[K];
      for (int t = 0; t < K; ++t) rows[t] = cached_row(first_row + t);
      const int fy = ymap[i] & 0x3ff;
      for (int n = 0; n < plan.n_interp; ++n)
        for (int k = 0; k < N; ++k) d[plan.interp_col[n] + k] = filter.combine(rows, n * N + k, fy);
    } else {
      // No row window: the interpolating columns copy pixel x as well.
      for (int n = 0; n < plan.n_interp; ++n) copy_pixel<E, N>(d + plan.interp_col[n], s + plan.interp_x[n], 0);
    }
    for (int n = 0; n < plan.n_copy; ++n) copy_pixel<E, N>(d + plan.copy_col[n], s + plan.copy_x[n], 0);
  }
}

}  // namespace resize_detail
}  // namespace kx
