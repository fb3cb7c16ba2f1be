// Colour estimation pyramid: labels the matte into pure and mixed pixels,
// estimates F and B by ring searches on the coarsest level that still shows
// both layers near every mixed pixel, then climbs back to full resolution,
// interpolating and re-estimating from 5 x 5 windows, and refines F there.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include "image/parallel_sections.h"
#include "matting/fb_color_detail.h"
#include "softedge/fb_color.h"
#include "softedge/kx_image.h"

void _LevelData::InitLevel(const unsigned char* image, int W, int H, int imageStep, const unsigned char* alphaPlane,
                           int alphaStep, const unsigned char* labelPlane, int labelStep, int lw, int lh) {
  if (lw < 0 || lh < 0) throw std::bad_array_new_length();
  const std::size_t n = fbc::array_count(static_cast<long long>(lw) * lh);
  const std::size_t n3 = fbc::array_count(3LL * lw * lh);
  // Every array goes into the record as soon as it exists, so that the
  // destructor releases it if a later allocation fails.
  img = new unsigned char[n3];
  if (lw == W && lh == H) {
    kx::ipf_memcpy_2d(image, 3 * W, H, imageStep, img, 3 * lw);
    alpha = new unsigned char[n];
    kx::ipf_memcpy_2d(alphaPlane, W, H, alphaStep, alpha, lw);
    labels = new unsigned char[n];
    kx::ipf_memcpy_2d(labelPlane, W, H, labelStep, labels, lw);
  } else {
    std::unique_ptr<int[]> xt3(new int[std::max(lw, 1)]);
    std::unique_ptr<int[]> xt(new int[std::max(lw, 1)]);
    std::unique_ptr<int[]> yt(new int[std::max(lh, 1)]);
    kx::ipf_calc_resize_tab_nn(W, lw, xt3.get(), 3);
    kx::ipf_calc_resize_tab_nn(W, lw, xt.get(), 1);
    kx::ipf_calc_resize_tab_nn(H, lh, yt.get(), 1);
    for (int y = 0; y < lh; ++y) {
      const unsigned char* src = image + static_cast<std::ptrdiff_t>(yt[y]) * imageStep;
      unsigned char* dst = img + static_cast<std::ptrdiff_t>(y) * 3 * lw;
      for (int x = 0; x < lw; ++x) {
        const unsigned char* p = src + xt3[x];
        dst[3 * x] = p[0];
        dst[3 * x + 1] = p[1];
        dst[3 * x + 2] = p[2];
      }
    }
    alpha = new unsigned char[n];
    labels = new unsigned char[n];
    for (int y = 0; y < lh; ++y) {
      const unsigned char* sa = alphaPlane + static_cast<std::ptrdiff_t>(yt[y]) * alphaStep;
      const unsigned char* sl = labelPlane + static_cast<std::ptrdiff_t>(yt[y]) * labelStep;
      unsigned char* da = alpha + static_cast<std::ptrdiff_t>(y) * lw;
      unsigned char* dl = labels + static_cast<std::ptrdiff_t>(y) * lw;
      for (int x = 0; x < lw; ++x) {
        da[x] = sa[xt[x]];
        dl[x] = sl[xt[x]];
      }
    }
  }
  B = new unsigned char[n3];
  std::memcpy(B, img, n3);
  F = new unsigned char[n3];
  std::memcpy(F, img, n3);
  w = lw;
  h = lh;
  img_step = 3 * lw;
  alpha_step = lw;
  label_step = lw;
  B_step = 3 * lw;
  F_step = 3 * lw;
}

_LevelData::~_LevelData() {
  delete[] img;
  delete[] alpha;
  delete[] labels;
  delete[] B;
  delete[] F;
}

