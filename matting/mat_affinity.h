// The window affinity of the closed-form matting system: what one 3 x 3
// window of a colour image contributes to the affinities of its 36 pixel
// pairs, and the 13-slot record layout that collects them. Shared by the
// region system (mat_update) and the whole-image system (mat_init), with the
// pin weight and the double-to-int conversion that both solves use.
#pragma once

#include <climits>
#include <cstddef>

#include "image/numeric_conversions.h"

namespace softedge_matting {

// Doubles per pixel in an affinity record. Slot 0 sums the affinities to the
// pixels that precede the pixel in shared windows (whole-image system only);
// slot 5 * dy + dx (1 to 12) holds the affinity to the forward neighbour dy
// rows down and dx columns across.
constexpr int kRecordSlots = 13;

// Forward neighbour offsets of slots 1 to 12 (index 0 unused).
constexpr int kSlotDy[kRecordSlots] = {0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
constexpr int kSlotDx[kRecordSlots] = {0, 1, 2, -2, -1, 0, 1, 2, -2, -1, 0, 1, 2};

// The 36 pairs (a, b) of window pixels, a before b in raster order (a = 0..7,
// b = a + 1..8), with the record slot of b seen from a.
constexpr int kWindowPairs = 36;
struct WindowPair {
  unsigned char a, b, slot;
};
constexpr WindowPair make_pair_entry(int index) {
  int a = 0, b = 1;
  for (int i = 0; i < index; ++i) {
    if (++b == 9) b = ++a + 1;
  }
  return WindowPair{static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                    static_cast<unsigned char>(5 * (b / 3 - a / 3) + (b % 3 - a % 3))};
}
struct WindowPairTable {
  WindowPair p[kWindowPairs];
  constexpr WindowPairTable() : p{} {
    for (int i = 0; i < kWindowPairs; ++i) p[i] = make_pair_entry(i);
  }
};
constexpr WindowPairTable kPairs{};

// A channel byte as the colour value the affinities use (single precision).
inline float affinity_color(unsigned char v) { return static_cast<float>(v) * 0.003921569f; }

// Converts the rw x rh block at (x0, y0) of a three-channel 8-bit image to
// packed affinity colours (3 * rw floats a row).
inline void affinity_colors(const unsigned char* img, int step, int x0, int y0, int rw, int rh, float* dst) {
  for (int y = 0; y < rh; ++y) {
    const unsigned char* s = img + static_cast<std::ptrdiff_t>(y0 + y) * step + 3 * x0;
    float* d = dst + static_cast<std::size_t>(y) * rw * 3;
    for (int i = 0; i < rw * 3; ++i) d[i] = affinity_color(s[i]);
  }
}

// Affinities of the 36 pairs of one 3 x 3 window, in the order of kPairs:
// w = (1 + (c_a - mu)^T S^-1 (c_b - mu)) / 9 with mu the window mean and S
// its covariance regularised by 1e-4 (single-precision constant) on the
// diagonal. rows[r] points at the window's first pixel in row r, three float
// channels a pixel. Products of two colour values are single precision;
// sums, means, covariances and the cofactor inverse are double precision.
inline void window_affinities(const float* const rows[3], double w[kWindowPairs]) {
  const float* px[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) px[3 * r + c] = rows[r] + 3 * c;

  double mu[3];
  for (int k = 0; k < 3; ++k) {
    double s = 0.0;
    for (int p = 0; p < 9; ++p) s += static_cast<double>(px[p][k]);
    mu[k] = s / 9.0;
  }
  // Covariance pairs (0,0) (0,1) (0,2) (1,1) (1,2) (2,2).
  static constexpr int kK[6] = {0, 0, 0, 1, 1, 2};
  static constexpr int kL[6] = {0, 1, 2, 1, 2, 2};
  double cov[6];
  for (int q = 0; q < 6; ++q) {
    const int k = kK[q], l = kL[q];
    double s = 0.0;
    for (int p = 0; p < 9; ++p) s += static_cast<double>(px[p][k] * px[p][l]);
    cov[q] = s / 9.0 - mu[k] * mu[l];
  }
  const double eps = static_cast<double>(1e-4f);
  const double a = cov[0] + eps, b = cov[1], c = cov[2];
  const double d = cov[3] + eps, e = cov[4];
  const double f = cov[5] + eps;

  // Inverse by cofactors (S is symmetric, so is its inverse).
  const double c00 = d * f - e * e;
  const double c01 = c * e - b * f;
  const double c02 = b * e - c * d;
  const double c11 = a * f - c * c;
  const double c12 = b * c - a * e;
  const double c22 = a * d - b * b;
  const double det = a * c00 + b * c01 + c * c02;
  const double i00 = c00 / det, i01 = c01 / det, i02 = c02 / det;
  const double i11 = c11 / det, i12 = c12 / det, i22 = c22 / det;

  // g_p = S^-1 (c_p - mu), so that the pair term is g_a . (c_b - mu).
  double dv[9][3], g[9][3];
  for (int p = 0; p < 9; ++p) {
    for (int k = 0; k < 3; ++k) dv[p][k] = static_cast<double>(px[p][k]) - mu[k];
    g[p][0] = i00 * dv[p][0] + i01 * dv[p][1] + i02 * dv[p][2];
    g[p][1] = i01 * dv[p][0] + i11 * dv[p][1] + i12 * dv[p][2];
    g[p][2] = i02 * dv[p][0] + i12 * dv[p][1] + i22 * dv[p][2];
  }
  for (int i = 0; i < kWindowPairs; ++i) {
    const int pa = kPairs.p[i].a, pb = kPairs.p[i].b;
    const double t = g[pa][0] * dv[pb][0] + g[pa][1] * dv[pb][1] + g[pa][2] * dv[pb][2];
    w[i] = (1.0 + t) / 9.0;
  }
}

// Adds the 36 pair affinities of one window to the records of its nine
// pixels: w(a, b) to the forward slot of a's record and, for the
// whole-image system (kSlot0), also to slot 0 of b's record.
template <bool kSlot0>
inline void add_window_affinities(double* const rec[9], const double w[kWindowPairs]) {
  for (int i = 0; i < kWindowPairs; ++i) {
    rec[kPairs.p[i].a][kPairs.p[i].slot] += w[i];
    if (kSlot0) rec[kPairs.p[i].b][0] += w[i];
  }
}

// Diagonal weight that pins a row of a matting solve to a known value.
constexpr double kPinWeight = 1000.0;

}  // namespace softedge_matting
