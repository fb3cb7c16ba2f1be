// Guided up-sampling: the pair search that ties every full-resolution pixel
// to two low-resolution samples whose weighted blend best reproduces its
// colour, the builders of the weight map around it, and the interpolation.
#include "image/numeric_conversions.h"
#include "image/parallel_sections.h"
#include "softedge/upsample.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>

namespace {

// Corner-aligned scale from full-resolution to low-resolution positions.
inline double scale_factor(int lowLen, int fullLen) {
  return static_cast<double>(lowLen - 1) / static_cast<double>(fullLen - 1);
}

// Nearest low-resolution position (one fused multiply-add, then truncation).
inline int nearest_pos(int x, double s) { return softedge_numeric::to_int_sat(std::fma(static_cast<double>(x), s, 0.5)); }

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

// 3 x 3 search over the rows [y0, y1). want(x, y) selects the pixels to
// weigh; store(x, y, ia, ib, t) receives the chosen linear indices (in a
// packed w-wide plane) and the weight of ia.
template <int PB, typename Want, typename Store>
void search_3x3_rows(const Search& s, int y0, int y1, Want want, Store store) {
  const int w = s.w;
  const int off[9] = {-w - 1, -w, -w + 1, -1, 0, 1, w - 1, w, w + 1};
  for (int y = y0; y < y1; ++y) {
    const int cy = block_centre(y, s.sy, s.h);
    const unsigned char* gRow = s.G + static_cast<std::ptrdiff_t>(y) * s.gStep;
    const unsigned char* l1 = s.L + static_cast<std::ptrdiff_t>(cy) * s.lStep;
    const unsigned char* l0 = l1 - s.lStep;
    const unsigned char* l2 = l1 + s.lStep;
    for (int x = 0; x < s.W; ++x) {
      if (!want(x, y)) continue;
      const int cx = s.ctab[x];
      const int c0 = (cx - 1) * PB, c1 = cx * PB, c2 = (cx + 1) * PB;
      const unsigned char* const P[9] = {l0 + c0, l0 + c1, l0 + c2, l1 + c0, l1 + c1,
                                         l1 + c2, l2 + c0, l2 + c1, l2 + c2};
      const Pair p = best_pair<PB, 9>(gRow + x * PB, P);
      const int base = cy * w + cx;
      store(x, y, base + off[p.a], base + off[p.b], p.t);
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
  auto want = [M, mStep](int x, int y) { return !M || M[static_cast<std::ptrdiff_t>(y) * mStep + x] != 0; };

  if (cell) {
    search_2x2_rows<PB>(s, 0, H, want, store);
    return;
  }
  // Four row bands; each writes only its own rows of the map.
  softedge_parallel::run_four_bands(H, [&](int y0, int y1) { search_3x3_rows<PB>(s, y0, y1, want, store); });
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
  const Search s = {G, W, gStep, L, w, h, lStep, scale_factor(h, H), ctab.get()};
  auto want = [=](int x, int y) {
    return M[static_cast<std::ptrdiff_t>(y) * mStep + x] == value &&
           indices[static_cast<std::ptrdiff_t>(y) * idxStride + 2 * x] < 0;
  };
  search_3x3_rows<3>(s, 0, H, want, MapStore{indices, idxStride, weights, wtStride});
}

void usam_execute(const unsigned char* G, int W, int H, int gStep, const unsigned char* M, int mStep,
                  unsigned char value, const unsigned char* L, int w, int h, int lStep, const unsigned char* s,
                  unsigned char* D, int dStep) {
  if (w < 3 || h < 3) return;
  const std::unique_ptr<int[]> ctab = centre_columns(W, w);
  const Search sr = {G, W, gStep, L, w, h, lStep, scale_factor(h, H), ctab.get()};
  auto want = [=](int x, int y) { return M[static_cast<std::ptrdiff_t>(y) * mStep + x] == value; };
  auto store = [=](int x, int y, int ia, int ib, int t) {
    D[static_cast<std::ptrdiff_t>(y) * dStep + x] = static_cast<unsigned char>(blend_q12(s[ia], s[ib], t));
  };
  search_3x3_rows<3>(sr, 0, H, want, store);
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