namespace {

using fbc::array_count;
using Sample = const unsigned char*;

inline void copy3(const unsigned char* src, unsigned char* dst) {
  dst[0] = src[0];
  dst[1] = src[1];
  dst[2] = src[2];
}

// Hands the arrays of `from` over to `to`, releasing those `to` held.
void take_level(_LevelData& to, _LevelData& from) {
  delete[] to.img;
  delete[] to.alpha;
  delete[] to.labels;
  delete[] to.B;
  delete[] to.F;
  to.w = from.w;
  to.h = from.h;
  to.img = from.img;
  to.alpha = from.alpha;
  to.labels = from.labels;
  to.B = from.B;
  to.F = from.F;
  to.img_step = from.img_step;
  to.alpha_step = from.alpha_step;
  to.label_step = from.label_step;
  to.B_step = from.B_step;
  to.F_step = from.F_step;
  from.img = from.alpha = from.labels = from.B = from.F = nullptr;
  from.w = from.h = 0;
}

// Labels of the full plane: 2 above hi, 1 below lo, 0 otherwise; four row bands.
void make_labels(const unsigned char* alpha, int W, int H, int alphaStep, unsigned char lo, unsigned char hi,
                 unsigned char* labels) {
  unsigned char lut[256];
  for (int a = 0; a < 256; ++a) lut[a] = a > hi ? 2 : (a < lo ? 1 : 0);
  auto rows = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      const unsigned char* a = alpha + static_cast<std::ptrdiff_t>(y) * alphaStep;
      unsigned char* l = labels + static_cast<std::ptrdiff_t>(y) * W;
      for (int x = 0; x < W; ++x) l[x] = lut[a[x]];
    }
  };
  softedge_parallel::run_four_bands(H, rows);
}

// Starting level: B = mean of the ring's label-1 samples, F = the label-2
// sample that best reproduces the pixel with that B.
void estimate_start_level(_LevelData& L) {
  const std::size_t cap = array_count(static_cast<long long>(L.w) * L.h);
  std::unique_ptr<Sample[]> listA(new Sample[cap]);
  std::unique_ptr<Sample[]> listB(new Sample[cap]);
  for (int y = 0; y < L.h; ++y) {
    const std::ptrdiff_t yy = y;
    const unsigned char* lrow = L.labels + yy * L.label_step;
    const unsigned char* irow = L.img + yy * L.img_step;
    const unsigned char* arow = L.alpha + yy * L.alpha_step;
    unsigned char* brow = L.B + yy * L.B_step;
    unsigned char* frow = L.F + yy * L.F_step;
    for (int x = 0; x < L.w; ++x) {
      if (lrow[x] != 0) continue;
      int nA = 0, nB = 0;
      fbc::_collect_ring_samples(L.w, L.h, irow + 3 * x, x, y, L.img_step, lrow + x, L.label_step, listA.get(), &nA,
                                listB.get(), &nB);
      unsigned char* b = brow + 3 * x;
      if (nB > 0) fbc::mean_colour(listB.get(), nB, b);
      if (nA > 0) copy3(fbc::best_candidate(listA.get(), nA, arow[x], b, irow + 3 * x), frow + 3 * x);
    }
  }
}

// Bilinear weights over the four coarse corners, leaving out corners of the
// excluded label: a pair with one excluded corner takes the other corner
// whole, a pair with both excluded drops out of the row blend. False when all
// four corners are excluded.
bool corner_weights(const _LevelData& K, int cx, int cy, float fx, float fy, unsigned char ex, float* fxT,
                    float* fxB, float* fyw) {
  const unsigned char* l0 = K.labels + static_cast<std::ptrdiff_t>(cy) * K.label_step + cx;
  const unsigned char* l1 = l0 + K.label_step;
  *fxT = *fxB = fx;
  *fyw = fy;
  const bool topOut = l0[0] == ex && l0[1] == ex;
  if (topOut)
    *fyw = 1.0f;
  else if (l0[0] == ex)
    *fxT = 1.0f;
  else if (l0[1] == ex)
    *fxT = 0.0f;
  if (l1[0] == ex && l1[1] == ex) {
    if (topOut) return false;
    *fyw = 0.0f;
  } else if (l1[0] == ex) {
    *fxB = 1.0f;
  } else if (l1[1] == ex) {
    *fxB = 0.0f;
  }
  return true;
}

