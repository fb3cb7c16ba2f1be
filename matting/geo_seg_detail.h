// Internal pieces shared by the four-neighbour (geo_seg.cpp) and the
// twenty-four-neighbour (geo_seg_n24.cpp) geodesic distances: the unreached
// distance, the colour difference and the row loops that turn distance maps
// into the output values.
#pragma once

#include <cstddef>

namespace geo {
namespace {

// Distance of an unreached pixel (and of a barrier). Every sum of it and one
// 16-bit weight still fits 32 bits unsigned.
constexpr unsigned int kUnreached = 100000000u;

// Sum over bytes 0-2 of two pixels of the squared byte differences.
inline int colour_distance(const unsigned char* a, const unsigned char* b) {
  const int d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

inline void fill_unreached(unsigned int* d, std::ptrdiff_t stride, int W, int H) {
  for (int y = 0; y < H; ++y) {
    unsigned int* row = d + y * stride;
    for (int x = 0; x < W; ++x) row[x] = kUnreached;
  }
}

// out = (float)d, row by row (d stride and out stride in elements).
inline void store_as_float(const unsigned int* d, std::ptrdiff_t dStride, float* out, std::ptrdiff_t outStride, int W,
                           int H) {
  for (int y = 0; y < H; ++y) {
    const unsigned int* src = d + y * dStride;
    float* dst = out + y * outStride;
    for (int x = 0; x < W; ++x) dst[x] = static_cast<float>(src[x]);
  }
}

// out = D1 / (D1 + D2) in single precision, D1 from d1, D2 already in out.
// Every distance is at least 1 away from a seed of its own label, so the sum is
// never 0 (both unreached gives 0.5).
inline void store_ratio(const unsigned int* d1, std::ptrdiff_t dStride, float* out, std::ptrdiff_t outStride, int W,
                        int H) {
  for (int y = 0; y < H; ++y) {
    const unsigned int* src = d1 + y * dStride;
    float* dst = out + y * outStride;
    for (int x = 0; x < W; ++x) {
      const float a = static_cast<float>(src[x]);
      dst[x] = a / (a + dst[x]);
    }
  }
}

}  // namespace
}  // namespace geo
