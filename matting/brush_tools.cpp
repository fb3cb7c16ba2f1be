// Brush strokes on a matte patch: the elliptic weight profile of a brush and
// the erode, dilate, set, smooth and undo dabs that blend the patch under it.
// Set and undo keep a coverage plane, so overlapping dabs of one stroke apply
// only the strongest weight at each pixel instead of accumulating.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>

#include "image/numeric_conversions.h"
#include "softedge/kx_image.h"
#include "softedge/matte_tools.h"

namespace {

inline std::size_t plane_size(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Weight of one pixel at the normalised column offset x from the brush centre
// in a row whose normalised offset squared is yy.
inline unsigned char rect_weight(float x, float yy, float hardness, float ramp) {
  const float q = std::fma(x, x, yy);
  const float t = static_cast<float>(1.0 - std::sqrt(static_cast<double>(q)));
  if (t > hardness) return 255;
  const float f = (t + 0.42f) / ramp;
  return static_cast<unsigned char>(softedge_numeric::to_uint_sat(std::fma(f, 255.0f, 0.5f)));
}

// Erode and dilate share their statistics and differ in the direction of the
// step from the mean and in the side of the destination that they keep.
template <bool Dilate>
void contrast_brush(const unsigned char* src, int width, int height, int srcStep, const unsigned char* weight,
                    int weightStep, unsigned char* dst, int dstStep, int n, int* margins) {
  if (width <= 0 || height <= 0) return;
  const std::size_t size = plane_size(width, height);
  std::unique_ptr<int[]> mean(new int[size]);
  std::unique_ptr<unsigned char[]> maxv(new unsigned char[size]);

  // Both statistics read src before dst is written, so dst may be src.
  kx::ipf_mean_filter(src, width, height, srcStep, 1, mean.get(), width, nullptr, 0, n, n, margins);
  const int k = std::max((width / 2) | 1, 7);
  kx::ipf_max_filter(src, width, height, srcStep, 1, maxv.get(), width, k, 1, nullptr);

  for (int y = 0; y < height; ++y) {
    const int* mr = mean.get() + static_cast<std::ptrdiff_t>(y) * width;
    const unsigned char* Mr = maxv.get() + static_cast<std::ptrdiff_t>(y) * width;
    const unsigned char* g = weight + static_cast<std::ptrdiff_t>(y) * weightStep;
    unsigned char* d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < width; ++x) {
      const int M = Mr[x];
      if (M == 0) continue;
      const int m = mr[x];
      const int step = Dilate ? M - m : m - M;
      // The mean may reach into the margins and so lie above M; v then
      // leaves 0..255 and the low 8 bits are what is kept.
      const unsigned char v = static_cast<unsigned char>(m + (m * g[x] * step) / (M * 256));
      d[x] = Dilate ? std::max(d[x], v) : std::min(d[x], v);
    }
  }
}

// Runs one dab of a coverage-keeping brush: rowDab(y) gives the blend of row
// y, called as blend(x, g) for every pixel whose coverage is below its brush
// weight g; the coverage then becomes g when raise is set. Pixels already
// covered as strongly are not touched.
template <typename RowDab>
void dab_uncovered(int width, int height, const unsigned char* weight, int weightStep, unsigned char* coverage,
                   int coverageStep, bool raise, RowDab rowDab) {
  for (int y = 0; y < height; ++y) {
    const unsigned char* g = weight + static_cast<std::ptrdiff_t>(y) * weightStep;
    unsigned char* cov = coverage + static_cast<std::ptrdiff_t>(y) * coverageStep;
    auto blend = rowDab(y);
    for (int x = 0; x < width; ++x) {
      if (cov[x] >= g[x]) continue;
      blend(x, g[x]);
      if (raise) cov[x] = g[x];
    }
  }
}

}  // namespace

void mat_make_rect_weight(unsigned char* dst, int width, int height, int step, float hardness) {
  if (width <= 0 || height <= 0) return;
  const int a = width / 2;
  const int b = height / 2;
  const float fa = static_cast<float>(a);
  const float fb = static_cast<float>(b);
  const float ramp = hardness + 0.42f;
  for (int r = 0; r < height; ++r) {
    // A side of 1 makes the half size 0 and these quotients 0 / 0 = NaN,
    // which gives weight 0.
    const float y = static_cast<float>(r - b) / fb;
    const float yy = y * y;
    unsigned char* d = dst + static_cast<std::ptrdiff_t>(r) * step;
    for (int c = 0; c < width; ++c) d[c] = rect_weight(static_cast<float>(c - a) / fa, yy, hardness, ramp);
  }
}

void mat_erode_brush(const unsigned char* src, int width, int height, int srcStep, const unsigned char* weight,
                     int weightStep, unsigned char* dst, int dstStep, int n, int* margins) {
  contrast_brush<false>(src, width, height, srcStep, weight, weightStep, dst, dstStep, n, margins);
}

void mat_dilate_brush(const unsigned char* src, int width, int height, int srcStep, const unsigned char* weight,
                      int weightStep, unsigned char* dst, int dstStep, int n, int* margins) {
  contrast_brush<true>(src, width, height, srcStep, weight, weightStep, dst, dstStep, n, margins);
}

void mat_set_brush(const unsigned char* src, int width, int height, int srcStep, const unsigned char* weight,
                   int weightStep, unsigned char* coverage, int coverageStep, unsigned char* dst, int dstStep,
                   unsigned char value) {
  // Each pixel is read before it is written, so dst may be src.
  dab_uncovered(width, height, weight, weightStep, coverage, coverageStep, true, [=](int y) {
    const unsigned char* s = src + static_cast<std::ptrdiff_t>(y) * srcStep;
    unsigned char* d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
    return [s, d, value](int x, int g) {
      const int sv = s[x];
      d[x] = static_cast<unsigned char>(sv + ((g * (value - sv) + 128) >> 8));
    };
  });
}

void mat_smooth_brush(const unsigned char* src, int width, int height, int srcStep, int channels,
                      unsigned char* dst, int dstStep, int n, int* margins) {
  if (width <= 0 || height <= 0 || channels <= 0) return;
  const int row = width * channels;
  std::unique_ptr<int[]> mean(new int[plane_size(row, height)]);
  // The filter reads all of src before dst is written, so dst may be src.
  kx::ipf_mean_filter(src, width, height, srcStep, channels, mean.get(), row, nullptr, 0, n, n, margins);
  for (int y = 0; y < height; ++y) {
    const int* m = mean.get() + static_cast<std::ptrdiff_t>(y) * row;
    unsigned char* d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
    for (int i = 0; i < row; ++i) d[i] = static_cast<unsigned char>(m[i]);
  }
}

void mat_undo_brush(const unsigned char* saved, int width, int height, int savedStep, int channels,
                    const unsigned char* weight, int weightStep, unsigned char* coverage, int coverageStep,
                    unsigned char* dst, int dstStep, bool updateCoverage) {
  if (channels <= 0) return;
  dab_uncovered(width, height, weight, weightStep, coverage, coverageStep, updateCoverage, [=](int y) {
    const unsigned char* o = saved + static_cast<std::ptrdiff_t>(y) * savedStep;
    unsigned char* d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
    return [o, d, channels](int x, int g) {
      unsigned char* p = d + static_cast<std::ptrdiff_t>(x) * channels;
      const unsigned char* q = o + static_cast<std::ptrdiff_t>(x) * channels;
      for (int c = 0; c < channels; ++c) p[c] = static_cast<unsigned char>(p[c] + (((q[c] - p[c]) * g + 127) >> 8));
    };
  });
}
