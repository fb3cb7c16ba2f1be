// Boundary smoothing and soft dilation of an 8-bit matte: each pixel's local
// mean is combined with the maximum and minimum of a wider window that grows
// with the image size. Also the 3 x 3 box mean that the smoothing uses.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <exception>
#include <memory>

#include "image/numeric_conversions.h"
#include "image/parallel_sections.h"
#include "softedge/kx_image.h"
#include "softedge/matte_tools.h"

namespace {

// Window of the maximum and minimum: odd, at least 7, growing with the area.
// The product is formed in 32-bit arithmetic that wraps around, as an int
// computation of 7 * width * height would on the target.
inline int stat_window(int width, int height) {
  const int area7 = static_cast<int>(7u * static_cast<unsigned int>(width) * static_cast<unsigned int>(height));
  const int k = (area7 / 1048576) | 1;
  return k < 7 ? 7 : k;
}

// Smoothing of one pixel from its mean m, maximum M and minimum n.
inline unsigned char smooth_pixel(int m, unsigned int M, unsigned int n) {
  const float fM = static_cast<float>(M);
  const float base = static_cast<float>(m) / fM;
  if (base == 1.0f || M == 0) return static_cast<unsigned char>(softedge_numeric::to_uint_sat(std::fma(base, fM, 0.5f)));
  // The exponent grows from 1.5 to 2 as the dark end of the window goes
  // from 31 down to 0, so edges against a dark side are pushed down harder.
  const float g = n > 31 ? 1.5f : 2.0f - (static_cast<float>(n) * 0.03125f) * 0.5f;
  float gamma = g - base;
  if (gamma <= 1.0f) gamma = 1.0f;
  const float p = static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(gamma)));
  return static_cast<unsigned char>(softedge_numeric::to_uint_sat(std::fma(p, fM, 0.5f)));
}

// Soft dilation of one pixel: M * (1 - (1 - m/M)^2), that is 2m - m*m/M.
inline unsigned char dilate_pixel(int m, unsigned int M) {
  const float fM = static_cast<float>(M);
  const float t = 1.0f - static_cast<float>(m) / fM;
  const float u = std::fma(-t, t, 1.0f);
  return static_cast<unsigned char>(softedge_numeric::to_uint_sat(std::fma(fM, u, 0.5f)));
}

// Smoothing of the rows [y0, y1); the statistics planes are packed.
void smooth_rows(const int* mean, const unsigned char* maxv, const unsigned char* minv, int width, int y0, int y1,
                 unsigned char* dst, int dstStep) {
  for (int y = y0; y < y1; ++y) {
    const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(y) * width;
    unsigned char* d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < width; ++x) d[x] = smooth_pixel(mean[o + x], maxv[o + x], minv[o + x]);
  }
}

}  // namespace

void mean_filter_3x3(const unsigned char* src, int width, int height, int srcStep, int* dst, int dstStride) {
  for (int y = 0; y < height; ++y) {
    const unsigned char* a = src + static_cast<std::ptrdiff_t>(std::max(y - 1, 0)) * srcStep;
    const unsigned char* b = src + static_cast<std::ptrdiff_t>(y) * srcStep;
    const unsigned char* c = src + static_cast<std::ptrdiff_t>(std::min(y + 1, height - 1)) * srcStep;
    int* d = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
    auto col = [a, b, c](int x) { return a[x] + b[x] + c[x]; };
    if (width <= 0) continue;
    // The outer columns count their own vertical sum three times.
    d[0] = (3 * col(0) + 4) / 9;
    if (width == 1) continue;
    int prev = col(0), cur = col(1);
    for (int x = 1; x < width - 1; ++x) {
      const int next = col(x + 1);
      d[x] = (prev + cur + next + 4) / 9;
      prev = cur;
      cur = next;
    }
    d[width - 1] = (3 * cur + 4) / 9;
  }
}

void _erode_dilate(const unsigned char* src, int width, int height, int srcStep, unsigned char* dst, int dstStep,
                   int meanSize, bool smooth, unsigned char* /*unused*/) {
  if (!src || !dst) return;
  if (width <= 0 || height <= 0) return;  // nothing to filter

  const int k = stat_window(width, height);
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::unique_ptr<int[]> mean(new int[n]);
  std::unique_ptr<unsigned char[]> maxv(new unsigned char[n]);
  std::unique_ptr<unsigned char[]> minv(new unsigned char[n]);

  // The three statistics read src and write their own planes. src is read
  // completely here, so dst may be the same buffer.
  std::exception_ptr err[3];
#pragma omp parallel sections
  {
#pragma omp section
    softedge_parallel::run_guarded(err[0], [&] {
      if (meanSize == 3)
        mean_filter_3x3(src, width, height, srcStep, mean.get(), width);
      else
        kx::ipf_mean_filter(src, width, height, srcStep, 1, mean.get(), width, nullptr, 0, meanSize, meanSize,
                            nullptr);
    });
#pragma omp section
    softedge_parallel::run_guarded(err[1], [&] { kx::ipf_max_filter(src, width, height, srcStep, 1, maxv.get(), width, k, 1, nullptr); });
#pragma omp section
    softedge_parallel::run_guarded(err[2], [&] { kx::ipf_min_filter(src, width, height, srcStep, 1, minv.get(), width, k, 1, nullptr); });
  }
  softedge_parallel::rethrow_first(err, 3);

  if (smooth) {
    const int* m = mean.get();
    const unsigned char* mx = maxv.get();
    const unsigned char* mn = minv.get();
    softedge_parallel::run_four_bands(height, [&](int y0, int y1) { smooth_rows(m, mx, mn, width, y0, y1, dst, dstStep); });
  } else {
    for (int y = 0; y < height; ++y) {
      const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(y) * width;
      unsigned char* d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
      for (int x = 0; x < width; ++x) d[x] = dilate_pixel(mean[o + x], maxv[o + x]);
    }
  }
}

void mat_smooth_boundary(const unsigned char* src, int width, int height, int srcStep, unsigned char* dst,
                         int dstStep, int meanSize) {
  _erode_dilate(src, width, height, srcStep, dst, dstStep, meanSize, true, nullptr);
}

void mat_dilate(const unsigned char* src, int width, int height, int srcStep, unsigned char* dst, int dstStep,
                int meanSize) {
  _erode_dilate(src, width, height, srcStep, dst, dstStep, meanSize, false, nullptr);
}
