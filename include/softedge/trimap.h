// Trimaps from a two-level segmentation: a band of unknown pixels (128) laid
// around the boundary of every 255 region, sized from the region's depth and,
// in the contrast-adaptive form, from the colour contrast across the boundary.
// Also the exact squared Euclidean distance transform the band sizes come from.
#pragma once

#include <vector>

#include "softedge/export.h"

// A pixel position: column x, row y.
struct kwb_pt2di {
  int x;
  int y;
};

// A rectangle [x0, x1) x [y0, y1); empty when x0 >= x1 or y0 >= y1. Note the
// field order, which differs from the {x0, y0, x1, y1} mask bounding box.
struct kwb_rect {
  int x0;
  int x1;
  int y0;
  int y1;
};

// Squared distance transform of a line: d[q] = min over p of (q - p)^2 + f[p].
// Returns a new array of n floats (release with delete[]); f is not changed.
// n < 0 throws std::bad_alloc.
SOFTEDGE_API float* DistanceTransform1D(float* f, int n);

// In-place squared Euclidean distance transform of a packed width x height
// float plane holding 0 at the source samples and 1e20 elsewhere.
SOFTEDGE_API void DistanceTransform(float* data, int width, int height);

// Packed width x height float plane: 0 where seg is 0, 1e20 elsewhere.
// Returns a new array (release with delete[]).
SOFTEDGE_API float* KWBMatting_MakeDTInput(const unsigned char* seg, int width, int height, int segStep);

// Appends count empty lists to lists, then appends every 255 pixel of seg that
// has a 4-neighbour (coordinates clamped into the image) of another label to
// lists[label] (indexed from the first entry, so pass empty lists), in raster
// order. labels is a packed label map (stride width).
SOFTEDGE_API void GetCCBndryPixels(const unsigned char* seg, int width, int height, int segStep, int* labels,
                                   int count, std::vector<std::vector<kwb_pt2di>>& lists);

// The square [x - r, x + r) x [y - r, y + r) around p, clipped to the image;
// empty for r <= 0.
SOFTEDGE_API kwb_rect AdaRect_CCSz(kwb_pt2di p, int r, int width, int height);

// The square around p whose half-width runs from rmin to maxR with the largest
// squared colour difference between the 255 side and the other side of the
// perimeter of rect (every sampleStep-th point of each side), scaled linearly
// between contrastLoSq and contrastHiSq. A sampleStep below 1 samples every point.
SOFTEDGE_API kwb_rect AdaRect_ImgGrad(kwb_pt2di p, kwb_rect rect, const unsigned char* img, int width, int height,
                                      int imgStep, const unsigned char* seg, int segStep, int sampleStep,
                                      double contrastLoSq, double contrastHiSq, int rmin, int maxR);

// Region-size trimap: dst = seg with 128 over the square of half-width
// min(maxR, (int)(bandFactor * sqrt(deepest squared distance to a 0 pixel)))
// around every boundary point of every 255 region.
SOFTEDGE_API void MakeTrimapFromSegRes(const unsigned char* seg, int width, int height, int segStep,
                                       unsigned char* dst, int dstStep, int maxR, double bandFactor);

// Contrast-adaptive trimap: as the region-size form, but the region-size square
// only chooses where the colour contrast is sampled; the band's half-width runs
// from rmin (low contrast) to maxR (high contrast). img has three interleaved
// 8-bit channels.
SOFTEDGE_API void MakeTrimapFromSegRes(const unsigned char* img, int width, int height, int imgStep,
                                       const unsigned char* seg, int segStep, unsigned char* dst, int dstStep,
                                       int maxR, double bandFactor, int sampleStep, unsigned char contrastLo,
                                       unsigned char contrastHi, int rmin);

// ---------------------------------------------------------------------------
// Seeds from a mask
// ---------------------------------------------------------------------------

// Seed trimap from an 8-bit mask: dst is 128 wherever the K x K window
// (K = k | 1, clipped to the image) around a pixel spans a range of more than
// 127, else the mask value with 128 moved to 127, so that 128 marks only the
// unknown band. dst must not overlap src; a null dst leaves everything as it
// is, and a width or height of 0 or less writes nothing.
SOFTEDGE_API void MakeSeeds(const unsigned char* src, int width, int height, int srcStep, unsigned char* dst,
                            int dstStep, int k);
