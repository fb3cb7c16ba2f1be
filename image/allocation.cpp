// Raw allocation of image memory: every pixel block of the library comes from
// kx_alloc (array allocation) and goes back through kx_free. The image-data
// helpers form the block size of a row layout and refuse sizes of 2^31 or more.
#include <new>

#include "image/row_step.h"
#include "softedge/kx_image.h"

namespace kx {

void* kx_alloc(unsigned long size) {
  // Array allocation of 0 bytes still yields a distinct, non-null block.
  return new unsigned char[size];
}

void kx_free(void* p) { delete[] static_cast<unsigned char*>(p); }

void* zoAlloc(unsigned int size) { return kx_alloc(static_cast<unsigned long>(size)); }

void* zoAllocImageData(int step, int rows) {
  // An image block holds step x rows bytes as a signed 32-bit count. A product
  // that is negative or does not fit would hand out a block smaller than the
  // rows it is meant to hold, so it fails like an allocation does.
  const long long bytes = static_cast<long long>(step) * rows;
  if (bytes < 0 || bytes > INT_MAX) throw std::bad_alloc();
  return zoAlloc(static_cast<unsigned int>(bytes));
}

void* zoAllocImageData(int width, int height, int type, int align) {
  return zoAllocImageData(aligned_row_step(width, type, align), height);
}

void zoFree(void* p) { kx_free(p); }

}  // namespace kx
