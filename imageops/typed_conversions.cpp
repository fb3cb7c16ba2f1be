// Typed conversions of the zou family: element fills saturated to a kind,
// depth conversion by a linear map, colour to gray, gray to colour and the
// change of channel count. Each operation resolves its kind (or kind pair, or
// element size) once through a dispatch table and runs one typed loop.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "image/numeric_conversions.h"
#include "imageops/kernel_dispatch.h"
#include "softedge/kx_pixel_ops.h"

namespace kx {

namespace {

using byte = unsigned char;

// Element i of a run; buffers carry byte strides, so elements may sit at any
// address and are moved through memcpy (a plain load or store once compiled).
template <typename E>
inline E load(const byte* p, std::ptrdiff_t i) {
  E v;
  std::memcpy(&v, p + i * static_cast<std::ptrdiff_t>(sizeof(E)), sizeof(E));
  return v;
}
template <typename E>
inline void store(byte* p, std::ptrdiff_t i, E v) {
  std::memcpy(p + i * static_cast<std::ptrdiff_t>(sizeof(E)), &v, sizeof(E));
}

// Saturation of a double to the kind of element name T: integer kinds clamp
// to their range and truncate toward zero (NaN gives 0); float clamps to the
// finite float range and keeps NaN.
template <typename E>
inline E saturate_int(double v, double lo, double hi) {
  if (!(v == v)) return 0;
  if (v < lo) return static_cast<E>(lo);
  if (v > hi) return static_cast<E>(hi);
  return static_cast<E>(v);
}

template <typename T>
inline typename KernelElem<T>::type saturate(double v) {
  typedef typename KernelElem<T>::type E;
  if constexpr (std::is_same<E, float>::value) {
    if (v < -static_cast<double>(FLT_MAX)) return -FLT_MAX;
    if (v > static_cast<double>(FLT_MAX)) return FLT_MAX;
    return static_cast<float>(v);  // NaN stays NaN
  } else if constexpr (std::is_same<E, uchar>::value) {
    return saturate_int<E>(v, 0.0, 255.0);
  } else if constexpr (std::is_same<E, short>::value) {
    return saturate_int<E>(v, -32768.0, 32767.0);
  } else if constexpr (std::is_same<E, ushort>::value) {
    return saturate_int<E>(v, 0.0, 65535.0);
  } else {
    return saturate_int<E>(v, -2147483648.0, 2147483647.0);
  }
}

// Double to a 32-bit integer, truncated toward zero and saturated (NaN gives 0).
inline std::int32_t trunc_i32(double v) { return softedge_numeric::to_int_sat(v); }
inline std::uint32_t trunc_u32(double v) { return softedge_numeric::to_uint_sat(v); }

// Store without saturation to the kind: the 32-bit truncation (unsigned for
// the unsigned kinds, signed for short and int) keeps its low bits; float
// rounds to the nearest float.
template <typename T>
inline typename KernelElem<T>::type store_truncated(double v) {
  typedef typename KernelElem<T>::type E;
  if constexpr (std::is_same<E, float>::value) {
    return static_cast<float>(v);
  } else if constexpr (std::is_same<E, uchar>::value) {
    return static_cast<uchar>(trunc_u32(v) & 0xffu);
  } else if constexpr (std::is_same<E, ushort>::value) {
    return static_cast<ushort>(trunc_u32(v) & 0xffffu);
  } else if constexpr (std::is_same<E, short>::value) {
    return static_cast<short>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(trunc_i32(v)) & 0xffffu));
  } else {
    return trunc_i32(v);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels by kind
// ---------------------------------------------------------------------------

template <typename T>
void _zouiFillBits(void* dst, int count, double value) {
  typedef typename KernelElem<T>::type E;
  const E v = saturate<T>(value);
  byte* d = static_cast<byte*>(dst);
  for (int i = 0; i < count; ++i) store<E>(d, i, v);
}

// One run of channels x width elements per row, each fma(s, scale, shift)
// saturated to D.
template <typename S, typename D>
void _zouiTransformPixel(const void* src, int width, int height, int srcStep, int channels, void* dst, int dstStep,
                         double scale, double shift) {
  typedef typename KernelElem<S>::type SE;
  typedef typename KernelElem<D>::type DE;
  if (width < 1 || channels < 1) return;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(channels) * width;
  for (int r = 0; r < height; ++r) {
    const byte* s = kernel_row(src, r, srcStep);
    byte* d = kernel_row(dst, r, dstStep);
    for (std::ptrdiff_t i = 0; i < n; ++i)
      store<DE>(d, i, saturate<D>(std::fma(static_cast<double>(load<SE>(s, i)), scale, shift)));
  }
}

namespace {

typedef void (*FillBitsKernel)(void*, int, double);
typedef void (*TransformPairKernel)(const void*, int, int, int, int, void*, int, double, double);
typedef void (*TransformRowDispatcher)(const void*, int, int, int, int, void*, int, int, double, double);
typedef void (*GrayMeanKernel)(const void*, int, int, int, int, void*, int);
typedef void (*GrayWeightedKernel)(const void*, int, int, int, int, void*, int, double, double, double);
typedef void (*GrayToColorKernel)(const void*, int, int, int, int, void*, int, int, const void*);

// Fill by kind.
const FillBitsKernel kFillBitsByKind[kKernelKinds] = KX_KIND_TABLE(_zouiFillBits);

// Conversion by kind pair: source kind x 6 + destination kind.
const TransformPairKernel kTransformByPair[kKernelKinds * kKernelKinds] = {
    KX_KIND_TABLE_2(_zouiTransformPixel, uchar), KX_KIND_TABLE_2(_zouiTransformPixel, char),
    KX_KIND_TABLE_2(_zouiTransformPixel, short), KX_KIND_TABLE_2(_zouiTransformPixel, ushort),
    KX_KIND_TABLE_2(_zouiTransformPixel, int),   KX_KIND_TABLE_2(_zouiTransformPixel, float)};

}  // namespace

// Row dispatcher of a source kind: the pair kernel for the destination kind.
template <typename S>
void _zouiTransformPixel(const void* src, int width, int height, int srcStep, int channels, void* dst, int dstStep,
                         int dstType, double scale, double shift) {
  const int dk = dispatch_kind(dstType);
  if (dk >= kKernelKinds) return;
  kTransformByPair[kernel_kind<S>() * kKernelKinds + dk](src, width, height, srcStep, channels, dst, dstStep,
                                                             scale, shift);
}

namespace {

// One gray element per pixel: out(pixel) for every pixel of the area, where
// pixel points at channel 0 of a source pixel.
template <typename E, typename F>
inline void gray_rows(const void* src, int width, int height, int srcStep, int channels, void* dst, int dstStep,
                      F out) {
  const std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(channels) * sizeof(E);
  for (int r = 0; r < height; ++r) {
    const byte* s = kernel_row(src, r, srcStep);
    byte* d = kernel_row(dst, r, dstStep);
    for (int x = 0; x < width; ++x, s += pixel) store<E>(d, x, out(s));
  }
}

}  // namespace

// Integer kinds: (c0 + c1 + c2) / 3 in 32-bit signed arithmetic (the int
// kind's sum wraps), truncated toward zero; float: ((c0 + c1) + c2) / 3 in
// single precision.
template <typename T>
void _zouiColorToGrayMean(const void* src, int width, int height, int srcStep, int channels, void* dst,
                          int dstStep) {
  typedef typename KernelElem<T>::type E;
  gray_rows<E>(src, width, height, srcStep, channels, dst, dstStep, [](const byte* p) -> E {
    const E c0 = load<E>(p, 0), c1 = load<E>(p, 1), c2 = load<E>(p, 2);
    if constexpr (std::is_same<E, float>::value) {
      return ((c0 + c1) + c2) / 3.0f;
    } else {
      const std::uint32_t sum =
          static_cast<std::uint32_t>(c0) + static_cast<std::uint32_t>(c1) + static_cast<std::uint32_t>(c2);
      return static_cast<E>(static_cast<std::int32_t>(sum) / 3);
    }
  });
}

// v = c1 w1, then v = c0 w0 + v and v = c2 w2 + v, each a fused step in
// double, stored by truncation without saturation.
template <typename T>
void _zouiColorToGray(const void* src, int width, int height, int srcStep, int channels, void* dst, int dstStep,
                      double weight0, double weight1, double weight2) {
  typedef typename KernelElem<T>::type E;
  gray_rows<E>(src, width, height, srcStep, channels, dst, dstStep, [=](const byte* p) -> E {
    double v = static_cast<double>(load<E>(p, 1)) * weight1;
    v = std::fma(static_cast<double>(load<E>(p, 0)), weight0, v);
    v = std::fma(static_cast<double>(load<E>(p, 2)), weight2, v);
    return store_truncated<T>(v);
  });
}

template <int E>
void _zouiGrayToColor(const void* src, int width, int height, int srcStep, int srcChannels, void* dst, int dstStep,
                      int dstChannels, const void* alpha) {
  if (!src || !dst || dstChannels < 1) return;
  const int copies = alpha ? dstChannels - 1 : dstChannels;
  const std::ptrdiff_t srcPixel = static_cast<std::ptrdiff_t>(srcChannels) * E;
  for (int r = 0; r < height; ++r) {
    const byte* s = kernel_row(src, r, srcStep);
    byte* d = kernel_row(dst, r, dstStep);
    for (int x = 0; x < width; ++x, s += srcPixel) {
      for (int c = 0; c < copies; ++c, d += E) std::memcpy(d, s, E);
      if (alpha) {
        std::memcpy(d, alpha, E);
        d += E;
      }
    }
  }
}

template SOFTEDGE_API void _zouiGrayToColor<1>(const void*, int, int, int, int, void*, int, int, const void*);
template SOFTEDGE_API void _zouiGrayToColor<2>(const void*, int, int, int, int, void*, int, int, const void*);
template SOFTEDGE_API void _zouiGrayToColor<4>(const void*, int, int, int, int, void*, int, int, const void*);

namespace {

// Conversion by source kind (row dispatchers).
const TransformRowDispatcher kTransformBySource[kKernelKinds] = KX_KIND_TABLE(_zouiTransformPixel);
// Mean and weighted gray by kind.
const GrayMeanKernel kGrayMeanByKind[kKernelKinds] = KX_KIND_TABLE(_zouiColorToGrayMean);
const GrayWeightedKernel kGrayWeightedByKind[kKernelKinds] = KX_KIND_TABLE(_zouiColorToGray);
// Gray to colour by element bytes - 1: 1, 2 and 4 bytes; 3 empty.
const GrayToColorKernel kGrayToColorBySize[4] = {&_zouiGrayToColor<1>, &_zouiGrayToColor<2>, nullptr,
                                                 &_zouiGrayToColor<4>};

// One element of the kind of `type` holding `value` saturated, in a zeroed
// buffer wide enough for any element size of a format code.
struct KindElement {
  byte bytes[16] = {};
  KindElement(int type, double value) { zouFillBits(bytes, type & 0xff, 1, value); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------

void zouFillBits(void* dst, int type, int count, double value) {
  if (!dst || count < 1) return;
  if (const FillBitsKernel k = dispatch_slot(kFillBitsByKind, dispatch_kind(type))) k(dst, count, value);
}

void zouTransformPixel(const void* src, int width, int height, int srcStep, int srcType, void* dst, int dstStep,
                       int dstType, double scale, double shift) {
  if (!src || !dst) return;
  if (const TransformRowDispatcher k = dispatch_slot(kTransformBySource, dispatch_kind(srcType)))
    k(src, width, height, srcStep, dispatch_channels(srcType), dst, dstStep, dstType, scale, shift);
}

void zouColorToGray(const void* src, int width, int height, int srcStep, int srcType, void* dst, int dstStep,
                    double weight0, double weight1, double weight2) {
  if (!src || !dst) return;
  const int channels = dispatch_channels(srcType);
  if (channels < 3) return;
  const int kind = dispatch_kind(srcType);
  const bool mean = weight0 == weight1 && weight1 == weight2 && std::fabs((weight0 + weight1) + weight2 - 1.0) < 1e-6;
  if (mean) {
    if (const GrayMeanKernel k = dispatch_slot(kGrayMeanByKind, kind))
      k(src, width, height, srcStep, channels, dst, dstStep);
  } else if (const GrayWeightedKernel k = dispatch_slot(kGrayWeightedByKind, kind)) {
    k(src, width, height, srcStep, channels, dst, dstStep, weight0, weight1, weight2);
  }
}

void zouGrayToColor(const void* src, int width, int height, int srcStep, int srcType, void* dst, int dstStep,
                    int dstChannels, double alpha) {
  if (!src || !dst || dispatch_kind(srcType) >= kKernelKinds) return;
  const GrayToColorKernel k = dispatch_slot(kGrayToColorBySize, dispatch_elem_bytes(srcType) - 1);
  if (!k) return;
  const KindElement a(srcType, alpha);
  const bool withAlpha = dstChannels == 2 || dstChannels == 4;
  k(src, width, height, srcStep, dispatch_channels(srcType), dst, dstStep, dstChannels,
    withAlpha ? a.bytes : nullptr);
}

void zouConvertRGBChannels(const void* src, int width, int height, int srcStep, int srcType, void* dst, int dstStep,
                           int dstChannels, double fill) {
  if (!dst) return;
  const int cs = dispatch_channels(srcType);
  const int cd = dstChannels;
  const int e = dispatch_elem_bytes(srcType);
  if (cs == cd) {
    zouCopy(src, cs * e * width, height, srcStep, dst, dstStep);
  } else if ((cs == 3 || cs == 4) && cd == 1) {
    // Equal weights summing to exactly 1.0: the mean path.
    const double third = 0.3333333333333333;
    zouColorToGray(src, width, height, srcStep, srcType, dst, dstStep, third, third, third);
  } else if ((cs == 4 && cd == 3) || (cs == 2 && cd == 1)) {
    zouCopyChannels(src, width, height, srcStep, srcType, 0, cd, dst, dstStep, cd, 0);
  } else if (cs == 1 && (cd == 3 || cd == 4)) {
    zouGrayToColor(src, width, height, srcStep, srcType, dst, dstStep, cd, fill);
  } else if ((cs == 1 && cd == 2) || (cs == 3 && cd == 4)) {
    const KindElement f(srcType, fill);
    zouSetPixel(static_cast<byte*>(dst) + cs * e, width, height, dstStep, cd * e, f.bytes, e);
    zouCopyChannels(src, width, height, srcStep, srcType, 0, cs, dst, dstStep, cd, 0);
  }
}

}  // namespace kx
