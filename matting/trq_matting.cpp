// The public matting object. Init copies the photograph, picks the working
// size and computes the guided up-sampling weights once; every request then
// solves the matting system over the trimap's band at working size, brings the
// alpha back to full size with those weights, smooths and cleans the matte.
#include "softedge/trq_matting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "softedge/mat_system.h"
#include "softedge/matte_tools.h"
#include "softedge/trimap.h"
#include "softedge/upsample.h"

namespace {

// The smallest working grid the guided weight search and the 3 x 3 windows
// of the matting system can work on.
constexpr int kMinWorkWidth = 4;
constexpr int kMinWorkHeight = 3;

// Working size: both sides scale by min(maxSize/W, maxSize/H) only when both
// exceed maxSize; the width is then rounded down to a multiple of 4 so that
// one-byte working planes are packed.
void working_size(int W, int H, int maxSize, int& ww, int& wh) {
  if (maxSize < W && maxSize < H) {
    const double r = std::min(static_cast<double>(maxSize) / W, static_cast<double>(maxSize) / H);
    ww = static_cast<int>(std::fma(r, static_cast<double>(W), 0.5));
    wh = static_cast<int>(std::fma(r, static_cast<double>(H), 0.5));
  } else {
    ww = W;
    wh = H;
  }
  ww &= ~3;
  // A limit below 1 scales to nothing rather than to negative sizes.
  if (ww < 0) ww = 0;
  if (wh < 0) wh = 0;
}

// Nearest-neighbour copy of a c-channel source of sw x sh pixels into dst
// (same channel count), a plain row copy when the sizes agree.
void nn_copy(const unsigned char* src, int sw, int sh, int srcStep, int c, kx::QMBImage& dst) {
  const int dw = dst.width, dh = dst.height;
  if (dw <= 0 || dh <= 0) return;
  unsigned char* d0 = static_cast<unsigned char*>(dst.data);
  if (sw == dw && sh == dh) {
    kx::ipf_memcpy_2d(src, c * sw, sh, srcStep, d0, dst.step);
    return;
  }
  std::vector<int> xt(dw), yt(dh);
  kx::ipf_calc_resize_tab_nn(sw, dw, xt.data(), c);
  kx::ipf_calc_resize_tab_nn(sh, dh, yt.data(), 1);
  for (int y = 0; y < dh; ++y) {
    const unsigned char* s = src + static_cast<long>(yt[y]) * srcStep;
    unsigned char* d = d0 + static_cast<long>(y) * dst.step;
    if (c == 1) {
      for (int x = 0; x < dw; ++x) d[x] = s[xt[x]];
    } else {
      for (int x = 0; x < dw; ++x) std::memcpy(d + x * c, s + xt[x], c);
    }
  }
}

void nn_copy(const kx::QMBImage& src, kx::QMBImage& dst) {
  nn_copy(static_cast<const unsigned char*>(src.data), src.width, src.height, src.step, kx::kx_type_channels(src.type),
          dst);
}

bool has_pixels(const kx::QMBImage& img) { return img.data && img.width > 0 && img.height > 0; }

// Smooths a matte in place and, for keepRegions > 0, keeps its largest
// regions above 0.
void smooth_and_keep(kx::QMBImage& matte, int smoothWindow, int keepRegions) {
  unsigned char* a = static_cast<unsigned char*>(matte.data);
  mat_smooth_boundary(a, matte.width, matte.height, matte.step, a, matte.step, smoothWindow);
  if (keepRegions > 0) vm_erase_small_cc(a, matte.width, matte.height, matte.step, 0, keepRegions);
}

// Writes a finished matte into the stored one (same buffer, so pointers the
// host holds stay valid) and marks the colour estimate out of date.
void commit_matte(TRQMattingImpl& m, const kx::QMBImage& next) {
  kx::ipf_memcpy_2d(next.data, m.width, m.height, next.step, m.alpha.data, m.alpha.step);
  m.alpha_dirty = true;
}

// The refinement shared by both Refine overloads: solve over the working
// trimap's band, up-sample where the guide trimap is 128, smooth, hand out.
void refine_core(TRQMattingImpl& m, const unsigned char* guide, int guideStep, unsigned char* dst, int dstStep,
                 int smoothWindow, int keepRegions) {
  const int ww = m.work_width, wh = m.work_height;
  kx::QMBImage mask(ww, wh, 0x111, 4);
  if (ww >= kMinWorkWidth && wh >= kMinWorkHeight) {
    unsigned char tab[256] = {};
    tab[128] = 1;
    for (int y = 0; y < wh; ++y) {
      const unsigned char* t =
          static_cast<const unsigned char*>(m.work_trimap.data) + static_cast<long>(y) * m.work_trimap.step;
      unsigned char* k = static_cast<unsigned char*>(mask.data) + static_cast<long>(y) * mask.step;
      for (int x = 0; x < ww; ++x) k[x] = tab[t[x]];
    }
  } else {
    // Too small a grid for the 3 x 3 windows: the system stays empty.
    kx::ipf_memset_2d(mask.data, ww, wh, mask.step, 0);
  }

  {
    mat_data md;
    mat_update(static_cast<const unsigned char*>(m.work_image.data), ww, wh, m.work_image.step,
               static_cast<const unsigned char*>(mask.data), mask.step, md, md, nullptr);
    // A solve that fails for numerical reasons leaves the working alpha as it
    // was and the request goes on; one that ran out of memory is an
    // allocation failure of the request like any other.
    if (mat_run(md, static_cast<const unsigned char*>(m.work_trimap.data),
                static_cast<unsigned char*>(m.work_alpha.data), nullptr) == kSparseSolveOutOfMemory)
      throw std::bad_alloc();
  }

  // The new matte is made in a copy of the stored one and written back once
  // it is complete, so that a request that runs out of memory leaves the
  // stored matte as it was (and its buffer where the host may be reading it).
  kx::QMBImage next(m.alpha);
  usam_interpolate_c1(static_cast<const unsigned char*>(m.work_alpha.data), ww, wh, m.up_index, 2 * m.width,
                      m.up_weights, m.width, static_cast<unsigned char*>(next.data), m.width, m.height, next.step,
                      guide, guideStep, 128);
  smooth_and_keep(next, smoothWindow, keepRegions);
  commit_matte(m, next);
  kx::ipf_memcpy_2d(next.data, m.width, m.height, next.step, dst, dstStep);
}

}  // namespace

