// Floating-point to integer conversions as the library defines them: the
// value is truncated toward zero and saturated at the limits of a 32-bit
// integer, and NaN gives 0. Stores into 8 or 16 bits without a clamp keep the
// low bits of that result. Internal, not exported.
#pragma once

#include <cstdint>

namespace softedge_numeric {

// To signed 32 bits.
inline std::int32_t to_int_sat(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// To unsigned 32 bits: negative values give 0.
inline std::uint32_t to_uint_sat(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

}  // namespace softedge_numeric
