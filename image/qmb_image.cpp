// The image container kx::QMBImage: an image header that either owns its
// pixel block (flags bit 0) or views somebody else's buffer. Every change
// that leaves the owning state releases the owned block exactly once.
#include <utility>

#include "image/row_step.h"
#include "softedge/kx_image.h"

namespace kx {

namespace {

constexpr int kOwnsData = 1;
constexpr int kLockBits = 0xff00;

}  // namespace

QMBImage::QMBImage(int width_, int height_, int type_, int align)
    : data(nullptr), width(0), height(0), step(0), type(0x111), flags(0) {
  Reset(width_, height_, type_, align);
}

QMBImage::QMBImage(const QMBImage& src)
    : data(nullptr), width(0), height(0), step(0), type(0x111), flags(0) {
  Reset(src.width, src.height, src.type, 4);
  // Plain strided copy of the pixel rows; one block when both layouts are
  // contiguous. An empty source leaves the zero-byte block as it is.
  if (src.data)
    ipf_memcpy_2d(src.data, src.width * kx_type_pixel_bytes(src.type), src.height, src.step, data, step);
}

QMBImage::~QMBImage() {
  if ((flags & kOwnsData) && data) zoFree(data);
}

QMBImage& QMBImage::operator=(const QMBImage& src) {
  if (&src == this) return *this;
  // Copy first, then swap: a failed copy leaves the target untouched, and the
  // temporary takes the old block (if owned) away with it.
  QMBImage tmp(src);
  Swap(tmp);
  return *this;
}

void QMBImage::Swap(QMBImage& other) {
  std::swap(data, other.data);
  std::swap(width, other.width);
  std::swap(height, other.height);
  std::swap(step, other.step);
  std::swap(type, other.type);
  std::swap(flags, other.flags);
}

void QMBImage::Reset(int width_, int height_, int type_, int align) {
  StepReset(width_, height_, type_, aligned_row_step(width_, type_, align));
}

void QMBImage::StepReset(int width_, int height_, int type_, int step_) {
  // Allocate before anything changes, so that a failure keeps the old image.
  void* block = zoAllocImageData(step_, height_);
  if ((flags & kOwnsData) && data) zoFree(data);
  data = block;
  width = width_;
  height = height_;
  step = step_;
  type = type_;
  flags = kOwnsData;
}

void QMBImage::ResetIf(int width_, int height_, int type_) {
  if (width_ == width && height_ == height && type_ == type) return;
  Reset(width_, height_, type_, 4);
}

void QMBImage::Clear() {
  if ((flags & kOwnsData) && data) zoFree(data);
  data = nullptr;
  width = 0;
  height = 0;
  step = 0;
  flags = 0;
}

void QMBImage::Attach(void* data_, int width_, int height_, int type_, int step_) {
  if ((flags & kOwnsData) && data) zoFree(data);
  data = data_;
  width = width_;
  height = height_;
  step = step_;
  type = type_;
  flags = 0;
}

void QMBImage::AttachROI(const QMBImage& src, const RectT<int>& roi) {
  if (&src == this) return;
  // Clip the rectangle to the source; 64-bit ends so that large rectangles
  // cannot wrap around.
  if (roi.y >= src.height || roi.x >= src.width) {
    Clear();
    return;
  }
  const long long y0 = roi.y > 0 ? roi.y : 0;
  long long y1 = static_cast<long long>(roi.y) + roi.height;
  const long long x0 = roi.x > 0 ? roi.x : 0;
  long long x1 = static_cast<long long>(roi.x) + roi.width;
  if (y1 <= y0 || x1 <= x0) {
    Clear();
    return;
  }
  if (y1 > src.height) y1 = src.height;
  if (x1 > src.width) x1 = src.width;
  if (x1 - x0 < 1 || y1 - y0 < 1) {
    Clear();
    return;
  }
  unsigned char* first = static_cast<unsigned char*>(src.data) + y0 * src.step + x0 * kx_type_pixel_bytes(src.type);
  Attach(first, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0), src.type, src.step);
}

void QMBImage::Reshape(int type_, int width_) {
  const long long np = kx_type_pixel_bytes(type_);
  // A type without pixel bytes cannot hold any pixel; the image stays as it is.
  // So does a shape whose width or step an int cannot hold.
  if (np < 1) return;
  const long long row = static_cast<long long>(width) * kx_type_pixel_bytes(type);
  if (width_ < 1) {
    if (row / np > INT_MAX || row / np < INT_MIN) return;
    width = static_cast<int>(row / np);
    type = type_;
    return;
  }
  const long long new_row = width_ * np;
  if (new_row == row) {
    width = width_;
    type = type_;
    return;
  }
  const long long total = static_cast<long long>(height) * row;
  if (new_row <= INT_MAX && total % new_row == 0 && step == row) {
    type = type_;
    width = width_;
    height = static_cast<int>(total / new_row);
    step = static_cast<int>(new_row);
  }
}

bool QMBImage::IsExternData() const { return (flags & kOwnsData) == 0; }

void QMBImage::Lock(int mask) { flags |= mask & kLockBits; }

void QMBImage::Unlock(int mask) { flags &= ~(mask & kLockBits); }

}  // namespace kx