// ---------------------------------------------------------------------------
// TRQMattingImpl
// ---------------------------------------------------------------------------

TRQMattingImpl::TRQMattingImpl()
    : alpha_dirty(true), width(0), height(0), work_width(0), work_height(0), up_weights(nullptr), up_index(nullptr) {}

TRQMattingImpl::~TRQMattingImpl() {
  delete[] up_weights;
  delete[] up_index;
}

void TRQMattingImpl::Init(const unsigned char* img, int W, int H, int imgStep, const unsigned char* seg, int segStep,
                          int maxSize, int maxR, double bandFactor, int sampleStep, unsigned char contrastLo,
                          unsigned char contrastHi, int rmin) {
  width = W;
  height = H;
  image.Reset(W, H, 0x311, 4);
  kx::ipf_memcpy_2d(img, 3 * W, H, imgStep, image.data, image.step);

  if (seg) {
    trimap.Reset(W, H, 0x111, 4);
    MakeTrimapFromSegRes(img, W, H, imgStep, seg, segStep, static_cast<unsigned char*>(trimap.data), trimap.step, maxR,
                         bandFactor, sampleStep, contrastLo, contrastHi, rmin);
    InvertMatte(static_cast<unsigned char*>(trimap.data), W, H, trimap.step);
    alpha.Reset(W, H, 0x111, 4);
    kx::ipf_memcpy_2d(trimap.data, W, H, trimap.step, alpha.data, alpha.step);
  } else {
    alpha.Reset(W, H, 0x111, 4);
    kx::ipf_memset_2d(alpha.data, W, H, alpha.step, 0);
    trimap.Clear();
  }

  working_size(W, H, maxSize, work_width, work_height);
  work_image.Reset(work_width, work_height, 0x311, 4);
  work_alpha.Reset(work_width, work_height, 0x111, 4);
  work_trimap.Reset(work_width, work_height, 0x111, 4);
  nn_copy(image, work_image);
  nn_copy(alpha, work_alpha);

  delete[] up_weights;
  up_weights = nullptr;
  delete[] up_index;
  up_index = nullptr;
  const size_t npix = W > 0 && H > 0 ? static_cast<size_t>(W) * H : 0;
  up_weights = new short[npix];
  up_index = new int[2 * npix];
  std::memset(up_index, 0xFF, 2 * npix * sizeof(int));

  // A working grid below the weight search's minimum gets no weights: no
  // pixel is then up-sampled and every request keeps its trimap outside the
  // smoothing.
  const bool weigh = work_width >= kMinWorkWidth && work_height >= kMinWorkHeight;
  if (seg) {
    if (weigh)
      usam_calc_weights_8u_c3(static_cast<const unsigned char*>(image.data), W, H, image.step,
                              static_cast<const unsigned char*>(trimap.data), trimap.step, 128,
                              static_cast<const unsigned char*>(work_image.data), work_width, work_height,
                              work_image.step, up_index, 2 * W, up_weights, W, 3);
    nn_copy(trimap, work_trimap);
  } else {
    if (weigh)
      usam_calc_weights_8u_c3(static_cast<const unsigned char*>(image.data), W, H, image.step, nullptr, 0,
                              static_cast<const unsigned char*>(work_image.data), work_width, work_height,
                              work_image.step, up_index, 2 * W, up_weights, W, 3);
    // The working trimap is filled by the first Refine with a caller's
    // trimap; keep it defined so that nothing can read garbage.
    kx::ipf_memset_2d(work_trimap.data, work_width, work_height, work_trimap.step, 0);
  }
}

