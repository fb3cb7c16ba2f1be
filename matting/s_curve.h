// Coefficients of the library's S-shaped curve: a logistic of width s,
// rescaled to run from 0 at x = 0 to 1 at x = 1 and to pass through the
// middle value ((1 - q) m + q) / (1 + q) at x = 0.5. Internal, not exported.
#pragma once

#include <cmath>

namespace softedge_matting {

// v(x) = A + Bk / (exp((f * s - x) / s) + 1), with q = exp(-0.5 / s).
struct s_curve_coeffs {
  double A, Bk, f;
};

inline s_curve_coeffs fit_s_curve(double s, double m) {
  const double q = std::exp(-0.5 / s);
  const double mc = std::fma(1.0 - q, m, q) / (1.0 + q);
  const double e = ((q - 1.0) / std::fma(-(1.0 + q), mc, q) - 1.0) / q;
  const double qq = q * q;
  const double A = std::fma(qq, e, 1.0) / (qq - 1.0) / e;
  return {A, -(A * (e + 1.0)), std::log(e)};
}

}  // namespace softedge_matting
