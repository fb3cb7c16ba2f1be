// The plain rule of the guided up-sampling search: block centres and cell
// corners, the pair search of one pixel and the row loops that apply it. The
// vector kernels of guided_upsample.cpp must give exactly what this gives;
// the tests compare the two. Internal, not exported.
#pragma once

#include <climits>
#include <cmath>
#include <cstddef>

#include "image/numeric_conversions.h"

namespace softedge_usam {

// Corner-aligned scale from full-resolution to low-resolution positions.
inline double scale_factor(int lowLen, int fullLen) {
  return static_cast<double>(lowLen - 1) / static_cast<double>(fullLen - 1);
}

// Nearest low-resolution position (one fused multiply-add, then truncation).
inline int nearest_pos(int x, double s) {
  return softedge_numeric::to_int_sat(std::fma(static_cast<double>(x), s, 0.5));
}

// Centre of the 3 x 3 block: the nearest position moved inwards by one at
// the borders so that the block stays inside the low-resolution image.
inline int block_centre(int x, double s, int len) {
  int c = nearest_pos(x, s);
  if (c == 0) return 1;
  return c >= len - 1 ? len - 2 : c;
}

// Top-left corner of the 2 x 2 cell: columns are rounded, rows truncated.
inline int cell_column(int x, double s, int len) {
  int c = nearest_pos(x, s);
  return c >= len - 1 ? len - 2 : c;
}
inline int cell_row(int y, double s, int len) {
  int c = softedge_numeric::to_int_sat(static_cast<double>(y) * s);
  return c >= len - 1 ? len - 2 : c;
}

inline int sq(int v) { return v * v; }

// Q12 blend of two samples; the arithmetic shift rounds toward minus infinity.
inline int blend_q12(int sa, int sb, int t) { return (sb * 4096 + t * (sa - sb)) >> 12; }

struct Pair {
  int a;
  int b;
  int t;
};

// Search over the K candidates P[0..K-1] (PB bytes a pixel) for the pair
// (a < b) whose blend best reproduces the pixel I. Distances use bytes 0-2,
// the fit error every byte. The earliest pair wins ties, and an exact fit
// ends the search since nothing later can beat it.
template <int PB, int K>
inline Pair best_pair(const unsigned char* I, const unsigned char* const (&P)[K]) {
  int d[K];
  for (int k = 0; k < K; ++k)
    d[k] = sq(P[k][0] - I[0]) + sq(P[k][1] - I[1]) + sq(P[k][2] - I[2]) + 1;

  Pair best = {0, 1, 0};
  int bestErr = INT_MAX;
  for (int a = 0; a < K - 1; ++a) {
    for (int b = a + 1; b < K; ++b) {
      const int t = (d[b] * 4096) / (d[a] + d[b]);
      int e = 0;
      for (int j = 0; j < PB; ++j) e += sq(blend_q12(P[a][j], P[b][j], t) - I[j]);
      if (e < bestErr) {
        bestErr = e;
        best = {a, b, t};
        if (e == 0) return best;
      }
    }
  }
  return best;
}

// What one search call works on. ctab holds the per-column block centre (or
// cell column) of the full-resolution columns.
struct Search {
  const unsigned char* G;
  int W;
  int gStep;
  const unsigned char* L;
  int w;
  int h;
  int lStep;
  double sy;
  const int* ctab;
};

// Linear offsets of the 3 x 3 candidates from the block centre, in a packed
// w-wide plane, in candidate order.
struct BlockOffsets {
  int off[9];
  explicit BlockOffsets(int w) : off{-w - 1, -w, -w + 1, -1, 0, 1, w - 1, w, w + 1} {}
};

// Pair search of pixel x of row gRow over the 3 x 3 block centred on column
// cx of the low-resolution row l1 (rows of lStep bytes).
template <int PB>
inline Pair block_pair(const unsigned char* gRow, int x, const unsigned char* l1, int lStep, int cx) {
  const unsigned char* l0 = l1 - lStep;
  const unsigned char* l2 = l1 + lStep;
  const int c0 = (cx - 1) * PB, c1 = cx * PB, c2 = (cx + 1) * PB;
  const unsigned char* const P[9] = {l0 + c0, l0 + c1, l0 + c2, l1 + c0, l1 + c1, l1 + c2, l2 + c0, l2 + c1, l2 + c2};
  return best_pair<PB, 9>(gRow + x * PB, P);
}

// 3 x 3 search over the rows [y0, y1). want(x, y) selects the pixels to
// weigh; store(x, y, ia, ib, t) receives the chosen linear indices (in a
// packed w-wide plane) and the weight of ia.
template <int PB, typename Want, typename Store>
void search_3x3_rows(const Search& s, int y0, int y1, Want want, Store store) {
  const BlockOffsets o(s.w);
  for (int y = y0; y < y1; ++y) {
    const int cy = block_centre(y, s.sy, s.h);
    const unsigned char* gRow = s.G + static_cast<std::ptrdiff_t>(y) * s.gStep;
    const unsigned char* l1 = s.L + static_cast<std::ptrdiff_t>(cy) * s.lStep;
    for (int x = 0; x < s.W; ++x) {
      if (!want(x, y)) continue;
      const int cx = s.ctab[x];
      const Pair p = block_pair<PB>(gRow, x, l1, s.lStep, cx);
      const int base = cy * s.w + cx;
      store(x, y, base + o.off[p.a], base + o.off[p.b], p.t);
    }
  }
}

// 2 x 2 search over the rows [y0, y1); candidates go round the cell.
template <int PB, typename Want, typename Store>
void search_2x2_rows(const Search& s, int y0, int y1, Want want, Store store) {
  const int w = s.w;
  const int off[4] = {0, 1, w + 1, w};
  for (int y = y0; y < y1; ++y) {
    const int cy = cell_row(y, s.sy, s.h);
    const unsigned char* gRow = s.G + static_cast<std::ptrdiff_t>(y) * s.gStep;
    const unsigned char* l0 = s.L + static_cast<std::ptrdiff_t>(cy) * s.lStep;
    const unsigned char* l1 = l0 + s.lStep;
    for (int x = 0; x < s.W; ++x) {
      if (!want(x, y)) continue;
      const int c0 = s.ctab[x] * PB, c1 = c0 + PB;
      const unsigned char* const P[4] = {l0 + c0, l0 + c1, l1 + c1, l1 + c0};
      const Pair p = best_pair<PB, 4>(gRow + x * PB, P);
      const int base = cy * w + s.ctab[x];
      store(x, y, base + off[p.a], base + off[p.b], p.t);
    }
  }
}

// Writes one pixel of the weight map.
struct MapStore {
  int* indices;
  int idxStride;
  short* weights;
  int wtStride;
  void operator()(int x, int y, int ia, int ib, int t) const {
    int* idx = indices + static_cast<std::ptrdiff_t>(y) * idxStride + 2 * x;
    idx[0] = ia;
    idx[1] = ib;
    weights[static_cast<std::ptrdiff_t>(y) * wtStride + x] = static_cast<short>(t);
  }
};

}  // namespace softedge_usam
