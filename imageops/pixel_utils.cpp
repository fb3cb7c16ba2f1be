// Byte and pixel utilities of the zou family over raw interleaved buffers:
// copy, fill, border frames, pixel fills, flips, tiling and channel swap and
// copy. Pixel sizes 1 to 4 (and swap elements of 1, 2, 4, 8 bytes) go through
// fixed-size kernels chosen from the dispatch tables below.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imageops/kernel_dispatch.h"
#include "softedge/kx_image.h"
#include "softedge/kx_pixel_ops.h"

namespace kx {

namespace {

using byte = unsigned char;

inline int clamp_to(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Stores the first n bytes of `value` at the start of every pixel of a
// width x height area (pixels pixelBytes apart). N > 0 fixes the size at
// compile time (the fixed-size kernels); N = 0 takes the run-time n.
template <int N>
void store_pixels(void* dst, int width, int height, int step, int pixelBytes, const void* value, int n) {
  const int bytes = N > 0 ? N : n;
  for (int r = 0; r < height; ++r) {
    byte* d = kernel_row(dst, r, step);
    for (int x = 0; x < width; ++x, d += pixelBytes) std::memcpy(d, value, N > 0 ? N : bytes);
  }
}

// Copies the first n bytes of every pixel; N as for store_pixels.
template <int N>
void copy_pixels(const void* src, int width, int height, int srcStep, int srcPixelBytes, void* dst, int dstStep,
                 int dstPixelBytes, int n) {
  const int bytes = N > 0 ? N : n;
  for (int r = 0; r < height; ++r) {
    const byte* s = kernel_row(src, r, srcStep);
    byte* d = kernel_row(dst, r, dstStep);
    for (int x = 0; x < width; ++x, s += srcPixelBytes, d += dstPixelBytes) std::memcpy(d, s, N > 0 ? N : bytes);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Fixed-size kernels
// ---------------------------------------------------------------------------

template <int N>
void _zouiCopyPixel(const void* src, int width, int height, int srcStep, int srcPixelBytes, void* dst, int dstStep,
                    int dstPixelBytes) {
  if (!src || !dst) return;
  copy_pixels<N>(src, width, height, srcStep, srcPixelBytes, dst, dstStep, dstPixelBytes, N);
}

// The caller has tested dst and value.
template <int N>
void _zouiSetPixel(void* dst, int width, int height, int step, int pixelBytes, const void* value) {
  store_pixels<N>(dst, width, height, step, pixelBytes, value, N);
}

// The caller has tested buf. Element lo and element lo + d of every pixel are
// exchanged as E-byte units.
template <int E>
void _zouiSwapChannels(void* buf, int width, int height, int step, int channels, int channelA, int channelB) {
  if (channelA == channelB) return;
  const int lo = channelA < channelB ? channelA : channelB;
  const int d = (channelA < channelB ? channelB - channelA : channelA - channelB) * E;
  const std::ptrdiff_t pixel = static_cast<std::ptrdiff_t>(channels) * E;
  for (int r = 0; r < height; ++r) {
    byte* p = kernel_row(buf, r, step) + static_cast<std::ptrdiff_t>(lo) * E;
    for (int x = 0; x < width; ++x, p += pixel) {
      byte a[E];
      std::memcpy(a, p, E);
      std::memcpy(p, p + d, E);
      std::memcpy(p + d, a, E);
    }
  }
}

namespace {

typedef void (*CopyPixelKernel)(const void*, int, int, int, int, void*, int, int);
typedef void (*SetPixelKernel)(void*, int, int, int, int, const void*);
typedef void (*SwapChannelsKernel)(void*, int, int, int, int, int, int);

// Pixel copy by copyBytes - 1.
const CopyPixelKernel kCopyPixelBySize[4] = {&_zouiCopyPixel<1>, &_zouiCopyPixel<2>, &_zouiCopyPixel<3>,
                                             &_zouiCopyPixel<4>};
// Pixel fill by valueBytes - 1.
const SetPixelKernel kSetPixelBySize[4] = {&_zouiSetPixel<1>, &_zouiSetPixel<2>, &_zouiSetPixel<3>,
                                           &_zouiSetPixel<4>};
// Channel swap by element bytes - 1: 1, 2, 4 and 8 bytes; other sizes empty.
const SwapChannelsKernel kSwapChannelsBySize[8] = {
    &_zouiSwapChannels<1>, &_zouiSwapChannels<2>, nullptr, &_zouiSwapChannels<4>,
    nullptr,               nullptr,               nullptr, &_zouiSwapChannels<8>};

// Per-pixel store of valueBytes bytes: the fixed-size kernel for 1 to 4 bytes,
// a byte copy otherwise. The caller has tested the pointers and sizes.
void store_value(void* dst, int width, int height, int step, int pixelBytes, const void* value, int valueBytes) {
  if (const SetPixelKernel k = dispatch_slot(kSetPixelBySize, valueBytes - 1))
    k(dst, width, height, step, pixelBytes, value);
  else
    store_pixels<0>(dst, width, height, step, pixelBytes, value, valueBytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// Copy and fill
// ---------------------------------------------------------------------------

void zouCopy(const void* src, int rowBytes, int height, int srcStep, void* dst, int dstStep) {
  // The foundation's strided copy does exactly this (block move included).
  ipf_memcpy_2d(src, rowBytes, height, srcStep, dst, dstStep);
}

void zouCopyPixel(const void* src, int width, int height, int srcStep, int srcPixelBytes, void* dst, int dstStep,
                  int dstPixelBytes, int copyBytes) {
  if (copyBytes < 1) return;
  if (const CopyPixelKernel k = dispatch_slot(kCopyPixelBySize, copyBytes - 1)) {
    k(src, width, height, srcStep, srcPixelBytes, dst, dstStep, dstPixelBytes);
    return;
  }
  if (!src || !dst) return;
  copy_pixels<0>(src, width, height, srcStep, srcPixelBytes, dst, dstStep, dstPixelBytes, copyBytes);
}

void zouSetMem(void* dst, int rowBytes, int height, int step, char value) {
  ipf_memset_2d(dst, rowBytes, height, step, value);
}

void zouSetBoundary(void* dst, int rowBytes, int height, int step, int top, int bottom, int leftBytes,
                    int rightBytes, char value) {
  if (!dst || rowBytes < 1 || height < 1) return;
  // Margins are cut to the buffer: bands never reach outside its rows or row bytes.
  top = clamp_to(top, 0, height);
  bottom = clamp_to(bottom, 0, height);
  leftBytes = clamp_to(leftBytes, 0, rowBytes);
  rightBytes = clamp_to(rightBytes, 0, rowBytes);
  const int bottomStart = top > height - bottom ? top : height - bottom;
  ipf_memset_2d(dst, rowBytes, top, step, value);
  for (int r = top; r < height - bottom; ++r) {
    byte* row = kernel_row(dst, r, step);
    if (leftBytes > 0) std::memset(row, value, leftBytes);
    if (rightBytes > 0) std::memset(row + (rowBytes - rightBytes), value, rightBytes);
  }
  ipf_memset_2d(kernel_row(dst, bottomStart, step), rowBytes, height - bottomStart, step, value);
}

void zouSetPixel(void* dst, int width, int height, int step, int pixelBytes, const void* value, int valueBytes) {
  if (!dst || !value || width < 1 || height < 1 || valueBytes < 1) return;
  if (valueBytes == pixelBytes) {
    // A whole pixel: write row 0, then copy it to every further row (a source
    // stride of 0 makes the strided copy read row 0 each time).
    store_value(dst, width, 1, step, pixelBytes, value, valueBytes);
    if (height > 1)
      ipf_memcpy_2d(dst, width * pixelBytes, height - 1, 0, kernel_row(dst, 1, step), step);
    return;
  }
  store_value(dst, width, height, step, pixelBytes, value, valueBytes);
}

void zouSetBoundaryPixel(void* dst, int width, int height, int step, int pixelBytes, const void* value,
                         int valueBytes, int top, int bottom, int left, int right) {
  if (!dst || width < 1 || height < 1) return;
  top = clamp_to(top, 0, height);
  bottom = clamp_to(bottom, 0, height);
  left = clamp_to(left, 0, width);
  right = clamp_to(right, 0, width);
  if (top > 0) zouSetPixel(dst, width, top, step, pixelBytes, value, valueBytes);
  if (bottom > 0) zouSetPixel(kernel_row(dst, height - bottom, step), width, bottom, step, pixelBytes, value, valueBytes);
  const int middle = height - bottom - top;  // zouSetPixel ignores a count below 1
  byte* first = kernel_row(dst, top, step);
  if (left > 0) zouSetPixel(first, left, middle, step, pixelBytes, value, valueBytes);
  if (right > 0)
    zouSetPixel(first + static_cast<std::ptrdiff_t>(width - right) * pixelBytes, right, middle, step, pixelBytes,
                value, valueBytes);
}

// ---------------------------------------------------------------------------
// Flips and tiling
// ---------------------------------------------------------------------------

// The foundation's flips do the same work (fixed-size units for pixels of 1
// to 4 bytes, a temporary row or pixel for the in-place forms).
void zouFlipX(const void* src, int rowBytes, int height, int srcStep, void* dst, int dstStep) {
  ipf_flip_vert(src, rowBytes, height, srcStep, dst, dstStep);
}

void zouFlipX(void* buf, int rowBytes, int height, int step) { ipf_flip_vert(buf, rowBytes, height, step); }

void zouFlipY(const void* src, int width, int height, int srcStep, int pixelBytes, void* dst, int dstStep) {
  ipf_flip_horz(src, width, height, srcStep, pixelBytes, dst, dstStep);
}

void zouFlipY(void* buf, int width, int height, int step, int pixelBytes) {
  ipf_flip_horz(buf, width, height, step, pixelBytes);
}

void zouTile(const void* src, int width, int height, int srcStep, void* dst, int dstWidth, int dstHeight,
             int dstStep, int pixelBytes) {
  if (!src || !dst || width < 1 || height < 1 || dstWidth < 1 || dstHeight < 1 || pixelBytes < 1) return;
  const int copies = dstWidth / width;
  const int rowBytes = width * pixelBytes;
  const int rest = (dstWidth - copies * width) * pixelBytes;
  for (int y = 0; y < dstHeight; ++y) {
    const byte* s = kernel_row(src, y % height, srcStep);
    byte* d = kernel_row(dst, y, dstStep);
    for (int c = 0; c < copies; ++c, d += rowBytes) std::memcpy(d, s, rowBytes);
    if (rest != 0) std::memcpy(d, s, rest);
  }
}

// ---------------------------------------------------------------------------
// Channels
// ---------------------------------------------------------------------------

void zouSwapChannels(void* buf, int width, int height, int step, int type, int channelA, int channelB) {
  if (!buf) return;
  const SwapChannelsKernel k = dispatch_slot(kSwapChannelsBySize, dispatch_elem_bytes(type) - 1);
  if (!k) return;
  k(buf, width, height, step, dispatch_channels(type), channelA, channelB);
}

void zouCopyChannels(const void* src, int width, int height, int srcStep, int srcType, int first, int end,
                     void* dst, int dstStep, int dstChannels, int dstFirst) {
  if (!src || !dst) return;
  const int e = dispatch_elem_bytes(srcType);
  const int cs = dispatch_channels(srcType);
  zouCopyPixel(static_cast<const byte*>(src) + first * e, width, height, srcStep, cs * e,
               static_cast<byte*>(dst) + dstFirst * e, dstStep, dstChannels * e, (end - first) * e);
}

}  // namespace kx
