// Foreground and background colour estimation under an alpha matte: for every
// mixed pixel, the colours F (layer of high alpha) and B (layer of low alpha)
// that explain I = aF + (1 - a)B, found coarse to fine over a pyramid.
#pragma once

#include "softedge/export.h"

// Fills S[0..255] with an S-shaped weight over alpha: 1 at lo, falling along a
// logistic curve of width s (centre set by m) to 0 at hi, 0 outside [lo, hi].
// lo and hi are clipped to the table. An empty range (lo > hi) or a width
// s <= 0 (or NaN) leaves every entry 0; lo == hi gives the single entry 1.
SOFTEDGE_API void _calc_S_func(float* S, int lo, int hi, double s, double m);

// Estimates B and F for every pixel whose alpha lies in [lo, hi]; every other
// pixel gets its own image colour in both outputs. image, bOut and fOut hold
// three interleaved 8-bit channels, alpha one byte per pixel; strides are in
// bytes and may be negative (a bottom-up buffer). A null output is skipped; a
// null image or alpha, or a width or height below 1, writes nothing.
SOFTEDGE_API void estimate_fb_color_x(const unsigned char* image, int width, int height, int imageStep,
                                      const unsigned char* alpha, int alphaStep, unsigned char* bOut, int bStep,
                                      unsigned char* fOut, int fStep, unsigned char lo, unsigned char hi);

// The same estimate with the outputs in the order F, B.
SOFTEDGE_API void mat_estimate_fb_color(const unsigned char* image, int width, int height, int imageStep,
                                        const unsigned char* alpha, int alphaStep, unsigned char* fOut, int fStep,
                                        unsigned char* bOut, int bStep, unsigned char lo, unsigned char hi);

// One level of the estimation pyramid. The record has no constructor: zero it
// (`_LevelData level{};`) before InitLevel, which allocates fresh arrays without
// releasing any the record already holds. The destructor releases the arrays.
// The record owns raw arrays and must not be copied.
struct SOFTEDGE_API _LevelData {
  int w;
  int h;
  unsigned char* img;     // w x h x 3, the level's image
  unsigned char* alpha;   // w x h
  unsigned char* labels;  // w x h: 2 above hi, 1 below lo, 0 mixed
  unsigned char* B;       // w x h x 3, colour estimate of the label-1 layer
  unsigned char* F;       // w x h x 3, colour estimate of the label-2 layer
  int img_step;           // 3w
  int alpha_step;         // w
  int label_step;         // w
  int B_step;             // 3w
  int F_step;             // 3w

  // Samples the W x H image, alpha and label planes at w x h (a plain copy at
  // full size, nearest neighbour otherwise) and sets B and F to the image.
  void InitLevel(const unsigned char* image, int W, int H, int imageStep, const unsigned char* alphaPlane,
                 int alphaStep, const unsigned char* labelPlane, int labelStep, int w, int h);
  ~_LevelData();
};
