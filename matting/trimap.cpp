// Trimaps from a two-level segmentation: every boundary point of every 255
// region receives a square of unknown pixels (128), its half-width set by the
// region's depth (region-size form) or by the colour contrast sampled on the
// perimeter of that square (contrast-adaptive form).

#include <cmath>
#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "image/numeric_conversions.h"
#include "image/parallel_sections.h"
#include "softedge/kx_image.h"
#include "softedge/trimap.h"

namespace {

int clamp_int(long long v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v)); }

long long pixel_count(int width, int height) {
  const long long n = static_cast<long long>(width) * height;
  if (n < 0) throw std::bad_array_new_length();
  return n;
}

// Largest distance per label: each of four parallel sections scans its band
// of pixels into a table of its own; the tables are merged after the region.
// The tables are allocated before the region, so nothing in a section throws.
std::vector<double> component_max(const float* dt, const int* labels, long long npix, int count) {
  std::vector<double> part(4 * static_cast<size_t>(count), 0.0);
  long long b[5];
  softedge_parallel::band_bounds(npix, b);
  auto scan = [&](int s) {
    double* m = part.data() + static_cast<size_t>(s) * count;
    for (long long i = b[s]; i < b[s + 1]; ++i) {
      const double d = dt[i];
      if (d > m[labels[i]]) m[labels[i]] = d;
    }
  };
#pragma omp parallel sections
  {
#pragma omp section
    scan(0);
#pragma omp section
    scan(1);
#pragma omp section
    scan(2);
#pragma omp section
    scan(3);
  }
  std::vector<double> ccmax(part.begin(), part.begin() + count);
  for (int s = 1; s < 4; ++s) {
    const double* m = part.data() + static_cast<size_t>(s) * count;
    for (int c = 0; c < count; ++c)
      if (m[c] > ccmax[c]) ccmax[c] = m[c];
  }
  return ccmax;
}

// What both trimap forms share: the boundary points of every region and the
// region-size half-width of every region.
struct RegionBands {
  std::vector<std::vector<kwb_pt2di>> points;
  std::vector<int> radius;
};

RegionBands region_bands(const unsigned char* seg, int width, int height, int segStep, int maxR,
                         double bandFactor) {
  const long long npix = pixel_count(width, height);
  RegionBands rb;
  std::unique_ptr<float[]> dt(KWBMatting_MakeDTInput(seg, width, height, segStep));
  DistanceTransform(dt.get(), width, height);
  std::unique_ptr<int[]> labels(new int[npix]);
  const int count = kx::ipf_connected_component(seg, width, height, segStep, labels.get(), width);
  GetCCBndryPixels(seg, width, height, segStep, labels.get(), count, rb.points);
  const std::vector<double> ccmax = component_max(dt.get(), labels.get(), npix, count);
  rb.radius.resize(count);
  for (int c = 0; c < count; ++c) {
    const int r = softedge_numeric::to_int_sat(std::sqrt(ccmax[c]) * bandFactor);
    rb.radius[c] = r < maxR ? r : maxR;
  }
  return rb;
}

void fill_rect(unsigned char* dst, int dstStep, const kwb_rect& r, unsigned char value) {
  if (r.x0 >= r.x1) return;
  for (int y = r.y0; y < r.y1; ++y)
    std::memset(dst + static_cast<long long>(y) * dstStep + r.x0, value, static_cast<size_t>(r.x1 - r.x0));
}

// Colour bytes of every sampleStep-th perimeter point of each side.
struct ContrastScratch {
  std::vector<int> in;   // 255 side, three ints per point
  std::vector<int> out;  // other side
};

// The contrast-adapted rectangle, with the sample buffers supplied by the
// caller so that a trimap reuses them across all its boundary points.
kwb_rect img_grad_rect(kwb_pt2di p, const kwb_rect& rect, const unsigned char* img, int width, int height,
                       int imgStep, const unsigned char* seg, int segStep, int sampleStep, double loSq,
                       double hiSq, int rmin, int maxR, ContrastScratch& sc) {
  const int step = sampleStep < 1 ? 1 : sampleStep;
  sc.in.clear();
  sc.out.clear();
  long long nin = 0, nout = 0;  // points seen on each side, sampled or not
  // Sorts one perimeter point to its side, keeping every step-th of each.
  auto take = [&](int x, int y) {
    const bool inside = seg[static_cast<long long>(y) * segStep + x] == 255;
    long long& seen = inside ? nin : nout;
    if (seen++ % step != 0) return;
    const unsigned char* c = img + static_cast<long long>(y) * imgStep + 3LL * x;
    std::vector<int>& v = inside ? sc.in : sc.out;
    v.push_back(c[0]);
    v.push_back(c[1]);
    v.push_back(c[2]);
  };
  if (rect.x0 < rect.x1 && rect.y0 < rect.y1) {
    // Top row left to right, right column down, bottom row right to left,
    // left column up; every corner is listed twice.
    for (int x = rect.x0; x < rect.x1; ++x) take(x, rect.y0);
    for (int y = rect.y0; y < rect.y1; ++y) take(rect.x1 - 1, y);
    for (int x = rect.x1 - 1; x >= rect.x0; --x) take(x, rect.y1 - 1);
    for (int y = rect.y1 - 1; y >= rect.y0; --y) take(rect.x0, y);
  }

  // Largest squared colour difference over the sampled pairs. When the
  // thresholds rise, t saturates at 1 once m reaches hiSq, so the search can
  // stop there: a larger m gives the same half-width.
  int m = INT_MIN;
  const bool can_stop = hiSq > loSq;
  const size_t na = sc.in.size(), nb = sc.out.size();
  for (size_t i = 0; i < na; i += 3) {
    const int a0 = sc.in[i], a1 = sc.in[i + 1], a2 = sc.in[i + 2];
    for (size_t j = 0; j < nb; j += 3) {
      const int d0 = a0 - sc.out[j], d1 = a1 - sc.out[j + 1], d2 = a2 - sc.out[j + 2];
      const int d = d0 * d0 + d1 * d1 + d2 * d2;
      if (d > m) m = d;
    }
    if (can_stop && static_cast<double>(m) >= hiSq) break;
  }

  double t = (static_cast<double>(m) - loSq) / (hiSq - loSq);
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  const double span = static_cast<double>(static_cast<long long>(maxR) - rmin);
  const long long r = static_cast<long long>(rmin) + softedge_numeric::to_int_sat(std::fma(span, t, 0.5));
  return AdaRect_CCSz(p, clamp_int(r), width, height);
}

}  // namespace

