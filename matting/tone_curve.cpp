// The S-shaped tone curve for alpha editing (a rescaled logistic chosen by a
// steepness and a midpoint index, over tables built on first use) and the
// estimate of how completely a trimap's unknown band fills its bounding box.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "matting/s_curve.h"
#include "softedge/colour_tools.h"
#include "softedge/kx_image.h"

namespace {

// Width of the logistic per steepness index and the curve's value at the
// middle per (100 - midpoint index). Zero at load, filled by the first call
// of mat_calc_S_transform and read-only afterwards; no lock guards the build.
struct curve_tables {
  double width[101];
  double middle[101];
};
curve_tables s_curve_tables;

constexpr double kOne255 = 0.00392156862745098;  // 1/255
constexpr double k254of255 = 0.996078431372549;  // 254/255

void build_curve_tables() {
  for (int i = 0; i <= 100; ++i) {
    const double p = std::pow(i / 100.0, 0.5);
    s_curve_tables.width[i] = std::fma(p, 0.05, (1.0 - p) * 0.5);
  }
  for (int k = 0; k < 100; ++k) {
    const double g = k / 100.0;
    s_curve_tables.middle[k] = std::fma(g, kOne255, (1.0 - g) * k254of255);
  }
  s_curve_tables.middle[100] = kOne255;
}

inline int clamp_index(int v) { return std::min(100, std::max(0, v)); }

}  // namespace

void mat_calc_S_transform(unsigned char* curve, int steepness, int midpoint) {
  if (s_curve_tables.width[0] < 1e-6) build_curve_tables();

  const double s = s_curve_tables.width[clamp_index(steepness)];
  const double m = s_curve_tables.middle[100 - clamp_index(midpoint)];

  // A logistic of width s centred at s ln e, rescaled so that 0 maps to 0,
  // 1 to 1 and 0.5 to a middle value that follows m.
  const softedge_matting::s_curve_coeffs k = softedge_matting::fit_s_curve(s, m);
  const double fs = k.f * s;

  for (int i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    const double v = k.A + k.Bk / (std::exp((fs - x) / s) + 1.0);
    const double y = std::fma(v, 255.0, 0.5);
    // Truncation toward zero, then the clamp to 0..255 (NaN gives 0).
    curve[i] = !(y > 0.0) ? 0 : y >= 256.0 ? 255 : static_cast<unsigned char>(static_cast<int>(y));
  }
}

namespace {

// Number of unknown (non-zero) pixels of a packed mask per column and per row
// of the box [x0, x1) x [y0, y1).
void count_unknown(const unsigned char* mask, int w, const int* box, int* colCount, int* rowCount) {
  const int x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
  std::fill(colCount, colCount + (x1 - x0), 0);
  for (int y = y0; y < y1; ++y) {
    const unsigned char* p = mask + static_cast<std::size_t>(y) * w + x0;
    int n = 0;
    for (int x = 0; x < x1 - x0; ++x) {
      colCount[x] += p[x];
      n += p[x];
    }
    rowCount[y - y0] = n;
  }
}

// Lowers result to 1 - nu / area for each of `strips` runs of `len` counts.
// An empty strip (len 0) gives 0 / 0, which never lowers it, so such strips
// are skipped without a visit.
double lowest_fill(const int* counts, int strips, int len, double area, double result) {
  if (len <= 0) return result;
  for (int i = 0; i < strips; ++i) {
    long long nu = 0;
    for (int k = 0; k < len; ++k) nu += counts[static_cast<std::size_t>(i) * len + k];
    const double level = 1.0 - static_cast<double>(nu) / area;
    if (level < result) result = level;
  }
  return result;
}

}  // namespace

double mat_estimate_opt_level(const unsigned char* trimap, int w, int h, int stride, int nx, int ny) {
  if (!trimap) return 1.0;
  // An image without pixels has no unknown band.
  if (w <= 0 || h <= 0) return 0.0;

  // 1 where the trimap is 128, 0 elsewhere, in a packed plane (its size and
  // the strip areas are formed wide, so that large images cannot overflow).
  std::unique_ptr<unsigned char[]> mask(new unsigned char[static_cast<std::size_t>(w) * h]);
  kx::ipf_threshold(trimap, w, h, stride, mask.get(), w, 128, 129, 0, 1, 0);

  int box[4];
  if (!kx::ipf_get_mask_roi(mask.get(), w, h, w, box, 0)) return 0.0;
  const int RW = box[2] - box[0], RH = box[3] - box[1];

  std::vector<int> colCount(RW), rowCount(RH);
  count_unknown(mask.get(), w, box, colCount.data(), rowCount.data());
  mask.reset();

  double result = 1.0;
  if (nx > 0) {
    const int sw = RW / nx;
    result = lowest_fill(colCount.data(), nx, sw, static_cast<double>(RH) * sw, result);
  }
  if (ny > 0) {
    const int sh = RH / ny;
    result = lowest_fill(rowCount.data(), ny, sh, static_cast<double>(RW) * sh, result);
  }
  return result;
}
