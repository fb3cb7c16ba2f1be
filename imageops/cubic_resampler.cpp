// Cubic resampling, mode 3 of zouResize: four-point Lagrange interpolation over
// a 4 x 4 source window, separable into a pass along the row and one across
// the rows. Integer kinds take their weights from a cached 1024-phase table
// (kx::FixCubicResampler, allocated through the memory registry); float
// evaluates the same polynomials in double precision for every pixel.

#include <cfloat>
#include <cmath>
#include <limits>

#include "imageops/resize_kernels.h"
#include "imageops/resize_separable.h"
#include "softedge/kx_memory.h"

namespace kx {

using namespace resize_detail;

// ---------------------------------------------------------------------------
// Weights
// ---------------------------------------------------------------------------

namespace {

// The Lagrange basis on the nodes 0, 1, 2, 3 at a position u in [1, 2) from
// the first tap, in the weights of taps -1, 0, +1, +2:
//   -(u-1)(u-2)(u-3)/6, u(u-2)(u-3)/2, -u(u-1)(u-3)/2, u(u-1)(u-2)/6,
// evaluated in nested form with fused steps.
inline void cubic_weights(double u, double w[4]) {
  w[0] = u * std::fma(u, 6.0 - u, -11.0) / 6.0 + 1.0;
  w[1] = u * std::fma(u, std::fma(u, 3.0, -15.0), 18.0) / 6.0;
  w[2] = u * std::fma(u, std::fma(u, -3.0, 12.0), -9.0) / 6.0;
  w[3] = u * std::fma(u, u - 3.0, 2.0) / 6.0;
}

// Every cached table is a registry block: kx_gfree_all releases them and then
// runs this, so the next request builds its table again.
void clear_table_cache() {
  for (int*& entry : FixCubicResampler::_pLookUpTab) entry = nullptr;
}

constexpr int kCacheEntries = 32;

}  // namespace

int* FixCubicResampler::_pLookUpTab[32] = {};

FixCubicResampler::FixCubicResampler() : tab(nullptr), tab_size(0) {}

void FixCubicResampler::set_tab(const int* tab_, int tab_size_) {
  tab = tab_;
  tab_size = tab_size_;
}

void FixCubicResampler::Init(const void* src_, int width_, int height_, int step_, int bits) {
  Resampler::Init(src_, width_, height_, step_, bits);
  if (tab) return;
  const bool valid = bits >= 0 && bits < kCacheEntries;
  set_tab(GetLookUpTable(bits), valid ? static_cast<int>(1u << bits) : 0);
}

int* FixCubicResampler::CreateLookUpTable(int bits) {
  if (bits < 0 || bits >= kCacheEntries) return nullptr;
  const unsigned long n = 1ul << bits;
  int* table = static_cast<int*>(kx_galloc(16 * n));
  // Phase k sits at u = 1 + k / n; the steps of 1 / n are exact.
  const double du = 1.0 / static_cast<double>(n);
  const double scale = static_cast<double>(n - 1);
  double u = 1.0;
  for (unsigned long k = 0; k < n; ++k, u += du) {
    double w[4];
    cubic_weights(u, w);
    for (int t = 0; t < 4; ++t) table[4 * k + t] = to_int_sat(std::fma(w[t], scale, 0.5));
  }
  return table;
}

const int* FixCubicResampler::GetLookUpTable(int bits) {
  if (bits < 0 || bits >= kCacheEntries) return nullptr;
  if (_pLookUpTab[bits]) return _pLookUpTab[bits];
  int* table = CreateLookUpTable(bits);
  bool cache_empty = true;
  for (const int* entry : _pLookUpTab) cache_empty = cache_empty && !entry;
  if (cache_empty) {
    try {
      kx_add_gfree_func(&clear_table_cache);
    } catch (...) {
      kx_gfree(table);  // the entry stays null
      throw;
    }
  }
  _pLookUpTab[bits] = table;
  return table;
}

// ---------------------------------------------------------------------------
// Integer kernels
// ---------------------------------------------------------------------------

namespace {

// tdiv(w0 p0 + w1 p1 + w2 p2 + w3 p3, 1024) over four samples `stride` apart,
// 32-bit signed and wrapping.
template <typename E>
inline int cubic_sum(const int* w, const E* p, std::ptrdiff_t stride) {
  return cubic_step(w[0], w[1], w[2], w[3], p[0], p[stride], p[2 * stride], p[3 * stride]);
}

// Along the rows h = tdiv(sum of wx_t p(xi + t), 1024) with the phase of the
// column, across them tdiv(sum of wy_r h_r, 1024) with the phase of the row,
// saturated to the kind.
template <typename E, int N>
struct CubicRows {
  static constexpr int kTaps = 4;
  static constexpr int kFirst = -1;
  const int* tab;
  int row(const E* p, int phase) const { return cubic_sum(tab + 4 * phase, p, N); }
  E combine(const int* const* rows, int at, int phase) const {
    const int h[4] = {rows[0][at], rows[1][at], rows[2][at], rows[3][at]};
    return saturate_cubic<E>(cubic_sum(tab + 4 * phase, h, 1));
  }
};

}  // namespace

// The integer kernels run in the row-cached separable form; the window of
// columns (rows) x - 1 .. x + 2 must lie inside the source, else pixel (x, y)
// at the integer parts is copied.
template <typename T, int N>
void _zouiResizeCubic(void* dst, int dstWidth, int dstHeight, int dstStep, const int* xmap, const int* ymap,
                      const FixCubicResampler& src) {
  typedef typename KernelElem<T>::type E;
  if (sizeof(E) == 1 && resize_separable_u8(dst, dstWidth, dstHeight, dstStep, N, xmap, ymap, src, src.tab))
    return;
  resize_separable<CubicRows<E, N>, E, N>(dst, dstWidth, dstHeight, dstStep, xmap, ymap, src, CubicRows<E, N>{src.tab});
}

template <typename T>
void _zouiResizeCubic(void* dst, int dstWidth, int dstHeight, int dstStep, int channels, const int* xmap,
                      const int* ymap, const FixCubicResampler& src) {
  static const Kernel<int, FixCubicResampler> kByChannels[4] = {&_zouiResizeCubic<T, 1>, &_zouiResizeCubic<T, 2>,
                                                                &_zouiResizeCubic<T, 3>, &_zouiResizeCubic<T, 4>};
  // The kernels read 1024 phases from the table.
  if (!src.tab || src.tab_size < 1024) return;
  call_by_channels(kByChannels, dst, dstWidth, dstHeight, dstStep, channels, xmap, ymap, src);
}

// ---------------------------------------------------------------------------
// Float kernels
// ---------------------------------------------------------------------------

namespace {

// h = w1 p1, then w0 p0, w2 p2 and w3 p3 added with fused steps.
inline double cubic_sum_double(const double* w, double p0, double p1, double p2, double p3) {
  double h = w[1] * p1;
  h = std::fma(w[0], p0, h);
  h = std::fma(w[2], p2, h);
  return std::fma(w[3], p3, h);
}

// Saturated to the finite float range, then rounded to the nearest float;
// NaN stays NaN.
inline float saturate_float(double v) {
  if (v < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
  if (v > static_cast<double>(FLT_MAX)) return FLT_MAX;
  return static_cast<float>(v);
}

// Integer part, first tap and the weights at the tap distance of a map entry.
inline int float_taps(double e, double w[4]) {
  const int x = static_cast<int>(e);
  cubic_weights(e - static_cast<double>(x - 1), w);
  return x;
}

}  // namespace

template <typename T, int N>
void _zouiResizeCubic(void* dst, int dstWidth, int dstHeight, int dstStep, const double* xmap, const double* ymap,
                      const Resampler& src) {
  for (int i = 0; i < dstHeight; ++i) {
    double wy[4];
    const int y = float_taps(ymap[i], wy);
    if (y < 0 || y >= src.height) continue;
    const int yi = y - 1;
    const bool rows_inside = yi >= 0 && yi < src.height - 3;
    const float* s = src_row<float>(src, y);
    const float* rows[4] = {s, s, s, s};
    if (rows_inside)
      for (int r = 0; r < 4; ++r) rows[r] = src_row<float>(src, yi + r);
    float* d = dst_row<float>(dst, dstStep, i);
    for (int j = 0; j < dstWidth; ++j, d += N) {
      double wx[4];
      const int x = float_taps(xmap[j], wx);
      const int xi = x - 1;
      if (rows_inside && xi >= 0 && xi < src.width - 3) {
        for (int k = 0; k < N; ++k) {
          double h[4];
          for (int r = 0; r < 4; ++r) {
            const float* p = rows[r] + static_cast<std::ptrdiff_t>(xi) * N + k;
            h[r] = cubic_sum_double(wx, p[0], p[N], p[2 * N], p[3 * N]);
          }
          d[k] = saturate_float(cubic_sum_double(wy, h[0], h[1], h[2], h[3]));
        }
      } else if (x >= 0 && x < src.width) {
        copy_pixel<float, N>(d, s, x);
      }
    }
  }
}

template <typename T>
void _zouiResizeCubic(void* dst, int dstWidth, int dstHeight, int dstStep, int channels, const double* xmap,
                      const double* ymap, const Resampler& src) {
  static const Kernel<double, Resampler> kByChannels[4] = {&_zouiResizeCubic<T, 1>, &_zouiResizeCubic<T, 2>,
                                                           &_zouiResizeCubic<T, 3>, &_zouiResizeCubic<T, 4>};
  call_by_channels(kByChannels, dst, dstWidth, dstHeight, dstStep, channels, xmap, ymap, src);
}

template void _zouiResizeCubic<uchar>(void*, int, int, int, int, const int*, const int*, const FixCubicResampler&);
template void _zouiResizeCubic<char>(void*, int, int, int, int, const int*, const int*, const FixCubicResampler&);
template void _zouiResizeCubic<short>(void*, int, int, int, int, const int*, const int*, const FixCubicResampler&);
template void _zouiResizeCubic<ushort>(void*, int, int, int, int, const int*, const int*, const FixCubicResampler&);
template void _zouiResizeCubic<int>(void*, int, int, int, int, const int*, const int*, const FixCubicResampler&);
template void _zouiResizeCubic<float>(void*, int, int, int, int, const double*, const double*, const Resampler&);

}  // namespace kx
