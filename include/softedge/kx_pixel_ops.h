// Raw-buffer pixel utilities of the kx image operations (the zou family):
// strided copy and fill, border frames, pixel fills, flips, tiling, channel
// swap and copy, and the typed conversions (fill, depth conversion, gray and
// colour, channel-count change) that pick their kernels by channel kind.
#pragma once

#include "softedge/export.h"

namespace kx {

// Buffers are a pointer to the first byte of row 0, a size and a row stride
// in bytes; bytes between a row's end and the next row are never touched. A
// null buffer, or a size of 0 or below, makes a call do nothing.

// ---------------------------------------------------------------------------
// Byte and pixel utilities
// ---------------------------------------------------------------------------

// Copies `height` rows of `rowBytes` bytes (one block move when both strides
// equal rowBytes).
SOFTEDGE_API void zouCopy(const void* src, int rowBytes, int height, int srcStep, void* dst, int dstStep);
// Copies the first `copyBytes` bytes of every pixel; source pixels are
// srcPixelBytes apart, destination pixels dstPixelBytes apart.
SOFTEDGE_API void zouCopyPixel(const void* src, int width, int height, int srcStep, int srcPixelBytes, void* dst,
                               int dstStep, int dstPixelBytes, int copyBytes);
// Fills rowBytes bytes of every row with `value`.
SOFTEDGE_API void zouSetMem(void* dst, int rowBytes, int height, int step, char value);
// Fills a frame with the byte `value`: rows [0, top), the first leftBytes and
// the last rightBytes bytes of the rows between, and rows
// [max(top, height - bottom), height). Margins are bytes and rows, cut at the
// buffer's edges; negative ones count as 0.
SOFTEDGE_API void zouSetBoundary(void* dst, int rowBytes, int height, int step, int top, int bottom, int leftBytes,
                                 int rightBytes, char value);
// Stores the valueBytes bytes at `value` at the start of every pixel
// (pixelBytes apart). With valueBytes < pixelBytes the other bytes of each
// pixel keep their contents, so one channel of an interleaved image can be
// filled by pointing dst at its first byte.
SOFTEDGE_API void zouSetPixel(void* dst, int width, int height, int step, int pixelBytes, const void* value,
                              int valueBytes);
// zouSetPixel over the top, bottom, left and right bands (margins in pixels,
// each band only when its margin is above 0, cut at the buffer's edges).
SOFTEDGE_API void zouSetBoundaryPixel(void* dst, int width, int height, int step, int pixelBytes, const void* value,
                                      int valueBytes, int top, int bottom, int left, int right);
// Upside down (row r receives row height - 1 - r). The copy needs buffers that
// do not overlap; the in-place form exchanges rows through a temporary row.
SOFTEDGE_API void zouFlipX(const void* src, int rowBytes, int height, int srcStep, void* dst, int dstStep);
SOFTEDGE_API void zouFlipX(void* buf, int rowBytes, int height, int step);
// Left to right, pixel by pixel; the bytes within a pixel keep their order.
SOFTEDGE_API void zouFlipY(const void* src, int width, int height, int srcStep, int pixelBytes, void* dst,
                           int dstStep);
SOFTEDGE_API void zouFlipY(void* buf, int width, int height, int step, int pixelBytes);
// Repeats the source over the destination from the origin: destination row y
// holds source row y mod height, repeated and cut at dstWidth.
SOFTEDGE_API void zouTile(const void* src, int width, int height, int srcStep, void* dst, int dstWidth,
                          int dstHeight, int dstStep, int pixelBytes);
// Exchanges channels channelA and channelB of every pixel in place, as raw
// elements of (type >> 4) & 0xf bytes (1, 2, 4 or 8; other sizes do nothing).
// The channels must lie within the pixel.
SOFTEDGE_API void zouSwapChannels(void* buf, int width, int height, int step, int type, int channelA, int channelB);
// Copies channels [first, end) of every source pixel (layout of srcType) to
// channels dstFirst onward of a destination pixel of dstChannels channels of
// the same element size.
SOFTEDGE_API void zouCopyChannels(const void* src, int width, int height, int srcStep, int srcType, int first,
                                  int end, void* dst, int dstStep, int dstChannels, int dstFirst);

// ---------------------------------------------------------------------------
// Typed conversions
//
// Saturation of a double to a kind: the integer kinds truncate toward zero
// and clamp to their range (NaN gives 0); the float kind clamps to the finite
// float range, rounds to the nearest float and keeps NaN.
// ---------------------------------------------------------------------------

// Writes `count` consecutive elements of kind type & 0xf, all `value`
// saturated to that kind.
SOFTEDGE_API void zouFillBits(void* dst, int type, int count, double value);
// Converts every element to the kind of dstType: fma(s, scale, shift) in
// double, saturated. The destination keeps the source's channel count.
SOFTEDGE_API void zouTransformPixel(const void* src, int width, int height, int srcStep, int srcType, void* dst,
                                    int dstStep, int dstType, double scale, double shift);
// One gray element of the source's kind per pixel from channels 0 to 2 (at
// least three source channels). Equal weights summing to 1 (within 1e-6) give
// the integer mean (c0 + c1 + c2) / 3; other weights the weighted sum in
// double, stored into the kind by truncation without saturation (the low
// bits of the 32-bit result are kept).
SOFTEDGE_API void zouColorToGray(const void* src, int width, int height, int srcStep, int srcType, void* dst,
                                 int dstStep, double weight0, double weight1, double weight2);
// dstChannels elements per destination pixel from the first element of each
// source pixel; for 2 and 4 channels the last one is `alpha` saturated to the
// source kind. Element sizes 1, 2 and 4.
SOFTEDGE_API void zouGrayToColor(const void* src, int width, int height, int srcStep, int srcType, void* dst,
                                 int dstStep, int dstChannels, double alpha);
// Changes the channel count to dstChannels keeping the kind: equal counts
// copy; 3 or 4 -> 1 the mean gray; 4 -> 3 and 2 -> 1 drop the last channel;
// 1 -> 3 and 1 -> 4 replicate the gray (with `fill` as channel 3); 1 -> 2 and
// 3 -> 4 add a channel holding `fill` saturated to the kind. Other pairs do
// nothing.
SOFTEDGE_API void zouConvertRGBChannels(const void* src, int width, int height, int srcStep, int srcType, void* dst,
                                        int dstStep, int dstChannels, double fill);

// The gray-to-colour kernel for E-byte elements: dstChannels copies of the
// first element of each source pixel (srcChannels elements apart), the last
// one replaced by the element at `alpha` when alpha is not null.
template <int E>
void _zouiGrayToColor(const void* src, int width, int height, int srcStep, int srcChannels, void* dst, int dstStep,
                      int dstChannels, const void* alpha);
extern template SOFTEDGE_API void _zouiGrayToColor<1>(const void*, int, int, int, int, void*, int, int, const void*);
extern template SOFTEDGE_API void _zouiGrayToColor<2>(const void*, int, int, int, int, void*, int, int, const void*);
extern template SOFTEDGE_API void _zouiGrayToColor<4>(const void*, int, int, int, int, void*, int, int, const void*);

}  // namespace kx