void TRQMattingImpl::set_alpha(const unsigned char* matte, int w, int h, int matteStep) {
  if (!matte || w != alpha.width || h != alpha.height) return;
  kx::ipf_memcpy_2d(matte, w, h, matteStep, alpha.data, alpha.step);
  nn_copy(alpha, work_alpha);
}

void TRQMattingImpl::Refine(const unsigned char* tri, int w, int h, int triStep, unsigned char* dst, int dstStep,
                            int smoothWindow, int keepRegions) {
  if (w != width || h != height) return;
  set_alpha(tri, w, h, triStep);
  nn_copy(tri, w, h, triStep, 1, work_trimap);
  refine_core(*this, tri, triStep, dst, dstStep, smoothWindow, keepRegions);
}

bool TRQMattingImpl::Refine(unsigned char* dst, int w, int h, int dstStep, int smoothWindow, int keepRegions) {
  if (w != width || h != height || !has_pixels(trimap)) return false;
  refine_core(*this, static_cast<const unsigned char*>(trimap.data), trimap.step, dst, dstStep, smoothWindow,
              keepRegions);
  return true;
}

void TRQMattingImpl::GetAlpha(unsigned char* dst, int dstStep) {
  if (!has_pixels(alpha)) return;
  kx::ipf_memcpy_2d(alpha.data, width, height, alpha.step, dst, dstStep);
}

void TRQMattingImpl::SmoothBoundary(int smoothWindow, int keepRegions) {
  if (!has_pixels(alpha)) return;
  // Worked on a copy, as in a request: a failure leaves the matte unchanged.
  kx::QMBImage next(alpha);
  smooth_and_keep(next, smoothWindow, keepRegions);
  commit_matte(*this, next);
}

// ---------------------------------------------------------------------------
// TRQMatting
// ---------------------------------------------------------------------------

TRQMatting::TRQMatting() : impl_(new TRQMattingImpl) {}

TRQMatting::TRQMatting(const unsigned char* img, int width, int height, int imgStep, int maxSize)
    : impl_(new TRQMattingImpl) {
  try {
    Init(img, width, height, imgStep, maxSize);
  } catch (...) {
    delete impl_;
    throw;
  }
}

TRQMatting::TRQMatting(const unsigned char* img, int width, int height, int imgStep, const unsigned char* seg,
                       int segStep, int maxSize, int maxR, double bandFactor, int sampleStep, unsigned char contrastLo,
                       unsigned char contrastHi, int rmin)
    : impl_(new TRQMattingImpl) {
  try {
    Init(img, width, height, imgStep, seg, segStep, maxSize, maxR, bandFactor, sampleStep, contrastLo, contrastHi,
         rmin);
  } catch (...) {
    delete impl_;
    throw;
  }
}

