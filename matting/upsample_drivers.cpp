// Up-sampling drivers for the host: bilinear up-sampling refined by the
// guided blend where a mask (or, for an alpha, a band around its edges) asks
// for it, the incremental refresh of an up-sampled matte, and the merge of a
// colour image with one more plane into four-byte pixels.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "softedge/kx_image.h"
#include "softedge/upsample.h"

namespace {

inline std::size_t plane_size(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Sizes the 3 x 3 pair search and the bilinear tables can work with: the
// search reads one low-resolution pixel around its centre, the bilinear
// sampler one to the right and below.
inline bool upsample_sizes_ok(int w, int h, int W, int H) { return w >= 3 && h >= 3 && W >= 2 && H >= 2; }

// Bilinear up-sampling of S (w x h, stride sStep) to D (W x H) through the
// tables of ipf_calc_resize_tab_bl; every step is one fused multiply-add in
// single precision and the result is truncated.
void bilinear_c1(const unsigned char* S, int w, int h, int sStep, unsigned char* D, int W, int H, int dStep) {
  std::unique_ptr<int[]> cx(new int[W]);
  std::unique_ptr<float[]> fx(new float[W]);
  std::unique_ptr<int[]> ry(new int[H]);
  std::unique_ptr<float[]> fy(new float[H]);
  kx::ipf_calc_resize_tab_bl(w, W, cx.get(), fx.get(), 1);
  kx::ipf_calc_resize_tab_bl(h, H, ry.get(), fy.get(), 1);

  for (int y = 0; y < H; ++y) {
    const unsigned char* s0 = S + static_cast<std::ptrdiff_t>(ry[y]) * sStep;
    const unsigned char* s1 = s0 + sStep;
    const float v = fy[y];
    unsigned char* d = D + static_cast<std::ptrdiff_t>(y) * dStep;
    for (int x = 0; x < W; ++x) {
      const int c = cx[x];
      const float u = fx[x];
      const float top = std::fma(u, static_cast<float>(s0[c + 1] - s0[c]), static_cast<float>(s0[c]));
      const float bottom = std::fma(u, static_cast<float>(s1[c + 1] - s1[c]), static_cast<float>(s1[c]));
      d[x] = static_cast<unsigned char>(static_cast<int>(std::fma(v, bottom - top, top)));
    }
  }
}

// Q12 blend of two samples; the arithmetic shift rounds toward minus infinity.
inline int blend_q12(int sa, int sb, int t) { return (sb * 4096 + t * (sa - sb)) >> 12; }

inline int abs_int(int v) { return v < 0 ? -v : v; }

// One row of the refresh: a pixel whose two samples changed by more than 3
// in total moves towards the new blend by min(change, 32)/32 of the way.
void refresh_row(const unsigned char* S0, const unsigned char* S1, const int* idx, const short* wt,
                 unsigned char* d, int W) {
  for (int x = 0; x < W; ++x, idx += 2) {
    const int a = idx[0], b = idx[1];
    if (a < 0) continue;  // no weights
    const int change = abs_int(S1[a] - S0[a]) + abs_int(S1[b] - S0[b]);
    if (change <= 3) continue;
    const int k = change < 32 ? change : 32;
    const int v = blend_q12(S1[a], S1[b], wt[x]);
    const int old = d[x];
    d[x] = static_cast<unsigned char>((old * 32 + k * (v - old)) >> 5);
  }
}

}  // namespace

void merge_c31(const unsigned char* colour, int width, int height, int colourStep, const unsigned char* plane,
               int planeStep, unsigned char* dst, int dstStep) {
  for (int y = 0; y < height; ++y) {
    const unsigned char* c = colour + static_cast<std::ptrdiff_t>(y) * colourStep;
    const unsigned char* p = plane + static_cast<std::ptrdiff_t>(y) * planeStep;
    unsigned char* d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < width; ++x, c += 3, d += 4) {
      d[0] = c[0];
      d[1] = c[1];
      d[2] = c[2];
      d[3] = p[x];
    }
  }
}

