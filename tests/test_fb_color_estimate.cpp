// Tests of the whole colour estimator (estimate_fb_color_x,
// mat_estimate_fb_color, _LevelData): against a plain step-by-step reference
// on random mattes, the pure-pixel and null-output rules, ties, strides, and a
// generated photograph whose true foreground colours are known.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "softedge/fb_color.h"
#include "softedge/kx_image.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// Plain reference of the estimator: every step as its own full pass, bounds
// tested pixel by pixel, no shared helpers with the library.
// ---------------------------------------------------------------------------

std::vector<int> ref_nn_table(int src, int dst) {
  // Spreads dst samples over src positions and rounds to the nearest. For src 37 and dst 18 the
  // scale is 2.0556, so entry 2 is 4.11 + 0.5 cut to 4 and the last entry is 35. A single-entry
  // table holds 0.
  std::vector<int> t(dst);
  if (dst == 1) {
    t[0] = 0;
    return t;
  }
  const float s = static_cast<float>(src) / static_cast<float>(dst);
  for (int i = 0; i < dst; ++i) t[i] = static_cast<int>(static_cast<double>(static_cast<float>(i) * s) + 0.5);
  // The table never decreases, so walking back from the end while entries reach src - 1 is enough
  // to hold the whole tail inside the source.
  for (int i = dst - 1; i >= 0 && t[i] >= src - 1; --i) t[i] = src - 1;
  return t;
}

// Splits each target position into a left source index and the fraction towards the next one.
// Readers fetch index it[i] + 1 as well, so the source needs at least two samples.
void ref_bl_table(int src, int dst, std::vector<int>& it, std::vector<float>& ft) {
  it.assign(dst, 0);
  ft.assign(dst, 0.0f);
  if (dst == 1) return;
  const float s = static_cast<float>(src) / static_cast<float>(dst);
  for (int i = 0; i < dst; ++i) {
    const float v = static_cast<float>(i) * s;
    it[i] = static_cast<int>(v);
    ft[i] = v - static_cast<float>(it[i]);
  }
  // Tail positions move to the last pair of samples with weight 1, which gives the last sample
  // without reading past it. For src 16 and dst 32, entry 31 lies at 15.5 and becomes index 14
  // with weight 1, while entry 29 stays at 14 with 0.5.
  for (int i = dst - 1; i >= 0 && it[i] >= src - 1; --i) {
    it[i] = src - 2;
    ft[i] = 1.0f;
  }
}

// One pyramid level with packed planes: three bytes per pixel in img, B and F, one in alpha and
// lab. Label 2 marks alpha above hi, 1 alpha below lo, 0 a mixed pixel. The px pointers point into
// the vectors, so a plane must not be resized while a candidate list refers to it.
struct RefLevel {
  int w = 0, h = 0;
  Bytes img, alpha, lab, B, F;
  const unsigned char* px(const Bytes& p, int x, int y) const { return &p[3 * (static_cast<size_t>(y) * w + x)]; }
  unsigned char* px(Bytes& p, int x, int y) { return &p[3 * (static_cast<size_t>(y) * w + x)]; }
  int l(int x, int y) const { return lab[static_cast<size_t>(y) * w + x]; }
  int a(int x, int y) const { return alpha[static_cast<size_t>(y) * w + x]; }
};

// Packed full-size inputs of the reference.
struct Inputs {
  int W, H;
  Bytes img, alpha;
};

// Samples the full-size inputs directly, not a neighbouring level, so rounding does not build up
// from level to level. Image, alpha and label of a pixel come from the same source position and
// therefore stay consistent.
RefLevel ref_level(const Inputs& in, const Bytes& labels, int w, int h) {
  RefLevel L;
  L.w = w;
  L.h = h;
  const std::vector<int> xt = ref_nn_table(in.W, w), yt = ref_nn_table(in.H, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int sx = (w == in.W && h == in.H) ? x : xt[x];
      const int sy = (w == in.W && h == in.H) ? y : yt[y];
      const size_t s = static_cast<size_t>(sy) * in.W + sx;
      for (int c = 0; c < 3; ++c) L.img.push_back(in.img[3 * s + c]);
      L.alpha.push_back(in.alpha[s]);
      L.lab.push_back(labels[s]);
    }
  // Both layers start as the image. The later passes write only pixels labelled 0, so pure pixels
  // keep their observed colour, and so does a mixed pixel for which no candidate turns up.
  L.B = L.img;
  L.F = L.img;
  return L;
}

int ref_error(int a, const unsigned char* b, const unsigned char* p, const unsigned char* I) {
  int e = 0;
  for (int c = 0; c < 3; ++c) {
    const int d = ((255 - a) * b[c] + a * p[c]) / 255 - I[c];
    e += d * d;
  }
  return e;
}

const unsigned char* ref_best(const std::vector<const unsigned char*>& list, int a, const unsigned char* b,
                              const unsigned char* I) {
  // The largest possible error is 3 * 255 * 255 = 195075, far below INT_MAX, so a non-empty list
  // yields a winner. An empty one gives null, and the callers test for that first.
  int best = INT_MAX;
  const unsigned char* win = nullptr;
  for (const unsigned char* p : list)
    if (ref_error(a, b, p, I) < best) {
      best = ref_error(a, b, p, I);
      win = p;
    }
  return win;
}

// Channel means are cut down, not rounded: 10 and 13 give 11. The list must not be empty, since
// its size is the divisor.
void ref_mean(const std::vector<const unsigned char*>& list, unsigned char* out) {
  for (int c = 0; c < 3; ++c) {
    long long s = 0;
    for (const unsigned char* p : list) s += p[c];
    out[c] = static_cast<unsigned char>(s / static_cast<long long>(list.size()));
  }
}

