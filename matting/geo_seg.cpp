// Four-neighbour geodesic distances (GeoSeg): edge weights from the squared
// colour differences of neighbouring pixels and a fixed sweep of four raster
// passes, each relaxing a pixel from the two neighbours it has already passed.

#include "softedge/geo_seg.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "geo_seg_detail.h"

namespace {

// Limited to 65535; 0 becomes 1.
inline unsigned int edge_weight(int sq) { return sq == 0 ? 1u : static_cast<unsigned int>(std::min(sq, 65535)); }

// Weight slots of a pixel.
enum { kLeft = 0, kUp = 1, kRight = 2, kDown = 3 };

// One pass of the sweep. sx and sy (+1 or -1) are the column and row
// directions; the pass visits rows 1 .. H-1 (sy = +1) or H-2 .. 0 (sy = -1) and
// likewise columns, and relaxes every visited pixel from the pixel it came from
// in its row (x - sx) and in its column (y - sy). Seeds become 0 when visited.
void sweep_pass(const unsigned int* weights, int W, int H, const unsigned char* labels, std::ptrdiff_t labelStep,
                unsigned int* d, std::ptrdiff_t dStride, unsigned char seed, int sx, int sy) {
  const int hSlot = sx > 0 ? kLeft : kRight;
  const int vSlot = sy > 0 ? kUp : kDown;
  const int y0 = sy > 0 ? 1 : H - 2, x0 = sx > 0 ? 1 : W - 2;
  const std::ptrdiff_t back = -sy * dStride;  // the row already passed
  for (int y = y0; sy > 0 ? y < H : y >= 0; y += sy) {
    const unsigned char* lab = labels + y * labelStep;
    unsigned int* row = d + y * dStride;
    const unsigned int* w = weights + static_cast<std::ptrdiff_t>(y) * W * 4;
    for (int x = x0; sx > 0 ? x < W : x >= 0; x += sx) {
      if (lab[x] == seed) {
        row[x] = 0;
        continue;
      }
      const unsigned int* wx = w + x * 4;
      unsigned int best = row[x];
      const unsigned int a = row[x - sx] + wx[hSlot];
      const unsigned int b = row[x + back] + wx[vSlot];
      if (a < best) best = a;
      if (b < best) best = b;
      row[x] = best;
    }
  }
}

// Fills the map with the unreached distance and runs the four passes.
void sweep(const unsigned int* weights, int W, int H, const unsigned char* labels, std::ptrdiff_t labelStep,
           unsigned int* d, std::ptrdiff_t dStride, unsigned char seed) {
  geo::fill_unreached(d, dStride, W, H);
  sweep_pass(weights, W, H, labels, labelStep, d, dStride, seed, +1, +1);
  sweep_pass(weights, W, H, labels, labelStep, d, dStride, seed, -1, -1);
  sweep_pass(weights, W, H, labels, labelStep, d, dStride, seed, -1, +1);
  sweep_pass(weights, W, H, labels, labelStep, d, dStride, seed, +1, -1);
}

}  // namespace

GeoSeg::GeoSeg() : weights(nullptr), dist(nullptr), width(0), height(0), weight_stride(0) {}

GeoSeg::~GeoSeg() {
  delete[] weights;
  delete[] dist;
}

int GeoSeg::SetImage(const unsigned char* image, int W, int H, int step, int pixelStep) {
  delete[] weights;
  delete[] dist;
  weights = nullptr;
  dist = nullptr;
  if (!image) return -1;

  // Both arrays or neither: a failed allocation leaves the object empty.
  const long long n = static_cast<long long>(W) * H;
  std::unique_ptr<unsigned int[]> newWeights(new unsigned int[4 * n]);
  dist = new unsigned int[n];
  weights = newWeights.release();
  width = W;
  height = H;
  weight_stride = W;

  // The right and lower edges are measured here; the left and upper ones are
  // the same edges seen from the other pixel, already in place.
  for (int y = 0; y < H; ++y) {
    const unsigned char* px = image + static_cast<std::ptrdiff_t>(y) * step;
    unsigned int* w = weights + static_cast<std::ptrdiff_t>(y) * W * 4;
    const unsigned int* wUp = y > 0 ? w - static_cast<std::ptrdiff_t>(W) * 4 : nullptr;
    for (int x = 0; x < W; ++x, px += pixelStep, w += 4) {
      w[kRight] = edge_weight(x + 1 < W ? geo::colour_distance(px, px + pixelStep) : 0);
      w[kDown] = edge_weight(y + 1 < H ? geo::colour_distance(px, px + step) : 0);
      w[kLeft] = x > 0 ? (w - 4)[kRight] : 1u;
      w[kUp] = wUp ? wUp[x * 4 + kDown] : 1u;
    }
  }
  return 0;
}

int GeoSeg::GetDist(const unsigned char* labels, int labelStep, unsigned int* out, int distStep, unsigned char seed) {
  if (!weights) return 0;
  sweep(weights, width, height, labels, labelStep, out, distStep, seed);
  return 0;
}

int GeoSeg::GetProb(const unsigned char* labels, int labelStep, float* prob, int probStep) {
  if (!weights || !dist) return 0;
  sweep(weights, width, height, labels, labelStep, dist, width, 2);
  geo::store_as_float(dist, width, prob, probStep, width, height);
  sweep(weights, width, height, labels, labelStep, dist, width, 1);
  geo::store_ratio(dist, width, prob, probStep, width, height);
  return 0;
}