void usam_interpolate_mask_c1(const unsigned char* S0, const unsigned char* S1, int /*w*/, int /*h*/,
                              const int* indices, int idxStride, const short* weights, int wtStride,
                              unsigned char* D, int W, int H, int dStep) {
  for (int y = 0; y < H; ++y)
    refresh_row(S0, S1, indices + static_cast<std::ptrdiff_t>(y) * idxStride,
                weights + static_cast<std::ptrdiff_t>(y) * wtStride, D + static_cast<std::ptrdiff_t>(y) * dStep, W);
}

void usam_masked_c1(const unsigned char* L, int w, int h, int lStep, const unsigned char* S, int sStep,
                    const unsigned char* G, int W, int H, int gStep, const unsigned char* M, int mStep,
                    unsigned char* D, int dStep) {
  if (!upsample_sizes_ok(w, h, W, H)) return;

  // Weight map with strides 2W and W; every index starts at -1. The mask is
  // read here only, before D is first written, so it may be D itself.
  const std::size_t n = plane_size(W, H);
  std::unique_ptr<short[]> weights(new short[n]);
  std::unique_ptr<int[]> indices(new int[2 * n]);
  std::memset(indices.get(), 0xFF, 2 * n * sizeof(int));
  usam_calc_weights_8u_c3(G, W, H, gStep, M, mStep, L, w, h, lStep, indices.get(), 2 * W, weights.get(), W, 3);

  bilinear_c1(S, w, h, sStep, D, W, H, dStep);

  // The weights address a packed w-wide plane.
  std::unique_ptr<unsigned char[]> packed;
  const unsigned char* s = S;
  if (sStep != w) {
    packed.reset(new unsigned char[plane_size(w, h)]);
    kx::ipf_memcpy_2d(S, w, h, sStep, packed.get(), w);
    s = packed.get();
  }
  usam_interpolate_c1(s, w, h, indices.get(), 2 * W, weights.get(), W, D, W, H, dStep);
}

void usam_alpha(const unsigned char* L, int w, int h, int lStep, const unsigned char* A, int aStep,
                const unsigned char* G, int W, int H, int gStep, unsigned char* D, int dStep) {
  if (w == W && h == H) {
    kx::ipf_memcpy_2d(A, w, h, aStep, D, dStep);
    return;
  }
  if (!upsample_sizes_ok(w, h, W, H)) return;

  // Band of low-resolution pixels whose 3 x 3 window is not constant, grown
  // by one pixel, as 0/1 in mx.
  {
    const std::size_t n = plane_size(w, h);
    std::unique_ptr<unsigned char[]> mn(new unsigned char[n]);
    std::unique_ptr<unsigned char[]> mx(new unsigned char[n]);
    kx::ipf_min_filter(A, w, h, aStep, 1, mn.get(), w, 3, 1, nullptr);
    kx::ipf_max_filter(A, w, h, aStep, 1, mx.get(), w, 3, 1, nullptr);
    for (std::size_t i = 0; i < n; ++i) mn[i] = mn[i] != mx[i] ? 1 : 0;
    kx::ipf_max_filter(mn.get(), w, h, w, 1, mx.get(), w, 3, 1, nullptr);

    // The band up-sampled by nearest neighbour becomes the mask in D.
    std::unique_ptr<int[]> ctab(new int[W]);
    std::unique_ptr<int[]> rtab(new int[H]);
    kx::ipf_calc_resize_tab_nn(w, W, ctab.get(), 1);
    kx::ipf_calc_resize_tab_nn(h, H, rtab.get(), 1);
    for (int y = 0; y < H; ++y) {
      const unsigned char* band = mx.get() + static_cast<std::ptrdiff_t>(rtab[y]) * w;
      unsigned char* d = D + static_cast<std::ptrdiff_t>(y) * dStep;
      for (int x = 0; x < W; ++x) d[x] = band[ctab[x]];
    }
  }

  usam_masked_c1(L, w, h, lStep, A, aStep, G, W, H, gStep, D, dStep, D, dStep);
}
