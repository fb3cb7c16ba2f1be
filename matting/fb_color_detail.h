// Internal pieces of the foreground/background colour estimator, shared by the
// pyramid (fb_color_pyramid.cpp) and the final refinement (fb_refine.cpp) and
// kept header-only so the tests can check them directly. Nothing is exported.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "image/numeric_conversions.h"
#include "image/parallel_sections.h"
#include "softedge/kx_image.h"

// Final full-resolution revision of F at the mixed pixels (fb_refine.cpp);
// hidden inside the library.
void _refine_f_color(const unsigned char* image, int W, int H, int imageStep, const unsigned char* alpha,
                     int alphaStep, const unsigned char* labels, int labelStep, const unsigned char* B, int bStep,
                     unsigned char* F, int fStep, unsigned char lo, unsigned char hi);

namespace fbc {
namespace {

// Element count of a work array. A count that an int cannot hold (or a
// negative one) is an allocation failure rather than a wrapped, too small block.
inline std::size_t array_count(long long n) {
  if (n < 0 || n > INT_MAX) throw std::bad_array_new_length();
  return static_cast<std::size_t>(n);
}

// Bounds of the four parallel bands over [0, n): band b is [bounds[b], bounds[b + 1]).
inline void band_bounds(int n, int bounds[5]) { softedge_parallel::band_bounds(n, bounds); }

// Float to byte: truncation toward zero into an unsigned 32-bit value
// (saturating, NaN and negatives give 0), then its low 8 bits.
inline unsigned char to_byte(float v) { return static_cast<unsigned char>(softedge_numeric::to_uint_sat(v)); }

// Squared error of compositing candidate p over b with alpha a against the
// observed colour, per channel ((255 - a) b + a p) / 255 - I in int arithmetic.
inline int composite_error(int a, const unsigned char* b, const unsigned char* p, const unsigned char* img) {
  int e = 0;
  for (int c = 0; c < 3; ++c) {
    const int d = ((255 - a) * b[c] + a * p[c]) / 255 - img[c];
    e += d * d;
  }
  return e;
}

// The candidate of smallest compositing error; the first one in list order
// wins a tie. Null for an empty list.
inline const unsigned char* best_candidate(const unsigned char* const* list, int n, int a, const unsigned char* b,
                                           const unsigned char* img) {
  int best = INT_MAX;
  const unsigned char* win = nullptr;
  for (int i = 0; i < n; ++i) {
    const int e = composite_error(a, b, list[i], img);
    if (e < best) {
      best = e;
      win = list[i];
    }
  }
  return win;
}

// Per-channel integer mean (truncating) of n >= 1 listed colours. The sums run
// in 64 bits: a list may hold every pixel of a level.
inline void mean_colour(const unsigned char* const* list, int n, unsigned char* out) {
  long long s0 = 0, s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    s0 += list[i][0];
    s1 += list[i][1];
    s2 += list[i][2];
  }
  out[0] = static_cast<unsigned char>(s0 / n);
  out[1] = static_cast<unsigned char>(s1 / n);
  out[2] = static_cast<unsigned char>(s2 / n);
}

// Samples of both pure layers on square rings of growing radius around pixel
// (x, y) of a w x h level. `colour` and `label` point at the pixel itself in a
// three-channel plane and a label plane (strides in bytes). Label-2 pixels
// append their colour pointer to listA, label-1 pixels to listB. Each ring is
// visited top (left to right), right (top to bottom), bottom (left to right),
// left (top to bottom), every side only when its line lies inside the level
// and clipped to it. The search stops before a ring once both lists hold 100
// samples, or after a ring that lies wholly outside the level. The caller
// zeroes the counters and sizes each list for the level's pixel count.
inline void _collect_ring_samples(int w, int h, const unsigned char* colour, int x, int y, int colourStep,
                                 const unsigned char* label, int labelStep, const unsigned char** listA, int* countA,
                                 const unsigned char** listB, int* countB) {
  int nA = *countA, nB = *countB;
  const std::ptrdiff_t cs = colourStep, ls = labelStep;
  auto visit = [&](int dx, int dy) {
    const unsigned char l = label[dy * ls + dx];
    if (l == 2)
      listA[nA++] = colour + dy * cs + dx * 3;
    else if (l == 1)
      listB[nB++] = colour + dy * cs + dx * 3;
  };
  for (int r = 1;; ++r) {
    if (nA >= 100 && nB >= 100) break;
    bool taken = false;
    if (y - r >= 0) {
      taken = true;
      const int x1 = std::min(x + r - 1, w - 1);
      for (int xx = std::max(x - r, 0); xx <= x1; ++xx) visit(xx - x, -r);
    }
    if (x + r < w) {
      taken = true;
      const int y1 = std::min(y + r - 1, h - 1);
      for (int yy = std::max(y - r, 0); yy <= y1; ++yy) visit(r, yy - y);
    }
    if (y + r < h) {
      taken = true;
      const int x1 = std::min(x + r, w - 1);
      for (int xx = std::max(x - r + 1, 0); xx <= x1; ++xx) visit(xx - x, r);
    }
    if (x - r >= 0) {
      taken = true;
      const int y1 = std::min(y + r, h - 1);
      for (int yy = std::max(y - r + 1, 0); yy <= y1; ++yy) visit(-r, yy - y);
    }
    if (!taken) break;
  }
  *countA = nA;
  *countB = nB;
}

// The finest level of the halving pyramid of a packed W x H label plane at
// which every mixed pixel sees both pure layers in its 5 x 5 window. Halving
// stops once a side is 16 or less. When a halved level has lost one of the
// pure layers, the choice steps back to twice that level's size.
inline void choose_start_level(const unsigned char* labels, int W, int H, int* outW, int* outH) {
  const std::size_t planeSize = array_count((static_cast<long long>(W) + 4) * (static_cast<long long>(H) + 4));
  std::unique_ptr<unsigned char[]> plane(new unsigned char[planeSize]);
  std::unique_ptr<int[]> xt(new int[array_count(std::max(W, 1))]);
  std::unique_ptr<int[]> yt(new int[array_count(std::max(H, 1))]);
  int lw = W, lh = H;
  for (;;) {
    const int ps = lw + 4;
    kx::ipf_memset_2d(plane.get(), ps, lh + 4, ps, 0);
    unsigned char* org = plane.get() + 2 * ps + 2;
    if (lw == W && lh == H) {
      kx::ipf_memcpy_2d(labels, W, H, W, org, ps);
    } else {
      kx::ipf_calc_resize_tab_nn(W, lw, xt.get(), 1);
      kx::ipf_calc_resize_tab_nn(H, lh, yt.get(), 1);
      for (int y = 0; y < lh; ++y) {
        const unsigned char* src = labels + static_cast<std::ptrdiff_t>(yt[y]) * W;
        unsigned char* dst = org + static_cast<std::ptrdiff_t>(y) * ps;
        for (int x = 0; x < lw; ++x) dst[x] = src[xt[x]];
      }
    }
    bool stepBack = lh <= 0;
    if (!stepBack) {
      int hist[256] = {0};
      for (int y = 0; y < lh; ++y) {
        const unsigned char* row = org + static_cast<std::ptrdiff_t>(y) * ps;
        for (int x = 0; x < lw; ++x) ++hist[row[x]];
      }
      stepBack = hist[1] == 0 || hist[2] == 0;
    }
    if (stepBack) {
      if (lw == W && lh == H) {
        *outW = W;
        *outH = H;
      } else {
        *outW = 2 * lw;
        *outH = 2 * lh;
      }
      return;
    }
    int off[24];
    kx::ipf_calc_nbr_offset(2, 2, ps, 1, off, true);
    bool lacking = false;
    for (int y = 0; y < lh && !lacking; ++y) {
      const unsigned char* row = org + static_cast<std::ptrdiff_t>(y) * ps;
      for (int x = 0; x < lw; ++x) {
        if (row[x] != 0) continue;
        int bits = 0;
        for (int k = 0; k < 24; ++k) bits |= row[x + off[k]];
        if (bits != 3) {
          lacking = true;
          break;
        }
      }
    }
    if (!lacking || lw <= 16 || lh <= 16) {
      *outW = lw;
      *outH = lh;
      return;
    }
    lw /= 2;
    lh /= 2;
  }
}

// Size of the level after (kw, kh) on the way up to W x H: both sides doubled
// (capped at full size), unless a doubled side reaches four fifths of its full
// side, in which case the climb jumps to W x H.
inline void next_level_size(int kw, int kh, int W, int H, int* nw, int* nh) {
  const int w2 = std::min(2 * kw, W);
  if (5 * w2 / 4 < W) {
    const int h2 = std::min(2 * kh, H);
    if (5 * h2 / 4 < H) {
      *nw = w2;
      *nh = h2;
      return;
    }
  }
  *nw = W;
  *nh = H;
}

// Median band width t and upper width u from the width histogram of the mixed
// pixels (count entries, widest counted kmax): t is the index after the
// counter that holds the median, capped at kmax; u = min(5t / 2, kmax) + 1.
inline void median_band_widths(const int* hist, int n, int count, int kmax, int* t, int* u) {
  int half = count >> 1;
  int md = 0;
  if (half > 0) {
    for (int i = 0; i < n; ++i) {
      half -= hist[i];
      ++md;
      if (half <= 0) break;
    }
  }
  *t = std::min(md, kmax);
  *u = std::min(5 * *t / 2, kmax) + 1;
}

// Weights of the pyramid's F and of the solved colour for local band width k:
// the old colour below t, the solved one above u, a linear hand-over between.
inline void blend_weights(unsigned int k, int t, int u, float* wOld, float* wNew) {
  const long long kk = k;
  if (kk < t) {
    *wOld = 1.0f;
    *wNew = 0.0f;
  } else if (kk > u) {
    *wOld = 0.0f;
    *wNew = 1.0f;
  } else {
    *wOld = static_cast<float>(u - static_cast<int>(k)) / static_cast<float>(u - t);
    *wNew = 1.0f - *wOld;
  }
}

// One channel of the refined F: the colour solved from I = aF + (1 - a)B
// (clamped to [0, 255]), blended with the old F by the band weights, then
// pulled towards I by 1 - S[a]. `ia` is 1 - a/255 and `is` is 1 - S[a].
inline unsigned char refine_channel(unsigned char I, unsigned char B, unsigned char F, float a, float ia, float wOld,
                                    float wNew, float sa, float is) {
  float fs = std::fma(-static_cast<float>(B), ia, static_cast<float>(I)) / a;
  if (fs < 0.0f) fs = 0.0f;
  if (fs > 255.0f) fs = 255.0f;
  const float p1 = fs * wNew;
  const float p2 = std::fma(wOld, static_cast<float>(F), p1);
  const float p3 = static_cast<float>(I) * is;
  return to_byte(std::fma(p2, sa, p3));
}

}  // namespace
}  // namespace fbc
