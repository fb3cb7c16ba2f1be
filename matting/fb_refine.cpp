// Last step of the colour estimator, at full resolution: the S-shaped alpha
// weight table, and the revision of F at the mixed pixels from the local width
// of the mixed band and the colour solved from the compositing equation.

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <memory>

#include "image/parallel_sections.h"
#include "matting/fb_color_detail.h"
#include "matting/s_curve.h"
#include "softedge/fb_color.h"
#include "softedge/kx_image.h"

void _calc_S_func(float* S, int lo, int hi, double s, double m) {
  for (int i = 0; i < 256; ++i) S[i] = 0.0f;
  const int l = std::max(lo, 0), h = std::min(hi, 255);
  // Without a range or a positive width there is no curve: the table stays 0.
  if (l > h || !(s > 0.0)) return;

  const softedge_matting::s_curve_coeffs c = softedge_matting::fit_s_curve(s, m);
  const double A = c.A, Bk = c.Bk, f = c.f;
  const int span = h - l;
  for (int i = 0; i <= span; ++i) {
    // A one-entry range sits at the start of the curve (x = 1), where it is 1.
    const double x = span == 0 ? 1.0 : 1.0 - static_cast<double>(i) / span;
    S[l + i] = static_cast<float>(A + Bk / (std::exp((f * s - x) / s) + 1.0));
  }
}

namespace {

// Distance planes towards label 2 (d2) and label 1 (d1), in hundredths of a
// pixel, each transform run in its own section.
void distance_planes(const unsigned char* labels, int W, int H, int labelStep, unsigned int* d2, unsigned int* d1) {
  // The transform takes 16-bit sizes; beyond them it writes nothing, so the
  // planes start out unreached rather than uninitialised.
  if (W > 0xFFFF || H > 0xFFFF) {
    const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    std::fill(d2, d2 + n, kx::kDistanceUnreached);
    std::fill(d1, d1 + n, kx::kDistanceUnreached);
  }
  kx::dist_field* field = kx::ipf_create_distance_field_2d(W, H, 100);
  const unsigned short w16 = static_cast<unsigned short>(W), h16 = static_cast<unsigned short>(H);
  std::exception_ptr fail[2];
#pragma omp parallel sections
  {
#pragma omp section
    softedge_parallel::run_guarded(
        fail[0], [&] { kx::ipf_distance_transform_2d(field, labels, w16, h16, labelStep, 2, d2, W, nullptr, 0); });
#pragma omp section
    softedge_parallel::run_guarded(
        fail[1], [&] { kx::ipf_distance_transform_2d(field, labels, w16, h16, labelStep, 1, d1, W, nullptr, 0); });
  }
  kx::ipf_release_distance_field(field);
  softedge_parallel::rethrow_first(fail, 2);
}

// Median and upper band widths (t, u) over the pixels whose alpha is in [lo, hi].
void band_widths(const unsigned char* alpha, int W, int H, int alphaStep, const unsigned int* d2,
                 const unsigned int* d1, unsigned char lo, unsigned char hi, int* t, int* u) {
  const int ss = static_cast<int>(static_cast<unsigned int>(W) * static_cast<unsigned int>(W) +
                                  static_cast<unsigned int>(H) * static_cast<unsigned int>(H));
  const double diag = std::sqrt(static_cast<double>(ss));
  // Integer part of the diagonal; a wrapped (negative) sum gives NaN and so 0.
  const int root = diag >= 2147483648.0 ? INT_MAX : (diag >= 0.0 ? static_cast<int>(diag) : 0);
  const int n = std::max(1024, root);
  std::unique_ptr<int[]> hist(new int[n]());
  int kmax = 0, count = 0;
  for (int y = 0; y < H; ++y) {
    const unsigned char* a = alpha + static_cast<std::ptrdiff_t>(y) * alphaStep;
    const unsigned int* r2 = d2 + static_cast<std::ptrdiff_t>(y) * W;
    const unsigned int* r1 = d1 + static_cast<std::ptrdiff_t>(y) * W;
    for (int x = 0; x < W; ++x) {
      if (a[x] < lo || a[x] > hi) continue;
      const int k = static_cast<int>((r1[x] + r2[x]) / 100u);
      if (k < n) {
        kmax = std::max(kmax, k);
        ++count;
        ++hist[k];
      }
    }
  }
  fbc::median_band_widths(hist.get(), n, count, kmax, t, u);
}

}  // namespace

void _refine_f_color(const unsigned char* image, int W, int H, int imageStep, const unsigned char* alpha,
                     int alphaStep, const unsigned char* labels, int labelStep, const unsigned char* B, int bStep,
                     unsigned char* F, int fStep, unsigned char lo, unsigned char hi) {
  const std::size_t n = fbc::array_count(static_cast<long long>(W) * H);
  std::unique_ptr<unsigned int[]> d2(new unsigned int[n]);
  std::unique_ptr<unsigned int[]> d1(new unsigned int[n]);
  distance_planes(labels, W, H, labelStep, d2.get(), d1.get());

  int t = 0, u = 1;
  band_widths(alpha, W, H, alphaStep, d2.get(), d1.get(), lo, hi, &t, &u);

  float S[256];
  _calc_S_func(S, lo, hi, 1.0, 0.5);
  // Per-alpha factors: a / 255, 1 - a / 255 and 1 - S[a].
  float af[256], iaf[256], isf[256];
  for (int a = 0; a < 256; ++a) {
    af[a] = static_cast<float>(a) / 255.0f;
    iaf[a] = 1.0f - af[a];
    isf[a] = 1.0f - S[a];
  }

  const unsigned int* p2 = d2.get();
  const unsigned int* p1 = d1.get();
  auto update_rows = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const std::ptrdiff_t yy = y;
      const unsigned char* I = image + yy * imageStep;
      const unsigned char* a = alpha + yy * alphaStep;
      const unsigned char* l = labels + yy * labelStep;
      const unsigned char* b = B + yy * bStep;
      unsigned char* f = F + yy * fStep;
      const unsigned int* r2 = p2 + yy * W;
      const unsigned int* r1 = p1 + yy * W;
      for (int x = 0; x < W; ++x) {
        if (l[x] != 0) continue;
        float wOld, wNew;
        fbc::blend_weights((r1[x] + r2[x]) / 100u, t, u, &wOld, &wNew);
        const int av = a[x];
        for (int c = 0; c < 3; ++c) {
          const int i = 3 * x + c;
          f[i] = fbc::refine_channel(I[i], b[i], f[i], af[av], iaf[av], wOld, wNew, S[av], isf[av]);
        }
      }
    }
  };
  softedge_parallel::run_four_bands(H, update_rows);
}
