// Container operations (zo family): each reads the fields of its images,
// sizes the destination where it makes a new image, and hands the pixels to
// one raw-buffer operation of the zou family.
#include <climits>
#include <cmath>

#include "image/numeric_conversions.h"
#include "softedge/kx_container_ops.h"
#include "softedge/kx_image.h"
#include "softedge/kx_pixel_ops.h"
#include "softedge/kx_resample.h"

namespace kx {

namespace {

inline int channels_of(const QMBImage& img) { return kx_type_channels(img.type); }
inline int pixel_bytes_of(const QMBImage& img) { return kx_type_pixel_bytes(img.type); }
inline int row_bytes_of(const QMBImage& img) { return img.width * pixel_bytes_of(img); }

// n pixels of pb bytes as a byte count, saturated to the int range: the frame
// cuts a band wider than the row to the row anyway, and a huge negative n must
// not wrap round into a wide band.
inline int margin_bytes(int n, int pb) {
  const long long b = static_cast<long long>(n) * pb;
  return b > INT_MAX ? INT_MAX : (b < INT_MIN ? INT_MIN : static_cast<int>(b));
}

}  // namespace

void zoCopy(const QMBImage& src, QMBImage& dst, int flags) {
  if (flags & 1)
    zouFlipX(src.data, row_bytes_of(src), src.height, src.step, dst.data, dst.step);
  else
    zouCopy(src.data, row_bytes_of(src), src.height, src.step, dst.data, dst.step);
  if ((flags & 2) && channels_of(src) > 2) zouSwapChannels(dst.data, dst.width, dst.height, dst.step, dst.type, 0, 2);
}

void zoSetMem(QMBImage& img, char value) { zouSetMem(img.data, row_bytes_of(img), img.height, img.step, value); }

void zoSetBoundary(QMBImage& img, int n, char value) {
  const int pb = pixel_bytes_of(img);
  const int nb = margin_bytes(n, pb);
  zouSetBoundary(img.data, row_bytes_of(img), img.height, img.step, n, n, nb, nb, value);
}

void zoSetPixel(QMBImage& img, const void* value) {
  const int pb = pixel_bytes_of(img);
  zouSetPixel(img.data, img.width, img.height, img.step, pb, value, pb);
}

void zoSetBoundaryPixel(QMBImage& img, int n, const void* value) {
  const int pb = pixel_bytes_of(img);
  zouSetBoundaryPixel(img.data, img.width, img.height, img.step, pb, value, pb, n, n, n, n);
}

void zoFlip(const QMBImage& src, QMBImage& dst, int mode) {
  dst.ResetIf(src.width, src.height, src.type);
  if (mode == 0)
    zouFlipX(src.data, row_bytes_of(src), src.height, src.step, dst.data, dst.step);
  else if (mode == 1)
    zouFlipY(src.data, src.width, src.height, src.step, pixel_bytes_of(src), dst.data, dst.step);
}

void zoFlip(QMBImage& img, int mode) {
  if (mode == 0)
    zouFlipX(img.data, row_bytes_of(img), img.height, img.step);
  else if (mode == 1)
    zouFlipY(img.data, img.width, img.height, img.step, pixel_bytes_of(img));
}

void zoTile(const QMBImage& src, QMBImage& dst, int width, int height) {
  dst.ResetIf(width, height, src.type);
  zouTile(src.data, src.width, src.height, src.step, dst.data, dst.width, dst.height, dst.step, pixel_bytes_of(src));
}

void zoTransformPixel(const QMBImage& src, QMBImage& dst, int depth, double scale, double shift) {
  dst.ResetIf(src.width, src.height, depth | (channels_of(src) << 8));
  zouTransformPixel(src.data, src.width, src.height, src.step, src.type, dst.data, dst.step, depth, scale, shift);
}

void zoCastDepth(const QMBImage& src, QMBImage& dst, int depth) { zoTransformPixel(src, dst, depth, 1.0, 0.0); }

void zoSwapChannels(QMBImage& img, int channelA, int channelB) {
  zouSwapChannels(img.data, img.width, img.height, img.step, img.type, channelA, channelB);
}

void zoCopyChannels(const QMBImage& src, int first, int end, QMBImage& dst, int dstFirst) {
  zouCopyChannels(src.data, src.width, src.height, src.step, src.type, first, end, dst.data, dst.step,
                  channels_of(dst), dstFirst);
}

void zoGetChannel(const QMBImage& src, QMBImage& dst, int channel) {
  dst.ResetIf(src.width, src.height, (src.type & 0xff) | 0x100);
  zoCopyChannels(src, channel, channel + 1, dst, 0);
}

void zoColorToGray(const QMBImage& src, QMBImage& dst, double weight0, double weight1, double weight2) {
  const int channels = channels_of(src);
  if (channels == 1) {
    dst = src;  // the copy assignment does nothing onto itself
    return;
  }
  if (channels == 2) {
    zoGetChannel(src, dst, 0);
    return;
  }
  const double s = (weight0 + weight1) + weight2;
  if (s != 0.0 && s != 1.0) {
    weight0 /= s;
    weight1 /= s;
    weight2 /= s;
  }
  dst.ResetIf(src.width, src.height, (src.type & 0xff) | 0x100);
  zouColorToGray(src.data, src.width, src.height, src.step, src.type, dst.data, dst.step, weight0, weight1, weight2);
}

void zoConvertRGBChannels(const QMBImage& src, QMBImage& dst, int channels, double fill) {
  // The count's bits shifted as unsigned: any count, negative ones included,
  // gives the same type bits without an undefined signed shift.
  dst.ResetIf(src.width, src.height,
              static_cast<int>((static_cast<unsigned>(src.type) & 0xffu) | (static_cast<unsigned>(channels) << 8)));
  zouConvertRGBChannels(src.data, src.width, src.height, src.step, src.type, dst.data, dst.step, channels, fill);
}

void zoResize(const QMBImage& src, QMBImage& dst, int width, int height, int mode) {
  if (!src.data || src.width <= 0 || src.height <= 0) return;
  dst.ResetIf(width, height, src.type);
  zouResize(src.data, src.width, src.height, src.step, src.type, dst.data, dst.width, dst.height, dst.step, mode);
}

void zoScale(const QMBImage& src, QMBImage& dst, double scaleX, double scaleY, int mode) {
  const int w = softedge_numeric::to_int_sat(std::fma(static_cast<double>(src.width), scaleX, 0.5));
  const int h = softedge_numeric::to_int_sat(std::fma(static_cast<double>(src.height), scaleY, 0.5));
  zoResize(src, dst, w, h, mode);
}

}  // namespace kx