void GetCCBndryPixels(const unsigned char* seg, int width, int height, int segStep, int* labels, int count,
                      std::vector<std::vector<kwb_pt2di>>& lists) {
  if (count < 0) throw std::bad_array_new_length();
  lists.resize(lists.size() + static_cast<size_t>(count));
  for (int y = 0; y < height; ++y) {
    const unsigned char* s = seg + static_cast<long long>(y) * segStep;
    const int* row = labels + static_cast<long long>(y) * width;
    const int* up = y > 0 ? row - width : row;
    const int* down = y + 1 < height ? row + width : row;
    for (int x = 0; x < width; ++x) {
      if (s[x] != 255) continue;
      const int l = row[x];
      const int left = row[x > 0 ? x - 1 : x];
      const int right = row[x + 1 < width ? x + 1 : x];
      if (up[x] != l || down[x] != l || left != l || right != l) lists[l].push_back(kwb_pt2di{x, y});
    }
  }
}

kwb_rect AdaRect_CCSz(kwb_pt2di p, int r, int width, int height) {
  // 64-bit sums: a half-width near the int limits must clip, not wrap.
  const long long x0 = static_cast<long long>(p.x) - r, x1 = static_cast<long long>(p.x) + r;
  const long long y0 = static_cast<long long>(p.y) - r, y1 = static_cast<long long>(p.y) + r;
  kwb_rect out;
  out.x0 = clamp_int(x0 > 0 ? x0 : 0);
  out.x1 = clamp_int(x1 < width ? x1 : width);
  out.y0 = clamp_int(y0 > 0 ? y0 : 0);
  out.y1 = clamp_int(y1 < height ? y1 : height);
  return out;
}

kwb_rect AdaRect_ImgGrad(kwb_pt2di p, kwb_rect rect, const unsigned char* img, int width, int height,
                         int imgStep, const unsigned char* seg, int segStep, int sampleStep, double contrastLoSq,
                         double contrastHiSq, int rmin, int maxR) {
  ContrastScratch sc;
  return img_grad_rect(p, rect, img, width, height, imgStep, seg, segStep, sampleStep, contrastLoSq,
                       contrastHiSq, rmin, maxR, sc);
}

void MakeTrimapFromSegRes(const unsigned char* seg, int width, int height, int segStep, unsigned char* dst,
                          int dstStep, int maxR, double bandFactor) {
  pixel_count(width, height);
  if (width <= 0 || height <= 0) return;
  const RegionBands rb = region_bands(seg, width, height, segStep, maxR, bandFactor);
  kx::ipf_memcpy_2d(seg, width, height, segStep, dst, dstStep);
  for (size_t c = 0; c < rb.points.size(); ++c) {
    const int r = rb.radius[c];
    if (r <= 0) continue;
    for (const kwb_pt2di& p : rb.points[c]) fill_rect(dst, dstStep, AdaRect_CCSz(p, r, width, height), 128);
  }
}

void MakeTrimapFromSegRes(const unsigned char* img, int width, int height, int imgStep, const unsigned char* seg,
                          int segStep, unsigned char* dst, int dstStep, int maxR, double bandFactor,
                          int sampleStep, unsigned char contrastLo, unsigned char contrastHi, int rmin) {
  pixel_count(width, height);
  if (width <= 0 || height <= 0) return;
  const RegionBands rb = region_bands(seg, width, height, segStep, maxR, bandFactor);
  kx::ipf_memcpy_2d(seg, width, height, segStep, dst, dstStep);
  const double loSq = static_cast<double>(3 * contrastLo * contrastLo);
  const double hiSq = static_cast<double>(3 * contrastHi * contrastHi);
  ContrastScratch sc;
  for (size_t c = 0; c < rb.points.size(); ++c) {
    const int r = rb.radius[c];
    for (const kwb_pt2di& p : rb.points[c]) {
      const kwb_rect sampling = AdaRect_CCSz(p, r, width, height);
      const kwb_rect band = img_grad_rect(p, sampling, img, width, height, imgStep, seg, segStep, sampleStep,
                                          loSq, hiSq, rmin, maxR, sc);
      fill_rect(dst, dstStep, band, 128);
    }
  }
}
