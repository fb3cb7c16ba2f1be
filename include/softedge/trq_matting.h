// The public matting object: TRQMatting turns a colour photograph and a rough
// two-level segmentation into a full-resolution alpha matte. Its state lives
// in TRQMattingImpl, whose members are exported too and do the work.
#pragma once

#include "softedge/export.h"
#include "softedge/kx_image.h"

class TRQMatting;

// Implementation of TRQMatting. Images and trimaps are kept in the stored
// convention (see InvertMatte): the segmentation's 0 layer is 255 here.
class SOFTEDGE_API TRQMattingImpl {
 public:
  kx::QMBImage image;   // W x H, 0x311: private copy of the colour image
  kx::QMBImage alpha;   // W x H, 0x111: the stored matte
  kx::QMBImage fimage;  // W x H, 0x311: cached colour estimate of the opaque layer
  bool alpha_dirty;     // the stored matte may differ from the one fimage was made from
  int width;
  int height;
  kx::QMBImage work_image;   // ww x wh, 0x311
  kx::QMBImage work_alpha;   // ww x wh, 0x111: the solver writes here
  kx::QMBImage trimap;       // W x H, 0x111: trimap of Init's segmentation (empty without one)
  kx::QMBImage work_trimap;  // ww x wh, 0x111
  int work_width;
  int work_height;
  short* up_weights;  // W x H Q12 weights, row stride W
  int* up_index;      // 2 x W x H sample indices, row stride 2W; -1 without weights

  void Init(const unsigned char* img, int width, int height, int imgStep, const unsigned char* seg, int segStep,
            int maxSize, int maxR, double bandFactor, int sampleStep, unsigned char contrastLo,
            unsigned char contrastHi, int rmin);
  void set_alpha(const unsigned char* matte, int w, int h, int matteStep);
  void Refine(const unsigned char* tri, int w, int h, int triStep, unsigned char* dst, int dstStep, int smoothWindow,
              int keepRegions);
  bool Refine(unsigned char* dst, int w, int h, int dstStep, int smoothWindow, int keepRegions);
  void GetAlpha(unsigned char* dst, int dstStep);
  void SmoothBoundary(int smoothWindow, int keepRegions);
  unsigned char* GetFImage(int* stepOut, int mode);

 private:
  friend class TRQMatting;
  TRQMattingImpl();
  ~TRQMattingImpl();
  TRQMattingImpl(const TRQMattingImpl&) = delete;
  TRQMattingImpl& operator=(const TRQMattingImpl&) = delete;
};

class SOFTEDGE_API TRQMatting {
 public:
  TRQMatting();
  TRQMatting(const unsigned char* img, int width, int height, int imgStep, int maxSize);
  TRQMatting(const unsigned char* img, int width, int height, int imgStep, const unsigned char* seg, int segStep,
             int maxSize, int maxR, double bandFactor, int sampleStep, unsigned char contrastLo,
             unsigned char contrastHi, int rmin);
  ~TRQMatting();
  TRQMatting(const TRQMatting&) = delete;
  TRQMatting& operator=(const TRQMatting&) = delete;

  void Init(const unsigned char* img, int width, int height, int imgStep, int maxSize);
  void Init(const unsigned char* img, int width, int height, int imgStep, const unsigned char* seg, int segStep,
            int maxSize, int maxR, double bandFactor, int sampleStep, unsigned char contrastLo,
            unsigned char contrastHi, int rmin);
  void set_alpha(const unsigned char* matte, int w, int h, int matteStep);
  void Refine(const unsigned char* tri, int w, int h, int triStep, unsigned char* dst, int dstStep, int smoothWindow,
              int keepRegions);
  bool Refine(unsigned char* dst, int w, int h, int dstStep, int smoothWindow, int keepRegions);
  void GetAlpha(unsigned char* dst, int dstStep);
  unsigned char* GetAlpha(int* stepOut);
  void SmoothBoundary(int smoothWindow, int keepRegions);
  bool MakeMatte(unsigned char* dst, int w, int h, int dstStep, int smoothWindow, int keepRegions);
  bool MakeMatteFromSegmRes(const unsigned char* seg, int w, int h, int segStep, unsigned char* dst, int dstStep,
                            int maxR, double bandFactor, int smoothWindow, int keepRegions);
  unsigned char* GetFImage(int* stepOut, int mode);
  void GetFImage(unsigned char* dst, int dstStep, int mode);

 private:
  TRQMattingImpl* impl_;
};

// Converts a matte between the caller's and the stored convention in place:
// every value v other than 128 becomes 255 - v.
SOFTEDGE_API void InvertMatte(unsigned char* buf, int width, int height, int step);