// Ring search over `plane` of level L around (x, y).
void ref_rings(const RefLevel& L, const Bytes& plane, int x, int y, std::vector<const unsigned char*>& A,
               std::vector<const unsigned char*>& B) {
  // Collects label 2 pixels in A and label 1 pixels in B, nearest ring first. The centre itself is
  // not visited.
  A.clear();
  B.clear();
  for (int r = 1;; ++r) {
    // The test stands between rings, so a ring once begun is finished and a list may grow past
    // 100. Both lists must be full: plenty of one layer does not end the search for the other.
    if (A.size() >= 100 && B.size() >= 100) return;
    bool inside = false;
    auto visit = [&](int px, int py) {
      if (px < 0 || py < 0 || px >= L.w || py >= L.h) return;
      inside = true;
      if (L.l(px, py) == 2) A.push_back(L.px(plane, px, py));
      if (L.l(px, py) == 1) B.push_back(L.px(plane, px, py));
    };
    // The four sides are half open, so a corner belongs to one side only and ring r has 8r visits.
    // Top owns the top-left corner, right the top-right, bottom the bottom-right and left the
    // bottom-left. This order decides ties in ref_best and must not change.
    for (int d = -r; d < r; ++d) visit(x + d, y - r);
    for (int d = -r; d < r; ++d) visit(x + r, y + d);
    for (int d = -r + 1; d <= r; ++d) visit(x + d, y + r);
    for (int d = -r + 1; d <= r; ++d) visit(x - r, y + d);
    // With the centre inside the level, a ring lying wholly outside means that larger ones do too.
    // This ends the search when a layer is scarce or absent.
    if (!inside) return;
  }
}

// Halves the size until one of three things happens: the mixed pixels all have both layers close
// by, a side is down to 16 or less, or a layer is lost from the sampled labels.
void ref_start_level(const Bytes& labels, int W, int H, int* ow, int* oh) {
  int lw = W, lh = H;
  for (;;) {
    const std::vector<int> xt = ref_nn_table(W, std::max(lw, 1)), yt = ref_nn_table(H, std::max(lh, 1));
    auto lab = [&](int x, int y) {
      // Positions outside the level read as 0, so they count for neither layer in the
      // neighbourhood test below.
      if (x < 0 || y < 0 || x >= lw || y >= lh) return 0;
      if (lw == W && lh == H) return static_cast<int>(labels[static_cast<size_t>(y) * W + x]);
      return static_cast<int>(labels[static_cast<size_t>(yt[y]) * W + xt[x]]);
    };
    bool has1 = false, has2 = false;
    for (int y = 0; y < lh; ++y)
      for (int x = 0; x < lw; ++x) {
        has1 |= lab(x, y) == 1;
        has2 |= lab(x, y) == 2;
      }
    // A level without one of the layers is too coarse, so the search steps back by doubling. With
    // odd sizes this is not the previous level: 101 x 75 halves to 50 x 37 and steps back to 100 x
    // 74. At full size there is nothing to step back to.
    if (lh <= 0 || !has1 || !has2) {
      const bool full = lw == W && lh == H;
      *ow = full ? W : 2 * lw;
      *oh = full ? H : 2 * lh;
      return;
    }
    // Looks for one mixed pixel whose 5 x 5 neighbourhood misses a layer; a single one is enough
    // to ask for a coarser level.
    bool lacking = false;
    for (int y = 0; y < lh && !lacking; ++y)
      for (int x = 0; x < lw && !lacking; ++x) {
        if (lab(x, y) != 0) continue;
        bool s1 = false, s2 = false;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            if (dx == 0 && dy == 0) continue;
            s1 |= lab(x + dx, y + dy) == 1;
            s2 |= lab(x + dx, y + dy) == 2;
          }
        lacking = !(s1 && s2);
      }
    // The size is tested before halving, so a side can still end below 16: 17 x 17 may become 8 x
    // 8.
    if (!lacking || lw <= 16 || lh <= 16) {
      *ow = lw;
      *oh = lh;
      return;
    }
    lw /= 2;
    lh /= 2;
  }
}

// Interpolated value of one coarse plane for fine pixel (j, i), leaving out
// corners labelled `ex`; false when all four are excluded.
bool ref_interp(const RefLevel& K, const Bytes& plane, int cx, float fx, int cy, float fy, int ex,
                unsigned char* out, bool forceTopRow) {
  // fxT and fxB are the weights of the right corner in the top and bottom row, fw the weight of
  // the bottom row. Excluding a corner pushes its weight to 0, so the blend uses only the
  // remaining ones.
  float fxT = fx, fxB = fx, fw = fy;
  if (!forceTopRow) {
    const bool e00 = K.l(cx, cy) == ex, e01 = K.l(cx + 1, cy) == ex;
    const bool e10 = K.l(cx, cy + 1) == ex, e11 = K.l(cx + 1, cy + 1) == ex;
    if (e00 && e01 && e10 && e11) return false;
    // With the whole top row excluded the bottom row takes full weight; below, an excluded bottom
    // row gives it to the top. Both cannot hold here, because four excluded corners have already
    // returned.
    if (e00 && e01) fw = 1.0f;
    if (e00 && !e01) fxT = 1.0f;
    if (!e00 && e01) fxT = 0.0f;
    if (e10 && e11) fw = 0.0f;
    if (e10 && !e11) fxB = 1.0f;
    if (!e10 && e11) fxB = 0.0f;
  } else {
    // The last resort blends the two top corners with the plain horizontal weight, even though
    // they carry the excluded label.
    fw = 0.0f;
  }
  const unsigned char* p00 = K.px(plane, cx, cy);
  const unsigned char* p01 = K.px(plane, cx + 1, cy);
  const unsigned char* p10 = K.px(plane, cx, cy + 1);
  const unsigned char* p11 = K.px(plane, cx + 1, cy + 1);
  for (int c = 0; c < 3; ++c) {
    // std::fma rounds once where a separate product and sum round twice. The tests compare bytes
    // and the result is cut to an integer, so even a last-bit difference could show.
    const float top = std::fma(static_cast<float>(p01[c] - p00[c]), fxT, static_cast<float>(p00[c]));
    const float bot = std::fma(static_cast<float>(p11[c] - p10[c]), fxB, static_cast<float>(p10[c]));
    const float v = std::fma(bot - top, fw, top);
    out[c] = static_cast<unsigned char>(static_cast<unsigned int>(v));
  }
  return true;
}

