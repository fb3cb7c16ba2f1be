// Shared pieces of the resize kernels: the map type of each channel kind, the
// kernel and dispatcher signatures with the per-kind dispatchers'
// channel-count step, the 32-bit arithmetic of the integer kernels and the
// cubic dispatchers that zouResize puts in its mode-3 tables. Private to the
// library; nothing here is exported.
#pragma once

#include <climits>
#include <cstddef>
#include <cstring>

#include "image/numeric_conversions.h"
#include "imageops/kernel_dispatch.h"
#include "softedge/kx_resample.h"

namespace kx {

namespace resize_detail {

// Coordinate map element: 22.10 fixed point for the integer kinds, source
// pixels in double precision for float.
template <typename T>
struct MapOf {
  typedef int type;
};
template <>
struct MapOf<float> {
  typedef double type;
};

// A kernel for one kind and channel count, and a per-kind dispatcher that
// also takes the channel count.
template <typename Map, typename Src>
using Kernel = void (*)(void* dst, int dstWidth, int dstHeight, int dstStep, const Map* xmap, const Map* ymap,
                        const Src& src);
template <typename Map, typename Src>
using Dispatcher = void (*)(void* dst, int dstWidth, int dstHeight, int dstStep, int channels, const Map* xmap,
                            const Map* ymap, const Src& src);

// The body of every per-kind dispatcher: slot channels - 1 of its table.
template <typename Map, typename Src>
inline void call_by_channels(const Kernel<Map, Src> (&table)[4], void* dst, int dstWidth, int dstHeight, int dstStep,
                             int channels, const Map* xmap, const Map* ymap, const Src& src) {
  if (const Kernel<Map, Src> k = dispatch_slot(table, channels - 1))
    k(dst, dstWidth, dstHeight, dstStep, xmap, ymap, src);
}

// Row y of a buffer; offsets are formed in the pointer width.
template <typename E>
inline const E* src_row(const Resampler& s, int y) {
  return reinterpret_cast<const E*>(static_cast<const unsigned char*>(s.src) + static_cast<std::ptrdiff_t>(y) * s.step);
}
template <typename E>
inline E* dst_row(void* dst, int dstStep, int i) {
  return reinterpret_cast<E*>(static_cast<unsigned char*>(dst) + static_cast<std::ptrdiff_t>(i) * dstStep);
}

// Copies source pixel x of a row unchanged (floats bit for bit).
template <typename E, int N>
inline void copy_pixel(E* d, const E* s, int x) {
  std::memcpy(d, s + static_cast<std::ptrdiff_t>(x) * N, sizeof(E) * N);
}

// 32-bit signed arithmetic of the integer kernels, wrapping modulo 2^32 where
// an out-of-range source would overflow.
inline int wmul(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) * static_cast<unsigned>(b)); }
inline int wadd(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b)); }
inline int wsub(int a, int b) { return static_cast<int>(static_cast<unsigned>(a) - static_cast<unsigned>(b)); }
// a / 1024 truncated toward zero: (a + 1023) >> 10 for negative a, a >> 10 otherwise.
inline int tdiv1024(int a) { return a / 1024; }

using softedge_numeric::to_int_sat;

}  // namespace resize_detail

// The cubic dispatchers of the integer kinds (int maps) and of float (double
// maps); instantiated with the cubic kernels for uchar, char, short, ushort,
// int and float.
template <typename T>
void _zouiResizeCubic(void* dst, int dstWidth, int dstHeight, int dstStep, int channels, const int* xmap,
                      const int* ymap, const FixCubicResampler& src);
template <typename T>
void _zouiResizeCubic(void* dst, int dstWidth, int dstHeight, int dstStep, int channels, const double* xmap,
                      const double* ymap, const Resampler& src);

}  // namespace kx