TRQMatting::~TRQMatting() { delete impl_; }

void TRQMatting::Init(const unsigned char* img, int width, int height, int imgStep, int maxSize) {
  impl_->Init(img, width, height, imgStep, nullptr, 0, maxSize, 0, 0.0, 3, 5, 50, 1);
}

void TRQMatting::Init(const unsigned char* img, int width, int height, int imgStep, const unsigned char* seg,
                      int segStep, int maxSize, int maxR, double bandFactor, int sampleStep, unsigned char contrastLo,
                      unsigned char contrastHi, int rmin) {
  impl_->Init(img, width, height, imgStep, seg, segStep, maxSize, maxR, bandFactor, sampleStep, contrastLo, contrastHi,
              rmin);
}

void TRQMatting::set_alpha(const unsigned char* matte, int w, int h, int matteStep) {
  impl_->set_alpha(matte, w, h, matteStep);
}

void TRQMatting::Refine(const unsigned char* tri, int w, int h, int triStep, unsigned char* dst, int dstStep,
                        int smoothWindow, int keepRegions) {
  impl_->Refine(tri, w, h, triStep, dst, dstStep, smoothWindow, keepRegions);
}

bool TRQMatting::Refine(unsigned char* dst, int w, int h, int dstStep, int smoothWindow, int keepRegions) {
  return impl_->Refine(dst, w, h, dstStep, smoothWindow, keepRegions);
}

void TRQMatting::GetAlpha(unsigned char* dst, int dstStep) { impl_->GetAlpha(dst, dstStep); }

unsigned char* TRQMatting::GetAlpha(int* stepOut) {
  if (stepOut) *stepOut = impl_->alpha.step;
  return static_cast<unsigned char*>(impl_->alpha.data);
}

void TRQMatting::SmoothBoundary(int smoothWindow, int keepRegions) { impl_->SmoothBoundary(smoothWindow, keepRegions); }

bool TRQMatting::MakeMatte(unsigned char* dst, int w, int h, int dstStep, int smoothWindow, int keepRegions) {
  if (w != impl_->width || h != impl_->height) return false;
  if (!impl_->Refine(dst, w, h, dstStep, smoothWindow, keepRegions)) return false;
  InvertMatte(dst, impl_->width, impl_->height, dstStep);
  return true;
}

bool TRQMatting::MakeMatteFromSegmRes(const unsigned char* seg, int w, int h, int segStep, unsigned char* dst,
                                      int dstStep, int maxR, double bandFactor, int smoothWindow, int keepRegions) {
  const int W = impl_->width, H = impl_->height;
  if (w != W || h != H) return false;
  TRQMattingImpl& m = *impl_;
  {
    std::vector<unsigned char> tmp(W > 0 && H > 0 ? static_cast<size_t>(W) * H : 0);
    MakeTrimapFromSegRes(seg, W, H, segStep, tmp.data(), W, maxR, bandFactor);
    InvertMatte(tmp.data(), W, H, W);
    // The Refine with a caller's trimap, with tmp as that trimap: it becomes
    // the stored matte and, copied, the working trimap.
    m.set_alpha(tmp.data(), W, H, W);
    nn_copy(tmp.data(), W, H, W, 1, m.work_trimap);
  }
  // Until the up-sampling writes it, the stored matte equals the trimap, and
  // each pixel reads only its own guide value before it is written; so the
  // stored matte guides the up-sampling and the trimap's copy is released
  // before the solve, which is where a request needs the most memory.
  refine_core(m, static_cast<const unsigned char*>(m.alpha.data), m.alpha.step, dst, dstStep, smoothWindow,
              keepRegions);
  InvertMatte(dst, W, H, dstStep);
  return true;
}

// ---------------------------------------------------------------------------

void InvertMatte(unsigned char* buf, int width, int height, int step) {
  if (!buf || width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) {
    unsigned char* p = buf + static_cast<long>(y) * step;
    for (int x = 0; x < width; ++x)
      if (p[x] != 128) p[x] = static_cast<unsigned char>(~p[x]);
  }
}