// Carries B and F from the coarse level K to the finer level N. Interpolated values come first,
// then the window passes replace them wherever pure pixels of N itself are near. B precedes F in
// both stages, because choosing an F candidate needs the B of the same pixel.
void ref_climb(const RefLevel& K, RefLevel& N) {
  std::vector<int> cxs, cys;
  std::vector<float> fxs, fys;
  ref_bl_table(K.w, N.w, cxs, fxs);
  ref_bl_table(K.h, N.h, cys, fys);
  std::vector<const unsigned char*> A, B;
  // B pass
  for (int i = 0; i < N.h; ++i)
    for (int j = 0; j < N.w; ++j) {
      if (N.l(j, i) != 0) continue;
      unsigned char* out = N.px(N.B, j, i);
      // B leaves out corners labelled 2, as these hold foreground colour; the F pass leaves out
      // label 1 in the same way. Mixed corners take part with their current estimate.
      if (ref_interp(K, K.B, cxs[j], fxs[j], cys[i], fys[i], 2, out, false)) continue;
      // All four corners belong to the other layer, so the search goes out from the top-left one,
      // still on the coarse level.
      ref_rings(K, K.B, cxs[j], cys[i], A, B);
      if (!B.empty())
        ref_mean(B, out);
      else
        ref_interp(K, K.B, cxs[j], fxs[j], cys[i], fys[i], 2, out, true);
    }
  // F pass
  for (int i = 0; i < N.h; ++i)
    for (int j = 0; j < N.w; ++j) {
      if (N.l(j, i) != 0) continue;
      unsigned char* out = N.px(N.F, j, i);
      if (ref_interp(K, K.F, cxs[j], fxs[j], cys[i], fys[i], 1, out, false)) continue;
      ref_rings(K, K.F, cxs[j], cys[i], A, B);
      if (!A.empty()) {
        // The candidates are coarse colours, but alpha, B and the observed colour are those of the
        // fine pixel, so the choice fits this pixel and not its coarse parent.
        const unsigned char* p = ref_best(A, N.a(j, i), N.px(N.B, j, i), N.px(N.img, j, i));
        std::copy(p, p + 3, out);
      } else {
        ref_interp(K, K.F, cxs[j], fxs[j], cys[i], fys[i], 1, out, true);
      }
    }
  // Window passes, B then F.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < N.h; ++i)
      for (int j = 0; j < N.w; ++j) {
        if (N.l(j, i) != 0) continue;
        // Moves the window centre inwards so that the 5 x 5 window stays inside the level: with
        // N.w = 20, pixel 19 uses centre 17 and columns 15 to 19. The level must be at least 5
        // wide and high.
        const int cx = j <= 1 ? 2 : std::min(j, N.w - 3), cy = i <= 1 ? 2 : std::min(i, N.h - 3);
        std::vector<const unsigned char*> list;
        // The skipped position is the window centre, not the pixel being filled. For pixel (0, 0)
        // the centre is (2, 2), whose colour is left out even if it is pure.
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx)
            if ((dx || dy) && N.l(cx + dx, cy + dy) == (pass == 0 ? 1 : 2))
              list.push_back(N.px(N.img, cx + dx, cy + dy));
        // Without a pure pixel of the wanted layer in the window, the interpolated value stands.
        if (list.empty()) continue;
        if (pass == 0) {
          ref_mean(list, N.px(N.B, j, i));
        } else {
          // The first pass has finished the whole B plane by now, so the comparison uses the
          // improved B.
          const unsigned char* p = ref_best(list, N.a(j, i), N.px(N.B, j, i), N.px(N.img, j, i));
          std::copy(p, p + 3, N.px(N.F, j, i));
        }
      }
}

