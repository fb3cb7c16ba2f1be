// Geodesic segmentation helpers: distances from labelled seed pixels over a
// colour image, where a step between neighbours costs by the colour difference
// across it, and a per-pixel value in [0, 1] that grows towards the label-2 seeds.
// Both classes compute their distances with four fixed raster passes.
#pragma once

#include "softedge/export.h"

// Four-neighbour geodesic distances with 32-bit edge weights taken from the
// squared colour differences (limited to 65535, at least 1). Distances are 0 at
// a seed and 100000000 where no pass reached the pixel. Not copyable.
class SOFTEDGE_API GeoSeg {
 public:
  unsigned int* weights;  // four per pixel: left, upper, right, lower edge
  unsigned int* dist;     // width x height scratch distances of GetProb
  int width;
  int height;
  int weight_stride;  // pixels per row of weights (the width)

  GeoSeg();
  ~GeoSeg();
  GeoSeg(const GeoSeg&) = delete;
  GeoSeg& operator=(const GeoSeg&) = delete;

  // Builds the edge weights of a W x H image (bytes 0-2 of every pixel are
  // read; step and pixelStep in bytes). The old arrays are released first; a
  // null image then returns -1 and leaves the object without arrays (sizes
  // kept). Returns 0 otherwise.
  int SetImage(const unsigned char* image, int W, int H, int step, int pixelStep);

  // prob = D1 / (D1 + D2), D1 and D2 the distances to the label-1 and label-2
  // seeds; probStep in floats. Returns 0; writes nothing without weights.
  int GetProb(const unsigned char* labels, int labelStep, float* prob, int probStep);

  // Distances to the pixels labelled seed into out (distStep in elements).
  // Other non-zero labels count as unlabelled. Returns 0; writes nothing
  // without weights.
  int GetDist(const unsigned char* labels, int labelStep, unsigned int* out, int distStep, unsigned char seed);
};

// Twenty-four-neighbour geodesic distances over the 5 x 5 window, with 16-bit
// weights scaled so that the mean over the slots of the upper-left half is
// 128; pixels of labels other than 0 and the seed are barriers (100000000).
// The distance map carries a two-cell margin. Not copyable.
class SOFTEDGE_API GeoSegN24 {
 public:
  unsigned short* weights;  // 24 per pixel: the 5 x 5 window in raster order without its centre
  unsigned int* dist;       // (width + 4) x (height + 4), pixel (x, y) at (x + 2, y + 2)
  int width;
  int height;
  int weight_stride;  // the width

  GeoSegN24();
  ~GeoSegN24();
  GeoSegN24(const GeoSegN24&) = delete;
  GeoSegN24& operator=(const GeoSegN24&) = delete;

  // Builds the weights of a W x H image (bytes 0-2 of every pixel; step and
  // pixelStep in bytes); the last argument is not read. Returns 0; a null image
  // releases the arrays and returns -1 (sizes kept).
  int SetImage(const unsigned char* image, int W, int H, int step, int pixelStep, void* unused);

  // mode 3: prob = D1 / (D1 + D2). mode 1: prob = D1 / (T + 1) with D1 limited
  // to T; mode 2: prob = 1 - D2 / (T + 1) likewise; T marks the top tenth of
  // the distances in bins of 8. Other modes write nothing. probStep in floats;
  // the last argument is not read. Returns -1.
  int GetProb(const unsigned char* labels, int labelStep, float* prob, int probStep, int mode, unsigned char* unused);

  // Distances to the pixels labelled seed into out (distStep in elements).
  // Returns 0; writes nothing without weights.
  int GetDist(const unsigned char* labels, int labelStep, unsigned int* out, int distStep, unsigned char seed);
};
