// Row layout of allocating images, shared by the container and the raw
// allocation functions: the row byte count rounded up to an alignment. Kept
// private to the library (nothing here is exported).
#pragma once

#include <climits>
#include <new>

#include "softedge/kx_image.h"

namespace kx {
namespace {

// Step of a row of `width` pixels of `type`, rounded up to a multiple of
// `align`. An alignment below 1 counts as 1. The arithmetic runs in 64 bits;
// a step that an int cannot hold is an allocation failure, thrown before the
// caller changes anything.
inline int aligned_row_step(int width, int type, int align) {
  const long long a = align < 1 ? 1 : align;
  const long long row = static_cast<long long>(width) * kx_type_pixel_bytes(type);
  const long long step = row % a == 0 ? row : (row / a + 1) * a;
  if (step > INT_MAX || step < INT_MIN) throw std::bad_alloc();
  return static_cast<int>(step);
}

}  // namespace
}  // namespace kx