// Final pass at full size. It changes F alone, blending the estimate with the F solved from the
// compositing equation and with the observed colour. The weights depend on how wide the soft band
// is at the pixel and on its alpha.
void ref_refine(const Inputs& in, const Bytes& labels, RefLevel& L, unsigned char lo, unsigned char hi) {
  const int W = in.W, H = in.H;
  std::vector<unsigned int> d2(static_cast<size_t>(W) * H), d1(d2.size());
  kx::dist_field* df = kx::ipf_create_distance_field_2d(W, H, 100);
  kx::ipf_distance_transform_2d(df, labels.data(), W, H, W, 2, d2.data(), W, nullptr, 0);
  kx::ipf_distance_transform_2d(df, labels.data(), W, H, W, 1, d1.data(), W, nullptr, 0);
  kx::ipf_release_distance_field(df);
  const int n = std::max(1024, static_cast<int>(std::sqrt(static_cast<double>(W * W + H * H))));
  std::vector<int> hist(n, 0);
  int kmax = 0, count = 0;
  for (size_t p = 0; p < d2.size(); ++p) {
    if (in.alpha[p] < lo || in.alpha[p] > hi) continue;
    // The sum of the distances to the two layers measures the width of the mixed band at this
    // pixel. Widths that do not fit the histogram are left out of the median and of kmax.
    const unsigned k = (d1[p] + d2[p]) / 100u;
    if (static_cast<int>(k) < n) {
      kmax = std::max(kmax, static_cast<int>(k));
      ++count;
      ++hist[k];
    }
  }
  // Finds the median width as one past the bin in which half the count is used up. With 4 pixels
  // in bin 3 and 6 in bin 5, half is 5 and md ends at 6; kmax = 5 then limits t to 5.
  int half = count / 2, md = 0;
  if (half > 0)
    while (half > 0) half -= hist[md++];
  const int t = std::min(md, kmax);
  // The + 1 keeps u above t, so the division in the ramp below is by at least 1. With t = 4 and
  // kmax = 20, u is 11.
  const int u = std::min(5 * t / 2, kmax) + 1;
  float S[256];
  _calc_S_func(S, lo, hi, 1.0, 0.5);
  for (size_t p = 0; p < d2.size(); ++p) {
    if (labels[p] != 0) continue;
    const int k = static_cast<int>((d1[p] + d2[p]) / 100u);
    // Narrow bands trust the estimated F fully, wide ones not at all, with a straight ramp
    // between. For t = 4 and u = 11 a width of 7 gives 4/7.
    const float wo = k < t ? 1.0f : (k > u ? 0.0f : static_cast<float>(u - k) / static_cast<float>(u - t));
    const float wn = 1.0f - wo;
    const float al = static_cast<float>(in.alpha[p]) / 255.0f;
    const float sa = S[in.alpha[p]];
    for (int c = 0; c < 3; ++c) {
      const float I = in.img[3 * p + c], Bc = L.B[3 * p + c], Fc = L.F[3 * p + c];
      // Solves I = al * F + (1 - al) * B for F. With I = 100, B = 60 and alpha 51 this is (100 -
      // 48) / 0.2 = 260, which the limits below bring to 255.
      float fs = std::fma(-Bc, 1.0f - al, I) / al;
      if (fs < 0) fs = 0;
      if (fs > 255) fs = 255;
      const float r = std::fma(std::fma(wo, Fc, fs * wn), sa, I * (1.0f - sa));
      L.F[3 * p + c] = (r >= 1.0f && r < 256.0f) ? static_cast<unsigned char>(static_cast<unsigned int>(r)) : 0;
    }
  }
}

// Reference estimate; outB and outF packed W x H x 3.
void ref_estimate(const Inputs& in, unsigned char lo, unsigned char hi, Bytes& outB, Bytes& outF) {
  Bytes labels(in.alpha.size());
  // hi is tested first, which settles the case of lo above hi: with lo 200 and hi 100, alpha 150
  // becomes 2 and no value is left as mixed.
  for (size_t p = 0; p < labels.size(); ++p) labels[p] = in.alpha[p] > hi ? 2 : (in.alpha[p] < lo ? 1 : 0);
  int lw, lh;
  ref_start_level(labels, in.W, in.H, &lw, &lh);
  RefLevel K = ref_level(in, labels, lw, lh);
  std::vector<const unsigned char*> A, B;
  for (int y = 0; y < K.h; ++y)
    for (int x = 0; x < K.w; ++x) {
      if (K.l(x, y) != 0) continue;
      // The start level has no coarser one to draw on, so its mixed pixels are filled straight
      // from the image by ring search, B first because ref_best needs it.
      ref_rings(K, K.img, x, y, A, B);
      if (!B.empty()) ref_mean(B, K.px(K.B, x, y));
      if (!A.empty()) {
        const unsigned char* p = ref_best(A, K.a(x, y), K.px(K.B, x, y), K.px(K.img, x, y));
        std::copy(p, p + 3, K.px(K.F, x, y));
      }
    }
  while (K.w != in.W || K.h != in.H) {
    int nw = std::min(2 * K.w, in.W), nh = std::min(2 * K.h, in.H);
    // Goes straight to full size when a doubled side would come within about a fifth of it, which
    // avoids a tiny last step. For 240 x 180, 60 x 45 climbs to 120 x 90 since 150 < 240 and 112 <
    // 180; the next step is full size.
    if (!(5 * nw / 4 < in.W && 5 * nh / 4 < in.H)) {
      nw = in.W;
      nh = in.H;
    }
    RefLevel N = ref_level(in, labels, nw, nh);
    ref_climb(K, N);
    K = std::move(N);
  }
  ref_refine(in, labels, K, lo, hi);
  outB = K.B;
  outF = K.F;
}

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

// A random photograph with a soft-edged blob (or a band) in its matte, plus
// sprinkled random alpha values; low alpha values are common, so equal
// compositing errors (ties) occur often.
Inputs random_inputs(int W, int H, unsigned seed, int edge) {
  // The output of mt19937 is fixed by the C++ standard, so a seed gives the same raw numbers on
  // any platform and a failing case can be repeated from its printed seed.
  std::mt19937 rng(seed);
  Inputs in{W, H, Bytes(static_cast<size_t>(W) * H * 3), Bytes(static_cast<size_t>(W) * H)};
  for (auto& v : in.img) v = static_cast<unsigned char>(rng() % 256);
  const double cx = W * (0.3 + 0.4 * (rng() % 100) / 100.0), cy = H * (0.3 + 0.4 * (rng() % 100) / 100.0);
  const double r0 = std::min(W, H) * (0.2 + 0.2 * (rng() % 100) / 100.0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      // Alpha is 128 at radius r0 and changes by 255 over edge pixels. With edge 10 it is 255 five
      // pixels inside and 0 five pixels outside.
      double a = (r0 - d) / edge * 255.0 + 128.0;
      a = std::min(255.0, std::max(0.0, a));
      int v = static_cast<int>(a);
      const unsigned t = rng() % 100;
      // About 3 in 100 pixels get any value, which scatters pure pixels of both layers through the
      // matte. About as many draws turn a mixed pixel into alpha 1 to 4.
      if (t < 3) v = static_cast<int>(rng() % 256);
      else if (t < 6 && v > 0 && v < 255) v = 1 + static_cast<int>(rng() % 4);
      in.alpha[static_cast<size_t>(y) * W + x] = static_cast<unsigned char>(v);
    }
  return in;
}

