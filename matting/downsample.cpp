// Down-sampling helpers for the host: nearest-neighbour resampling of an
// image with the corners tied together, the map that ties every
// full-resolution pixel to the nearest-coloured corner of its low-resolution
// cell, and the transfer of user marks to low resolution through that map.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "softedge/upsample.h"

namespace {

// Corner-tied nearest position of destination sample j: trunc(j * s + 0.5)
// with one fused multiply-add, s = (srcLen - 1) / (dstLen - 1).
inline int tied_position(int j, double s) { return static_cast<int>(std::fma(static_cast<double>(j), s, 0.5)); }

inline double corner_scale(int srcLen, int dstLen) {
  return static_cast<double>(srcLen - 1) / static_cast<double>(dstLen - 1);
}

// One destination row of N-byte pixels from the source row through the byte
// offsets in cmap.
template <int N>
void gather_row(const unsigned char* s, const int* cmap, int w, unsigned char* d) {
  for (int j = 0; j < w; ++j, d += N) std::memcpy(d, s + cmap[j], N);
}

// Low-resolution cell origin of full-resolution position x: trunc(x * s)
// with s = (lowLen - 1) / (fullLen - 1), kept below lowLen - 1.
inline int cell_origin(int x, int fullLen, int lowLen) {
  if (fullLen == 1) return 0;
  const int c = static_cast<int>(static_cast<double>(x) * corner_scale(lowLen, fullLen));
  return c >= lowLen - 1 ? lowLen - 2 : c;
}

inline int colour_dist(const unsigned char* p, const unsigned char* q) {
  const int d0 = p[0] - q[0], d1 = p[1] - q[1], d2 = p[2] - q[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

}  // namespace

void dsam_image(const unsigned char* src, int W, int H, int srcStep, unsigned char* dst, int w, int h, int dstStep,
                int channels) {
  if (channels != 1 && channels != 3 && channels != 4) return;
  // An empty source has no pixel to sample.
  if (W <= 0 || H <= 0 || w <= 0 || h <= 0) return;

  std::unique_ptr<int[]> cmap(new int[w]);
  if (w == 1) {
    cmap[0] = 0;
  } else {
    const double sx = corner_scale(W, w);
    for (int j = 0; j < w - 1; ++j) cmap[j] = tied_position(j, sx) * channels;
    cmap[w - 1] = (W - 1) * channels;
  }

  const double sy = h == 1 ? 0.0 : corner_scale(H, h);
  for (int n = 0; n < h; ++n) {
    int r = h == 1 ? 0 : tied_position(n, sy);
    if (r >= H) r = H - 1;
    const unsigned char* s = src + static_cast<std::ptrdiff_t>(r) * srcStep;
    unsigned char* d = dst + static_cast<std::ptrdiff_t>(n) * dstStep;
    if (channels == 1)
      gather_row<1>(s, cmap.get(), w, d);
    else if (channels == 3)
      gather_row<3>(s, cmap.get(), w, d);
    else
      gather_row<4>(s, cmap.get(), w, d);
  }
}

void dsam_calc_index(const unsigned char* G, int W, int H, int gStep, const unsigned char* L, int w, int h,
                     int lStep, int* indexMap, int indexStride) {
  // A cell needs two low-resolution pixels in each direction.
  if (w < 2 || h < 2 || W <= 0 || H <= 0) return;

  std::unique_ptr<int[]> ctab(new int[W]);
  for (int x = 0; x < W; ++x) ctab[x] = cell_origin(x, W, w);

  for (int y = 0; y < H; ++y) {
    const int yl = cell_origin(y, H, h);
    const unsigned char* g = G + static_cast<std::ptrdiff_t>(y) * gStep;
    const unsigned char* l0 = L + static_cast<std::ptrdiff_t>(yl) * lStep;
    const unsigned char* l1 = l0 + lStep;
    int* out = indexMap + static_cast<std::ptrdiff_t>(y) * indexStride;
    for (int x = 0; x < W; ++x, g += 3) {
      const int xl = ctab[x];
      const unsigned char* tl = l0 + 3 * xl;
      const unsigned char* bl = l1 + 3 * xl;
      // First of TL, TR, BL, BR with the smallest distance.
      int best = colour_dist(g, tl), off = 0;
      const int dtr = colour_dist(g, tl + 3);
      if (dtr < best) best = dtr, off = 1;
      const int dbl = colour_dist(g, bl);
      if (dbl < best) best = dbl, off = w;
      const int dbr = colour_dist(g, bl + 3);
      if (dbr < best) off = w + 1;
      out[x] = yl * w + xl + off;
    }
  }
}

void dsam_ui_alpha(const unsigned char* U, int W, int H, int uStep, const int* indexMap, int indexStride,
                   unsigned char* low, int w, int h, int, int) {
  // No index can lie inside an empty plane.
  if (w <= 0 || h <= 0) return;
  std::memset(low, 128, static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int y = 0; y < H; ++y) {
    const unsigned char* u = U + static_cast<std::ptrdiff_t>(y) * uStep;
    const int* idx = indexMap + static_cast<std::ptrdiff_t>(y) * indexStride;
    for (int x = 0; x < W; ++x)
      if (u[x] != 128) low[idx[x]] = u[x];
  }
}