// Single-precision bilinear blend of a coarse three-channel plane at corner
// (cx, cy), each step one fused multiply-add, truncated to bytes.
void blend_corners(const unsigned char* plane, int step, int cx, int cy, float fxT, float fxB, float fy,
                   unsigned char* out) {
  const unsigned char* p0 = plane + static_cast<std::ptrdiff_t>(cy) * step + 3 * cx;
  const unsigned char* p1 = p0 + step;
  for (int c = 0; c < 3; ++c) {
    const float top = std::fma(static_cast<float>(p0[3 + c] - p0[c]), fxT, static_cast<float>(p0[c]));
    const float bottom = std::fma(static_cast<float>(p1[3 + c] - p1[c]), fxB, static_cast<float>(p1[c]));
    out[c] = fbc::to_byte(std::fma(bottom - top, fy, top));
  }
}

// One climbing step from the current level K to the finer level N. At every
// mixed pixel of N, in this order: B from K (interpolated, or by a ring search
// when all four corners are label 2), F from K alike (excluding label 1),
// then B and F again from the pure pixels of N's own 5 x 5 window where there
// are any. Each step reads and writes only the pixel's own B and F in N, so
// running the four per pixel equals running them as four passes.
void climb_level(const _LevelData& K, _LevelData& N) {
  std::unique_ptr<int[]> cxs(new int[N.w]), cys(new int[N.h]);
  std::unique_ptr<float[]> fxs(new float[N.w]), fys(new float[N.h]);
  kx::ipf_calc_resize_tab_bl(K.w, N.w, cxs.get(), fxs.get(), 1);
  kx::ipf_calc_resize_tab_bl(K.h, N.h, cys.get(), fys.get(), 1);
  const std::size_t cap = array_count(static_cast<long long>(K.w) * K.h);
  std::unique_ptr<Sample[]> listA(new Sample[cap]);
  std::unique_ptr<Sample[]> listB(new Sample[cap]);
  int loff[24], ioff[24];
  kx::ipf_calc_nbr_offset(2, 2, N.label_step, 1, loff, true);
  kx::ipf_calc_nbr_offset(2, 2, N.img_step, 3, ioff, true);

  // The ring search of the coarse level around (cx, cy), over its B or F plane.
  auto ring_samples = [&](const unsigned char* plane, int step, int cx, int cy, int& nA, int& nB) {
    fbc::_collect_ring_samples(K.w, K.h, plane + static_cast<std::ptrdiff_t>(cy) * step + 3 * cx, cx, cy, step,
                               K.labels + static_cast<std::ptrdiff_t>(cy) * K.label_step + cx, K.label_step,
                               listA.get(), &nA, listB.get(), &nB);
  };

  for (int i = 0; i < N.h; ++i) {
    const std::ptrdiff_t ii = i;
    const unsigned char* lrow = N.labels + ii * N.label_step;
    const unsigned char* irow = N.img + ii * N.img_step;
    const unsigned char* arow = N.alpha + ii * N.alpha_step;
    unsigned char* brow = N.B + ii * N.B_step;
    unsigned char* frow = N.F + ii * N.F_step;
    const int cy = cys[i];
    const float fy = fys[i];
    const int wcy = i <= 1 ? 2 : std::min(i, N.h - 3);
    for (int j = 0; j < N.w; ++j) {
      if (lrow[j] != 0) continue;
      const int cx = cxs[j];
      const float fx = fxs[j];
      const unsigned char* I = irow + 3 * j;
      const int a = arow[j];
      unsigned char* b = brow + 3 * j;
      unsigned char* f = frow + 3 * j;
      float fxT, fxB, fyw;

      // B from the coarse level, leaving out label-2 corners.
      if (corner_weights(K, cx, cy, fx, fy, 2, &fxT, &fxB, &fyw)) {
        blend_corners(K.B, K.B_step, cx, cy, fxT, fxB, fyw, b);
      } else {
        int nA = 0, nB = 0;
        ring_samples(K.B, K.B_step, cx, cy, nA, nB);
        if (nB > 0)
          fbc::mean_colour(listB.get(), nB, b);
        else
          blend_corners(K.B, K.B_step, cx, cy, fx, fx, 0.0f, b);
      }

      // F from the coarse level, leaving out label-1 corners.
      if (corner_weights(K, cx, cy, fx, fy, 1, &fxT, &fxB, &fyw)) {
        blend_corners(K.F, K.F_step, cx, cy, fxT, fxB, fyw, f);
      } else {
        int nA = 0, nB = 0;
        ring_samples(K.F, K.F_step, cx, cy, nA, nB);
        if (nA > 0)
          copy3(fbc::best_candidate(listA.get(), nA, a, b, I), f);
        else
          blend_corners(K.F, K.F_step, cx, cy, fx, fx, 0.0f, f);
      }

      // Pure pixels of the 5 x 5 window, shifted inwards at the edges.
      const int wcx = j <= 1 ? 2 : std::min(j, N.w - 3);
      const unsigned char* lc = N.labels + static_cast<std::ptrdiff_t>(wcy) * N.label_step + wcx;
      const unsigned char* ic = N.img + static_cast<std::ptrdiff_t>(wcy) * N.img_step + 3 * wcx;
      Sample ones[24], twos[24];
      int n1 = 0, n2 = 0;
      for (int k = 0; k < 24; ++k) {
        const unsigned char l = lc[loff[k]];
        if (l == 1)
          ones[n1++] = ic + ioff[k];
        else if (l == 2)
          twos[n2++] = ic + ioff[k];
      }
      if (n1 > 0) fbc::mean_colour(ones, n1, b);
      if (n2 > 0) copy3(fbc::best_candidate(twos, n2, a, b, I), f);
    }
  }
}

}  // namespace