// Runs the library on packed copies with padded strides; returns B and F packed.
void run_estimate(const Inputs& in, unsigned char lo, unsigned char hi, Bytes& outB, Bytes& outF) {
  // The four paddings differ, so using one buffer's stride for another would shift rows and show
  // up in the comparison.
  const int is = 3 * in.W + 7, as = in.W + 3, bs = 3 * in.W + 5, fs = 3 * in.W + 9;
  Bytes img(static_cast<size_t>(is) * in.H, 0xEE), alpha(static_cast<size_t>(as) * in.H, 0xEE);
  Bytes b(static_cast<size_t>(bs) * in.H, 0xAB), f(static_cast<size_t>(fs) * in.H, 0xCD);
  kx::ipf_memcpy_2d(in.img.data(), 3 * in.W, in.H, 3 * in.W, img.data(), is);
  kx::ipf_memcpy_2d(in.alpha.data(), in.W, in.H, in.W, alpha.data(), as);
  estimate_fb_color_x(img.data(), in.W, in.H, is, alpha.data(), as, b.data(), bs, f.data(), fs, lo, hi);
  // The padding of each output row stays untouched.
  for (int y = 0; y < in.H; ++y) {
    // The fatal ASSERT macros need a function returning void, which is why B and F come back
    // through parameters.
    for (int x = 3 * in.W; x < bs; ++x) ASSERT_EQ(b[static_cast<size_t>(y) * bs + x], 0xAB);
    for (int x = 3 * in.W; x < fs; ++x) ASSERT_EQ(f[static_cast<size_t>(y) * fs + x], 0xCD);
  }
  outB.resize(in.img.size());
  outF.resize(in.img.size());
  kx::ipf_memcpy_2d(b.data(), 3 * in.W, in.H, bs, outB.data(), 3 * in.W);
  kx::ipf_memcpy_2d(f.data(), 3 * in.W, in.H, fs, outF.data(), 3 * in.W);
}

// First differing pixel, as a message.
std::string first_difference(const Bytes& got, const Bytes& want, int W) {
  // Expects both buffers to have the same length; equal ones give an empty string.
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      const size_t p = i / 3;
      return "pixel (" + std::to_string(p % W) + ", " + std::to_string(p / W) + ") channel " +
             std::to_string(i % 3) + ": " + std::to_string(got[i]) + " vs " + std::to_string(want[i]);
    }
  return "";
}

// ---------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------

TEST(EstimateFB, MatchesPlainReferenceOnRandomMattes) {
  struct Case {
    int W, H, edge;
    unsigned char lo, hi;
  };
  // The sizes reach different paths: 3 x 2 and 1 x 9 start at full size and do not climb, while 17
  // x 17 is just above the halving limit. The ranges cover extremes too: 0 to 255 makes all pixels
  // mixed, lo 0 leaves no label 1, and 10 to 10 mixes a single alpha value.
  const Case cases[] = {
      {3, 2, 2, 1, 253},     {1, 9, 3, 1, 253},     {17, 17, 4, 1, 253},   {40, 30, 3, 1, 253},
      {64, 48, 6, 1, 253},   {101, 75, 8, 1, 253},  {90, 33, 20, 1, 253},  {130, 70, 5, 1, 253},
      {70, 90, 40, 30, 200}, {64, 64, 10, 0, 255},  {50, 40, 6, 0, 128},   {45, 61, 12, 10, 10},
      {200, 24, 30, 1, 253}, {33, 150, 9, 1, 253},
  };
  unsigned seed = 11;
  for (const Case& c : cases) {
    for (int trial = 0; trial < 2; ++trial) {
      // The seed advances with each trial, so no two runs share a picture.
      const Inputs in = random_inputs(c.W, c.H, ++seed, c.edge);
      Bytes gotB, gotF, wantB, wantF;
      run_estimate(in, c.lo, c.hi, gotB, gotF);
      ref_estimate(in, c.lo, c.hi, wantB, wantF);
      EXPECT_TRUE(gotB == wantB) << c.W << "x" << c.H << " seed " << seed << " B " << first_difference(gotB, wantB, c.W);
      EXPECT_TRUE(gotF == wantF) << c.W << "x" << c.H << " seed " << seed << " F " << first_difference(gotF, wantF, c.W);
    }
  }
}

TEST(EstimateFB, PurePixelsKeepTheImageColour) {
  struct Case {
    const char* name;
    unsigned char lo, hi;
    bool onlyPure;  // matte of 0 and 255 only
  };
  const Case cases[] = {{"soft matte", 1, 253, false},
                        {"matte of 0 and 255", 1, 253, true},
                        {"lo above hi", 200, 100, false},
                        {"narrow range", 120, 130, false}};
  for (const Case& c : cases) {
    Inputs in = random_inputs(120, 80, 5, 12);
    if (c.onlyPure)
      for (auto& a : in.alpha) a = a >= 128 ? 255 : 0;
    Bytes B, F;
    run_estimate(in, c.lo, c.hi, B, F);
    size_t mixed = 0;
    for (size_t p = 0; p < in.alpha.size(); ++p) {
      const bool pure = in.alpha[p] < c.lo || in.alpha[p] > c.hi;
      mixed += !pure;
      if (!pure) continue;
      for (int ch = 0; ch < 3; ++ch) {
        ASSERT_EQ(B[3 * p + ch], in.img[3 * p + ch]) << c.name << " pixel " << p;
        ASSERT_EQ(F[3 * p + ch], in.img[3 * p + ch]) << c.name << " pixel " << p;
      }
    }
    // Guards the two cases meant to have no mixed pixel at all, so that the loop has really
    // checked the whole image.
    if (c.onlyPure || c.lo > c.hi) EXPECT_EQ(mixed, 0u) << c.name;
  }
}

