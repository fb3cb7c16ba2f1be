// Container operations of the kx image library (the zo family): the raw-buffer
// pixel utilities, typed conversions and resizes applied to whole images held
// in kx::QMBImage, sizing the destination where a new image is produced.
#pragma once

#include "softedge/export.h"
#include "softedge/kx_image.h"

namespace kx {

// Sizing a destination means dst.ResetIf(width, height, type): nothing when
// the three already match, else a new owned buffer (rows aligned to 4) whose
// contents are undefined until written. The destination is sized first; when
// the raw operation then does nothing, it keeps that size. Operations that do
// not size their destination write within the source's width and height into
// a destination the caller made large enough, with the expected layout.
// Source and destination must be different images with separate buffers.

// Copy (bit 0 of flags: upside down). Bit 1 with more than two source
// channels then exchanges channels 0 and 2 of the destination. Not sized.
SOFTEDGE_API void zoCopy(const QMBImage& src, QMBImage& dst, int flags);
SOFTEDGE_API void zoSetMem(QMBImage& img, char value);
// A frame of n rows and n pixels on every side, filled with the byte value.
SOFTEDGE_API void zoSetBoundary(QMBImage& img, int n, char value);
// `value` points at one whole pixel of the image's format.
SOFTEDGE_API void zoSetPixel(QMBImage& img, const void* value);
SOFTEDGE_API void zoSetBoundaryPixel(QMBImage& img, int n, const void* value);
// mode 0 upside down, 1 left to right; the destination is sized for every mode.
SOFTEDGE_API void zoFlip(const QMBImage& src, QMBImage& dst, int mode);
SOFTEDGE_API void zoFlip(QMBImage& img, int mode);
// dst becomes width x height of the source's type, tiled with the source.
SOFTEDGE_API void zoTile(const QMBImage& src, QMBImage& dst, int width, int height);
// Depth conversion to `depth` (a depth code) keeping the channel count.
SOFTEDGE_API void zoTransformPixel(const QMBImage& src, QMBImage& dst, int depth, double scale, double shift);
SOFTEDGE_API void zoCastDepth(const QMBImage& src, QMBImage& dst, int depth);
SOFTEDGE_API void zoSwapChannels(QMBImage& img, int channelA, int channelB);
// Channels [first, end) of src into channels dstFirst onward of dst (same
// element size). Not sized.
SOFTEDGE_API void zoCopyChannels(const QMBImage& src, int first, int end, QMBImage& dst, int dstFirst);
// One channel as a one-channel image of the same depth.
SOFTEDGE_API void zoGetChannel(const QMBImage& src, QMBImage& dst, int channel);
// One channel: a copy; two: channel 0; otherwise the weights are scaled to
// sum to 1 (unless their sum is 0 or 1) and the raw gray conversion runs.
SOFTEDGE_API void zoColorToGray(const QMBImage& src, QMBImage& dst, double weight0, double weight1,
                                double weight2);
SOFTEDGE_API void zoConvertRGBChannels(const QMBImage& src, QMBImage& dst, int channels, double fill);
// mode 1 nearest, 2 bilinear, 3 cubic. An empty source leaves dst untouched.
SOFTEDGE_API void zoResize(const QMBImage& src, QMBImage& dst, int width, int height, int mode);
// zoResize to (int)fma(width, scaleX, 0.5) x (int)fma(height, scaleY, 0.5).
SOFTEDGE_API void zoScale(const QMBImage& src, QMBImage& dst, double scaleX, double scaleY, int mode);

}  // namespace kx
