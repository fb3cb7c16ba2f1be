// kx::zouResize: corner-anchored coordinate maps (22.10 fixed point, or
// double for float pixels), the source description kx::Resampler and the
// nearest-neighbour and bilinear kernels, chosen through constant tables by
// channel kind and then by channel count. Cubic kernels live in
// cubic_resampler.cpp.

#include <cmath>
#include <memory>
#include <new>
#include <type_traits>

#include "imageops/resize_kernels.h"
#include "imageops/resize_separable.h"

namespace kx {

using namespace resize_detail;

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

}  // namespace

template <typename T, int N>
void _zouiResizeNN(void* dst, int dstWidth, int dstHeight, int dstStep, const typename MapOf<T>::type* xmap,
                   const typename MapOf<T>::type* ymap, const Resampler& src) {
  typedef typename KernelElem<T>::type E;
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
  int row(const E* p, int fx) const { return wadd(wmul(fx, wsub(p[N], p[0])), wmul(1024, p[0])); }
  E combine(const int* const* rows, int at, int fy) const {
    const int top = rows[0][at], bot = rows[1][at];
    return static_cast<E>(tdiv1024(wadd(top, tdiv1024(wmul(fy, wsub(bot, top))))));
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