TEST(EstimateFB, NoPixelBelowLoKeepsBAsTheImage) {
  Inputs in = random_inputs(60, 50, 9, 10);
  // No alpha is left below lo = 5, so no pixel is labelled 1 and the searches for B come back
  // empty.
  for (auto& a : in.alpha) a = std::max<unsigned char>(a, 5);
  Bytes B, F, wantB, wantF;
  run_estimate(in, 5, 250, B, F);
  ref_estimate(in, 5, 250, wantB, wantF);
  EXPECT_TRUE(B == in.img);
  EXPECT_TRUE(F == wantF) << first_difference(F, wantF, in.W);
}

TEST(EstimateFB, NullOutputsAreSkipped) {
  const Inputs in = random_inputs(80, 60, 21, 10);
  const int W = in.W, H = in.H, s = 3 * W;
  Bytes B(in.img.size()), F(in.img.size());
  estimate_fb_color_x(in.img.data(), W, H, s, in.alpha.data(), W, B.data(), s, F.data(), s, 1, 253);

  Bytes onlyF(in.img.size(), 0), onlyB(in.img.size(), 0), swappedF(in.img.size(), 0), swappedB(in.img.size(), 0);
  estimate_fb_color_x(in.img.data(), W, H, s, in.alpha.data(), W, nullptr, 0, onlyF.data(), s, 1, 253);
  estimate_fb_color_x(in.img.data(), W, H, s, in.alpha.data(), W, onlyB.data(), s, nullptr, 0, 1, 253);
  // Choosing F depends on B, so B has to be worked out even when the caller does not want it; F
  // must not change with the outputs requested.
  EXPECT_TRUE(onlyF == F);
  EXPECT_TRUE(onlyB == B);
  // mat_estimate_fb_color takes its outputs in the order F, B.
  mat_estimate_fb_color(in.img.data(), W, H, s, in.alpha.data(), W, swappedF.data(), s, swappedB.data(), s, 1, 253);
  EXPECT_TRUE(swappedF == F);
  EXPECT_TRUE(swappedB == B);
  Bytes matF(in.img.size(), 0);
  mat_estimate_fb_color(in.img.data(), W, H, s, in.alpha.data(), W, matF.data(), s, nullptr, 0, 1, 253);
  EXPECT_TRUE(matF == F);
  // Both null: computed, nothing written, no fault.
  estimate_fb_color_x(in.img.data(), W, H, s, in.alpha.data(), W, nullptr, 0, nullptr, 0, 1, 253);
}

TEST(EstimateFB, MissingInputsOrEmptySizeWriteNothing) {
  const Inputs in = random_inputs(20, 10, 4, 4);
  struct Case {
    const char* name;
    bool image, alpha;
    int W, H;
  };
  const Case cases[] = {{"null image", false, true, 20, 10}, {"null alpha", true, false, 20, 10},
                        {"width 0", true, true, 0, 10},      {"height 0", true, true, 20, 0},
                        {"negative width", true, true, -20, 10}, {"negative height", true, true, 20, -10}};
  for (const Case& c : cases) {
    // The two fill values differ from each other, so a write to either buffer is noticed.
    Bytes B(in.img.size(), 0x5A), F(in.img.size(), 0xA5);
    estimate_fb_color_x(c.image ? in.img.data() : nullptr, c.W, c.H, 60, c.alpha ? in.alpha.data() : nullptr, 20,
                        B.data(), 60, F.data(), 60, 1, 253);
    EXPECT_TRUE(std::all_of(B.begin(), B.end(), [](unsigned char v) { return v == 0x5A; })) << c.name;
    EXPECT_TRUE(std::all_of(F.begin(), F.end(), [](unsigned char v) { return v == 0xA5; })) << c.name;
  }
}

TEST(EstimateFB, NegativeStridesReadAndWriteBottomUp) {
  const Inputs in = random_inputs(70, 50, 31, 8);
  const int W = in.W, H = in.H, s = 3 * W;
  Bytes B, F;
  run_estimate(in, 1, 253, B, F);
  // Bottom-up copies: the pointers address the last row, strides are negative.
  Bytes img(in.img.size()), alpha(in.alpha.size()), b(in.img.size()), f(in.img.size());
  for (int y = 0; y < H; ++y) {
    std::copy_n(&in.img[static_cast<size_t>(y) * s], s, &img[static_cast<size_t>(H - 1 - y) * s]);
    std::copy_n(&in.alpha[static_cast<size_t>(y) * W], W, &alpha[static_cast<size_t>(H - 1 - y) * W]);
  }
  // Offset of the last stored row, which holds image row 0. From there a stride of -s leads to
  // image row y at last3 - y * s.
  const size_t last3 = static_cast<size_t>(H - 1) * s, last1 = static_cast<size_t>(H - 1) * W;
  estimate_fb_color_x(img.data() + last3, W, H, -s, alpha.data() + last1, -W, b.data() + last3, -s,
                      f.data() + last3, -s, 1, 253);
  for (int y = 0; y < H; ++y) {
    ASSERT_TRUE(std::equal(&B[static_cast<size_t>(y) * s], &B[static_cast<size_t>(y) * s] + s,
                           &b[static_cast<size_t>(H - 1 - y) * s]))
        << "row " << y;
    ASSERT_TRUE(std::equal(&F[static_cast<size_t>(y) * s], &F[static_cast<size_t>(y) * s] + s,
                           &f[static_cast<size_t>(H - 1 - y) * s]))
        << "row " << y;
  }
}

