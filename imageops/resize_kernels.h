// Shared pieces of the resize kernels: the map type of each channel kind, the
// kernel and dispatcher signatures with the per-kind dispatchers'
// channel-count step, the 32-bit arithmetic of the integer kernels, the plans
// of the vector row kernels (resize.cpp) that serve nearest, bilinear and
// cubic, and the cubic dispatchers that zouResize puts in its mode-3 tables.
// Private to the library; nothing here is exported.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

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

// The along-row and across-row steps of the integer bilinear kernel:
// fx (p1 - p0) + 1024 p0, and tdiv(top + tdiv(fy (bot - top))).
inline int bilinear_along(int p0, int p1, int fx) { return wadd(wmul(fx, wsub(p1, p0)), wmul(1024, p0)); }
inline int bilinear_across(int top, int bot, int fy) {
  return tdiv1024(wadd(top, tdiv1024(wmul(fy, wsub(bot, top)))));
}
// tdiv(w0 p0 + w1 p1 + w2 p2 + w3 p3, 1024), the step of both cubic passes.
inline int cubic_step(int w0, int w1, int w2, int w3, int p0, int p1, int p2, int p3) {
  int s = wmul(w0, p0);
  s = wadd(s, wmul(w1, p1));
  s = wadd(s, wmul(w2, p2));
  s = wadd(s, wmul(w3, p3));
  return tdiv1024(s);
}
// A cubic result in the kind's element: clamped for the 8- and 16-bit kinds,
// the plain 32-bit value for int.
template <typename E>
inline E saturate_cubic(int v) {
  if (v < static_cast<int>(std::numeric_limits<E>::min())) return std::numeric_limits<E>::min();
  if (v > static_cast<int>(std::numeric_limits<E>::max())) return std::numeric_limits<E>::max();
  return static_cast<E>(v);
}
template <>
inline int saturate_cubic<int>(int v) {
  return v;
}

using softedge_numeric::to_int_sat;

// Where each byte of a run of destination bytes comes from in a source row,
// prepared for 16-byte table look-ups: the run is cut into blocks of 16
// bytes (the last one overlapping its neighbour when the run is not a
// multiple of 16), and a block whose source bytes lie within 16 (or 32)
// consecutive bytes is one (or two) unaligned loads and byte shuffles.
// Every load stays inside the first `limit` bytes of the row.
struct GatherPlan {
  std::vector<int> off;         // source byte of every destination byte
  std::vector<int> start;       // per block: first destination byte
  std::vector<int> base;        // per block: first source byte of its tables
  std::vector<uint8_t> idx;     // per block: 32 look-up indices, 0x80 for none
  std::vector<uint8_t> tables;  // per block: 1 or 2 tables, 0 for byte by byte
};
// Fills the blocks of a plan whose `off` is set, for loads inside [0, limit).
void plan_gather(GatherPlan& plan, int limit);
// The bytes of the plan from row s into d, with vectors where the CPU has
// them.
void run_gather(const GatherPlan& plan, const unsigned char* s, unsigned char* d);

// The along-row pass of the 8-bit bilinear (2 taps) and cubic (4 taps)
// kernels over the n elements of a cached row. Element m's taps are the
// source bytes off[m] + t x pixel; w[q x n + m] holds the weights of its
// taps 2q and 2q + 1 as two 16-bit halves (low: tap 2q): bilinear 1024 - fx
// and fx, cubic the table's four weights. For the vector kernels the
// elements are cut into vectors of `lanes` 32-bit lanes, vector v starting at
// element min(v x lanes, n - lanes); a vector whose taps lie within 16 bytes
// (taps 2 and 3 two pixels later) reads each pair of taps with one 16-byte
// load and a byte shuffle into pairs of 16-bit lanes.
struct AlongPlan {
  std::size_t n = 0;
  int taps = 2, pixel = 1;
  std::size_t lanes = 0;
  std::vector<int> off;
  std::vector<int32_t> w;
  std::vector<int> base;          // per vector: first source byte of its window
  std::vector<uint8_t> idx;       // per vector: 4 x lanes shuffle indices
  std::vector<uint8_t> windowed;  // per vector: 1 when it reads through a window
  bool all_windowed = false;
};
// Two 16-bit weights in one 32-bit lane, `lo` in the low half.
inline int32_t pack_pair(int lo, int hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) | static_cast<uint16_t>(lo));
}
inline int pair_lo(int32_t v) { return static_cast<int16_t>(static_cast<uint32_t>(v) & 0xffff); }
inline int pair_hi(int32_t v) { return static_cast<int16_t>(static_cast<uint32_t>(v) >> 16); }

// Cuts the elements of a plan whose n, taps, pixel and off are set into the
// vectors of this CPU, for windows inside a source row of row_bytes bytes.
void plan_along(AlongPlan& plan, int row_bytes);

// The 8-bit bilinear (cubic_tab null) or cubic (with the 1024-phase table)
// resize of 1 to 4 channels through vector row kernels: the arithmetic of
// resize_separable, bit for bit. False, with nothing written, when the CPU
// has no vector kernels, for a table whose weights do not fit 16 bits or for
// maps whose interpolating columns are not consecutive; the caller then runs
// the plain rule.
bool resize_separable_u8(void* dst, int dstWidth, int dstHeight, int dstStep, int channels, const int* xmap,
                         const int* ymap, const Resampler& src, const int* cubic_tab);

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
