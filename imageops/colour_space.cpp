// Single-pixel conversions between BGR bytes and 8-bit Lab and YUV, all in
// double precision with fixed constants, for hosts that convert images pixel
// by pixel.
#include <cmath>
#include <cstdint>

#include "image/numeric_conversions.h"
#include "softedge/kx_colour_space.h"

namespace kx {

namespace {

constexpr double kThird = 0.3333333333333333;
constexpr double kInv24 = 0.4166666666666667;  // 1 / 2.4
constexpr double k16of116 = 0.13793103448275862;

// Truncation to an unsigned 32-bit int (negative values and NaN give 0,
// saturating at the top), keeping the low 8 bits.
inline unsigned char store_trunc(double v) { return static_cast<unsigned char>(softedge_numeric::to_uint_sat(v)); }

// sRGB value in [0, 1] to linear light.
inline double srgb_to_linear(double v) { return v > 0.03928 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92; }

// Linear light to an sRGB byte, clamped.
inline unsigned char linear_to_srgb_byte(double v) {
  v = v > 0.00304 ? 1.055 * std::pow(v, kInv24) - 0.055 : v * 12.92;
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 255;
  return static_cast<unsigned char>(static_cast<int>(v * 255.999));
}

// The CIE cube-root term of a normalised tristimulus value.
inline double cie_f(double v) { return v > 0.008856 ? std::pow(v, kThird) : std::fma(v, 7.78, k16of116); }

}  // namespace

void ipf_bgr2lab(const unsigned char* src, unsigned char* dst) {
  if (!src || !dst) return;
  const double b = srgb_to_linear(src[0] / 255.0);
  const double g = srgb_to_linear(src[1] / 255.0);
  const double r = srgb_to_linear(src[2] / 255.0);

  const double X = std::fma(b, 0.178, std::fma(r, 0.431, g * 0.342)) / 0.951;
  const double Y = std::fma(b, 0.071, std::fma(r, 0.222, g * 0.707));
  const double Z = std::fma(b, 0.939, std::fma(r, 0.02, g * 0.13)) / 1.089;

  const double fY = cie_f(Y);
  const double L = Y > 0.008856 ? std::fma(fY, 116.0, -16.0) : Y * 903.3;
  const double fX = cie_f(X);
  const double fZ = cie_f(Z);

  dst[0] = store_trunc(L * 2.5599);
  dst[1] = store_trunc(std::fma(fX - fY, 635.0, 128.0));
  dst[2] = store_trunc(std::fma(fY - fZ, 254.0, 128.0));
}

void ipf_lab2bgr(const unsigned char* src, unsigned char* dst) {
  if (!src || !dst) return;
  const double L = src[0] / 2.55;
  const double a = (src[1] - 128.0) / 1.27;
  const double b = (src[2] - 128.0) / 1.27;

  const double fy = (L + 16.0) / 116.0;
  double Y = (fy * fy) * fy;
  double fx, fz;
  if (Y > 0.008856) {
    fx = a / 500.0 + fy;
    fz = fy - b / 200.0;
  } else {
    // Dark colours: Y from the linear segment of L*, fx and fz around its cube root.
    Y = L / 903.3;
    const double c = std::pow(Y, kThird);
    fx = (a / 500.0) / 7.787 + c;
    fz = c - (b / 200.0) / 7.787;
  }
  const double X = ((fx * 0.951) * fx) * fx;
  const double Z = ((fz * 1.089) * fz) * fz;

  const double lr = std::fma(-Z, 0.476, std::fma(X, 3.063, -(Y * 1.393)));
  const double lg = std::fma(Z, 0.042, std::fma(X, -0.969, Y * 1.876));
  const double lb = std::fma(Z, 1.069, std::fma(X, 0.068, -(Y * 0.229)));

  const unsigned char R = linear_to_srgb_byte(lr);
  const unsigned char G = linear_to_srgb_byte(lg);
  const unsigned char B = linear_to_srgb_byte(lb);
  dst[0] = B;
  dst[1] = G;
  dst[2] = R;
}

void ipf_bgr2yuv(const unsigned char* src, unsigned char* dst) {
  if (!src || !dst) return;
  const double B = src[0], G = src[1], R = src[2];
  const double Y = std::fma(B, 0.114, std::fma(R, 0.299, G * 0.587));
  dst[0] = store_trunc(Y + 0.5);
  dst[1] = store_trunc(std::fma(B - Y, 0.564, 128.5));
  dst[2] = store_trunc(std::fma(R - Y, 0.713, 128.5));
}

void ipf_yuv2bgr(const unsigned char* src, unsigned char* dst) {
  if (!src || !dst) return;
  const double Y = src[0];
  const double u = static_cast<double>(src[1] - 128);
  const double v = static_cast<double>(src[2] - 128);
  const unsigned char R = store_trunc(std::fma(v, 1.4025, Y) + 0.5);
  const unsigned char G = store_trunc(std::fma(-v, 0.7144, std::fma(-u, 0.3443, Y)) + 0.5);
  const unsigned char B = store_trunc(std::fma(u, 1.773, Y) + 0.5);
  dst[0] = B;
  dst[1] = G;
  dst[2] = R;
}

}  // namespace kx