// The start level is the full 16 x 16 image; the mixed pixel P = (5, 5) has
// alpha 1, so every candidate darker than B gives the same compositing error
// and the first one found wins. Every other pixel is mixed at alpha 128 and
// lies far from both layers, so the median band width exceeds P's and the
// final pass keeps P's F (at alpha lo the S weight is 1).
TEST(EstimateFB, TiesGoToTheFirstCandidateFound) {
  struct Case {
    const char* name;
    int x1, y1, x2, y2;  // positions of the two label-2 candidates, in ring order
  };
  const Case cases[] = {
      {"top side before right side", 5, 4, 6, 5},
      {"right side before bottom side", 6, 5, 5, 6},
      {"bottom side before left side", 6, 6, 4, 6},
      {"inner ring before outer ring", 4, 6, 5, 3},
      {"left to right along the top", 4, 4, 5, 4},
  };
  for (const Case& c : cases) {
    // The second run exchanges the two colours, so the winner must follow the position and not the
    // colour.
    for (int swap = 0; swap < 2; ++swap) {
      const int W = 16, H = 16;
      Inputs in{W, H, Bytes(W * H * 3, 90), Bytes(W * H, 128)};
      for (int y = 0; y < H; ++y) {
        in.alpha[y * W + 15] = 0;  // label-1 column, colour 100
        for (int ch = 0; ch < 3; ++ch) in.img[3 * (y * W + 15) + ch] = 100;
      }
      // Both colours tie at P: with B = 100 and alpha 1, (25400 + 10) / 255 and (25400 + 50) / 255
      // are both 99, an error of 9 per channel against the observed 90.
      const unsigned char colour1 = swap ? 50 : 10, colour2 = swap ? 10 : 50;
      in.alpha[c.y1 * W + c.x1] = 255;
      in.alpha[c.y2 * W + c.x2] = 255;
      for (int ch = 0; ch < 3; ++ch) {
        in.img[3 * (c.y1 * W + c.x1) + ch] = colour1;
        in.img[3 * (c.y2 * W + c.x2) + ch] = colour2;
      }
      in.alpha[5 * W + 5] = 1;
      Bytes B, F, wantB, wantF;
      run_estimate(in, 1, 253, B, F);
      // States the winner outright, so an ordering mistake shared by the library and the reference
      // would still fail.
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(F[3 * (5 * W + 5) + ch], colour1) << c.name << " swap " << swap;
      ref_estimate(in, 1, 253, wantB, wantF);
      EXPECT_TRUE(F == wantF) << c.name << " " << first_difference(F, wantF, W);
    }
  }
}

// A layer present at full size only in the one pixel (50, 37), which both the
// 50 x 37 level and the 100 x 74 step-back level miss: the climb from
// 100 x 74 then meets mixed pixels in a slit (column 50) of a block of the
// other layer, whose four coarse corners are all excluded and whose ring
// search finds no sample, and falls back to blending the top pair of corners.
TEST(EstimateFB, CoarseLevelWithoutOneLayer) {
  for (int rare = 1; rare <= 2; ++rare) {
    const int W = 101, H = 75;
    Inputs in = random_inputs(W, H, 40 + rare, 10);
    const unsigned char rareAlpha = rare == 2 ? 255 : 0, blockAlpha = rare == 2 ? 0 : 255;
    // Only the random colours are kept; the matte is rebuilt by hand.
    for (auto& a : in.alpha) a = 128;
    for (int y = 0; y <= 20; ++y)
      for (int x = 0; x <= 60; ++x) in.alpha[y * W + x] = blockAlpha;
    in.alpha[37 * W + 50] = rareAlpha;
    // In the 100-wide level, columns 49 and 50 sample source columns 49 and 51, so the slit itself
    // is missed. Fine column 50 maps to about 49.5 and thus has block pixels as its left and right
    // corners.
    for (int y = 10; y <= 20; ++y) in.alpha[y * W + 50] = 128;  // a slit open to the mixed area
    Bytes B, F, wantB, wantF;
    run_estimate(in, 1, 253, B, F);
    ref_estimate(in, 1, 253, wantB, wantF);
    EXPECT_TRUE(B == wantB) << "rare label " << rare << " B " << first_difference(B, wantB, W);
    EXPECT_TRUE(F == wantF) << "rare label " << rare << " F " << first_difference(F, wantF, W);
  }
}

