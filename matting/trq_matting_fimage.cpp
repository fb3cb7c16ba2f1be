// The matting object's colour estimate: the colours of the layer that the
// stored matte marks opaque, cached in the object and recomputed when the
// mode asks for it, the matte changed, or the image size changed.
#include <cstring>

#include "softedge/fb_color.h"
#include "softedge/trq_matting.h"

unsigned char* TRQMattingImpl::GetFImage(int* stepOut, int mode) {
  const bool stale =
      fimage.width != image.width || fimage.height != image.height || mode > 0 || (mode < 0 && alpha_dirty);
  if (stale) {
    fimage.ResetIf(image.width, image.height, 0x311);
    // Stored values 254 and 255 are the opaque layer, 0 the other one.
    mat_estimate_fb_color(static_cast<const unsigned char*>(image.data), image.width, image.height, image.step,
                          static_cast<const unsigned char*>(alpha.data), alpha.step,
                          static_cast<unsigned char*>(fimage.data), fimage.step, nullptr, 0, 1, 253);
    alpha_dirty = false;
  }
  if (stepOut) *stepOut = fimage.step;
  return static_cast<unsigned char*>(fimage.data);
}

unsigned char* TRQMatting::GetFImage(int* stepOut, int mode) { return impl_->GetFImage(stepOut, mode); }

void TRQMatting::GetFImage(unsigned char* dst, int dstStep, int mode) {
  int s = 0;
  const unsigned char* p = impl_->GetFImage(&s, mode);
  kx::ipf_memcpy_2d(p, 3 * impl_->width, impl_->height, s, dst, dstStep);
}