void estimate_fb_color_x(const unsigned char* image, int W, int H, int imageStep, const unsigned char* alpha,
                         int alphaStep, unsigned char* bOut, int bStep, unsigned char* fOut, int fStep,
                         unsigned char lo, unsigned char hi) {
  if (!image || !alpha || W <= 0 || H <= 0) return;
  std::unique_ptr<unsigned char[]> labels(new unsigned char[array_count(static_cast<long long>(W) * H)]);
  make_labels(alpha, W, H, alphaStep, lo, hi, labels.get());

  int lw = W, lh = H;
  fbc::choose_start_level(labels.get(), W, H, &lw, &lh);

  _LevelData K{};
  K.InitLevel(image, W, H, imageStep, alpha, alphaStep, labels.get(), W, lw, lh);
  estimate_start_level(K);

  while (K.w != W || K.h != H) {
    int nw, nh;
    fbc::next_level_size(K.w, K.h, W, H, &nw, &nh);
    _LevelData N{};
    N.InitLevel(image, W, H, imageStep, alpha, alphaStep, labels.get(), W, nw, nh);
    climb_level(K, N);
    take_level(K, N);
  }

  _refine_f_color(image, W, H, imageStep, alpha, alphaStep, labels.get(), W, K.B, K.B_step, K.F, K.F_step, lo, hi);
  if (fOut) kx::ipf_memcpy_2d(K.F, 3 * W, H, K.F_step, fOut, fStep);
  if (bOut) kx::ipf_memcpy_2d(K.B, 3 * W, H, K.B_step, bOut, bStep);
}

void mat_estimate_fb_color(const unsigned char* image, int W, int H, int imageStep, const unsigned char* alpha,
                           int alphaStep, unsigned char* fOut, int fStep, unsigned char* bOut, int bStep,
                           unsigned char lo, unsigned char hi) {
  estimate_fb_color_x(image, W, H, imageStep, alpha, alphaStep, bOut, bStep, fOut, fStep, lo, hi);
}