TEST(LevelData, FullSizeCopyAndNearestNeighbourLevels) {
  const Inputs in = random_inputs(37, 23, 8, 5);
  Bytes labels(in.alpha.size());
  // The labels are unrelated to alpha, so a level that derived them from alpha instead of sampling
  // them would fail.
  for (size_t p = 0; p < labels.size(); ++p) labels[p] = static_cast<unsigned char>(p % 3);
  // Padded source rows.
  const int is = 3 * in.W + 4, as = in.W + 2, ls = in.W + 1;
  Bytes img(static_cast<size_t>(is) * in.H), alpha(static_cast<size_t>(as) * in.H), lab(static_cast<size_t>(ls) * in.H);
  kx::ipf_memcpy_2d(in.img.data(), 3 * in.W, in.H, 3 * in.W, img.data(), is);
  kx::ipf_memcpy_2d(in.alpha.data(), in.W, in.H, in.W, alpha.data(), as);
  kx::ipf_memcpy_2d(labels.data(), in.W, in.H, in.W, lab.data(), ls);
  // Full size, halves, one less than full, a single pixel, and one side full with the other
  // reduced, where the full side must still map one to one.
  const std::pair<int, int> sizes[] = {{37, 23}, {18, 11}, {9, 5}, {36, 22}, {1, 1}, {37, 11}};
  for (const auto& sz : sizes) {
    _LevelData L{};
    L.InitLevel(img.data(), in.W, in.H, is, alpha.data(), as, lab.data(), ls, sz.first, sz.second);
    const RefLevel R = ref_level(in, labels, sz.first, sz.second);
    EXPECT_EQ(L.w, sz.first);
    EXPECT_EQ(L.h, sz.second);
    EXPECT_EQ(L.img_step, 3 * sz.first);
    EXPECT_EQ(L.alpha_step, sz.first);
    EXPECT_EQ(L.label_step, sz.first);
    EXPECT_EQ(L.B_step, 3 * sz.first);
    EXPECT_EQ(L.F_step, 3 * sz.first);
    const size_t n = static_cast<size_t>(sz.first) * sz.second;
    EXPECT_TRUE(Bytes(L.img, L.img + 3 * n) == R.img) << sz.first << "x" << sz.second;
    EXPECT_TRUE(Bytes(L.alpha, L.alpha + n) == R.alpha) << sz.first << "x" << sz.second;
    EXPECT_TRUE(Bytes(L.labels, L.labels + n) == R.lab) << sz.first << "x" << sz.second;
    EXPECT_TRUE(Bytes(L.B, L.B + 3 * n) == R.img);
    EXPECT_TRUE(Bytes(L.F, L.F + 3 * n) == R.img);
  }
  _LevelData empty{};  // a zeroed record releases nothing
  EXPECT_EQ(empty.img, nullptr);
  // A negative level size is an allocation failure, whatever the other side.
  for (const auto& sz : {std::make_pair(-1, 5), std::make_pair(5, -1), std::make_pair(-2, -3)}) {
    _LevelData L{};
    EXPECT_THROW(L.InitLevel(img.data(), in.W, in.H, is, alpha.data(), as, lab.data(), ls, sz.first, sz.second),
                 std::bad_alloc);
  }
}

// A photograph composed from smooth F and B through a soft-edged disc. The
// final pass deliberately pulls F towards the observed colour I as alpha
// rises (weight 1 - S[a]), so the output should match S[a] F + (1 - S[a]) I
// for the true F; it must also lie much closer to the true F than I does, and
// B must come close to the true B.
TEST(EstimateFB, RecoversTheLayersOfAComposedPhotograph) {
  const int W = 240, H = 180;
  Inputs in{W, H, Bytes(W * H * 3), Bytes(W * H)};
  std::vector<double> trueF(W * H * 3), trueB(W * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Both layers stay within 0 to 255 over the whole picture, so blending needs no clamping and
      // the composed image differs from the exact blend by rounding only.
      const double f[3] = {40 + x * 0.5, 220 - y * 0.6, 90 + (x + y) * 0.15};
      const double b[3] = {230 - x * 0.3, 40 + y * 0.5, 20 + x * 0.4};
      const double d = std::hypot(x - 120.0, y - 90.0);
      // Alpha is 0.5 at radius 60, reaches 1 at 54 and falls to 0 at 66.
      const double a = std::min(1.0, std::max(0.0, (60.0 - d) / 12.0 + 0.5));
      const size_t p = static_cast<size_t>(y) * W + x;
      in.alpha[p] = static_cast<unsigned char>(std::lround(a * 255));
      for (int c = 0; c < 3; ++c) {
        trueF[3 * p + c] = f[c];
        trueB[3 * p + c] = b[c];
        in.img[3 * p + c] = static_cast<unsigned char>(std::lround(a * f[c] + (1 - a) * b[c]));
      }
    }
  Bytes F(in.img.size()), B(in.img.size());
  mat_estimate_fb_color(in.img.data(), W, H, 3 * W, in.alpha.data(), W, F.data(), 3 * W, B.data(), 3 * W, 1, 253);
  float S[256];
  _calc_S_func(S, 1, 253, 1.0, 0.5);
  double errF = 0, errTarget = 0, errObserved = 0, errB = 0;
  int mixed = 0;
  for (size_t p = 0; p < in.alpha.size(); ++p) {
    const int a = in.alpha[p];
    if (a < 1 || a > 253) continue;
    ++mixed;
    for (int c = 0; c < 3; ++c) {
      const double I = in.img[3 * p + c], f = trueF[3 * p + c];
      errF += std::abs(F[3 * p + c] - f);
      errTarget += std::abs(F[3 * p + c] - (S[a] * f + (1 - S[a]) * I));
      errObserved += std::abs(I - f);
      errB += std::abs(B[3 * p + c] - trueB[3 * p + c]);
    }
  }
  // The ring between radii 54 and 66 has an area of about 4500 pixels, a few of which round to
  // pure alpha. The check also keeps the averages below from resting on too few pixels or dividing
  // by zero.
  ASSERT_GT(mixed, 4000);
  const double n = 3.0 * mixed;
  EXPECT_LT(errTarget / n, 3.5);
  // A relative bound: copying the observed colour into F would give a ratio of 1 and fail.
  EXPECT_LT(errF, 0.5 * errObserved) << "F off by " << errF / n << ", I off by " << errObserved / n;
  EXPECT_LT(errB / n, 4.0);
}

}  // namespace
