// Twenty-four-neighbour geodesic distances (GeoSegN24): 16-bit weights to the
// 24 other pixels of the 5 x 5 window, scaled to a mean of 128, four raster
// passes over a distance map with a two-cell margin, seeds of other labels as
// barriers, and the distance-ratio and top-tenth-normalised values built on them.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "geo_seg_detail.h"
#include "softedge/geo_seg.h"
#include "softedge/kx_image.h"

namespace {

using geo::kUnreached;

constexpr int kSlots = 24;
constexpr int kHalf = 12;  // slots 0 .. 11: the neighbours above and to the left

// Window position of every slot: the 5 x 5 window in raster order without its
// centre (the order ipf_calc_nbr_offset lists it in). Slot 23 - k is the
// opposite of slot k.
constexpr int slot_dx(int k) { return (k < kHalf ? k : k + 1) % 5 - 2; }
constexpr int slot_dy(int k) { return (k < kHalf ? k : k + 1) / 5 - 2; }

inline bool inside(int x, int y, int W, int H) {
  return static_cast<unsigned>(x) < static_cast<unsigned>(W) && static_cast<unsigned>(y) < static_cast<unsigned>(H);
}

// Squared colour differences of a pixel to the neighbours of slots 0 .. n-1
// (n = 12: the upper-left half; n = 24: the whole window), 0 for a neighbour
// outside the image. Returns their sum.
inline int window_differences(const unsigned char* px, int x, int y, int W, int H, const int* offsets, int n, int* sq) {
  int total = 0;
  if (x >= 2 && x + 2 < W && y >= 2 && (n <= kHalf || y + 2 < H)) {
    for (int k = 0; k < n; ++k) {
      sq[k] = geo::colour_distance(px, px + offsets[k]);
      total += sq[k];
    }
    return total;
  }
  for (int k = 0; k < n; ++k) {
    sq[k] = inside(x + slot_dx(k), y + slot_dy(k), W, H) ? geo::colour_distance(px, px + offsets[k]) : 0;
    total += sq[k];
  }
  return total;
}

// (int)v truncated with saturation (NaN gives 0), then above 65535 -> 65535
// and 0 -> 1. v is never negative (a non-negative scale times a non-negative
// difference), so everything below 1, and NaN, ends at 1.
inline unsigned short slot_weight(float v) {
  const float limited = v >= 1.0f ? (v <= 65535.0f ? v : 65535.0f) : 1.0f;
  return static_cast<unsigned short>(static_cast<int>(limited));
}

// The slots a pass relaxes from: the neighbours in rows it has already passed
// (dy against the row direction sy) and the two it has just passed in its own
// row (dx against the column direction sx).
struct PassSlots {
  int slot[kHalf];
};

constexpr PassSlots pass_slots(int sx, int sy) {
  PassSlots p{};
  int n = 0;
  for (int k = 0; k < kSlots; ++k)
    if (slot_dy(k) * sy < 0 || (slot_dy(k) == 0 && slot_dx(k) * sx < 0)) p.slot[n++] = k;
  return p;
}

// One pass over the padded map: rows 2 .. H-1 (SY = +1) or H-3 .. 0 (SY = -1),
// columns likewise with SX. A seed becomes 0, another non-zero label a barrier,
// an unlabelled pixel the cheapest of its distance and its pass neighbours'
// distances plus the slot weights. Neighbours outside the image read the
// margin, which holds the unreached distance.
template <int SX, int SY>
void sweep_pass(const unsigned short* weights, int W, int H, const unsigned char* labels, std::ptrdiff_t labelStep,
                unsigned int* pad, const int* padOffsets, unsigned char seed) {
  constexpr PassSlots ps = pass_slots(SX, SY);
  const std::ptrdiff_t padStride = static_cast<std::ptrdiff_t>(W) + 4;
  std::ptrdiff_t off[kHalf];
  for (int j = 0; j < kHalf; ++j) off[j] = padOffsets[ps.slot[j]];
  const int y0 = SY > 0 ? 2 : H - 3, x0 = SX > 0 ? 2 : W - 3;
  for (int y = y0; SY > 0 ? y < H : y >= 0; y += SY) {
    const unsigned char* lab = labels + y * labelStep;
    unsigned int* row = pad + (y + 2) * padStride + 2;
    const unsigned short* wRow = weights + static_cast<std::ptrdiff_t>(y) * W * kSlots;
    for (int x = x0; SX > 0 ? x < W : x >= 0; x += SX) {
      const unsigned char l = lab[x];
      if (l == seed) {
        row[x] = 0;
        continue;
      }
      if (l != 0) {
        row[x] = kUnreached;
        continue;
      }
      const unsigned short* w = wRow + x * kSlots;
      const unsigned int* c = row + x;
      unsigned int best = *c;
      for (int j = 0; j < kHalf; ++j) {
        const unsigned int cand = c[off[j]] + w[ps.slot[j]];
        if (cand < best) best = cand;
      }
      row[x] = best;
    }
  }
}

// Fills the whole padded map, margins included, then runs the four passes.
void sweep(const unsigned short* weights, int W, int H, const unsigned char* labels, std::ptrdiff_t labelStep,
           unsigned int* pad, unsigned char seed) {
  geo::fill_unreached(pad, static_cast<std::ptrdiff_t>(W) + 4, W + 4, H + 4);
  int padOffsets[kSlots];
  kx::ipf_calc_nbr_offset(2, 2, W + 4, 1, padOffsets, true);
  sweep_pass<+1, +1>(weights, W, H, labels, labelStep, pad, padOffsets, seed);
  sweep_pass<-1, -1>(weights, W, H, labels, labelStep, pad, padOffsets, seed);
  sweep_pass<-1, +1>(weights, W, H, labels, labelStep, pad, padOffsets, seed);
  sweep_pass<+1, -1>(weights, W, H, labels, labelStep, pad, padOffsets, seed);
}

// The normalising distance T of the one-sided values. Counting the distances
// from the top in bins of 8 (bin D >> 3), f is the first bin at which the count
// reaches g = (W * H) / 10 pixels and T = 8 * (f - 1); with g = 0 (fewer than
// 10 pixels), T = 8 * (M >> 3) for the largest distance M; when f is bin 0
// (fewer than g pixels at a distance of 8 or more), T = 0.
// The bin is found with two small counts instead of one counter per bin (up to
// 12,500,001 of them): coarse bins of 2048 bins first, then the bins of the one
// coarse bin that holds f.
unsigned int percentile_threshold(const unsigned int* d, std::ptrdiff_t stride, int W, int H) {
  if (W <= 0 || H <= 0) return 0;
  constexpr int kFineBits = 11;  // bins of 8 per coarse bin: 2048
  constexpr int kCoarseShift = 3 + kFineBits;
  unsigned int maxD = 0;
  for (int y = 0; y < H; ++y) {
    const unsigned int* row = d + y * stride;
    for (int x = 0; x < W; ++x) maxD = std::max(maxD, row[x]);
  }
  long long remaining = static_cast<long long>(W) * H / 10;
  if (remaining <= 0) return 8u * (maxD >> 3);

  std::vector<long long> coarse((maxD >> kCoarseShift) + 1, 0);
  for (int y = 0; y < H; ++y) {
    const unsigned int* row = d + y * stride;
    for (int x = 0; x < W; ++x) ++coarse[row[x] >> kCoarseShift];
  }
  // The total count is W * H >= remaining, so the walk always stops.
  std::size_t b = coarse.size() - 1;
  while (coarse[b] < remaining) remaining -= coarse[b--];

  std::vector<long long> fine(std::size_t{1} << kFineBits, 0);
  for (int y = 0; y < H; ++y) {
    const unsigned int* row = d + y * stride;
    for (int x = 0; x < W; ++x)
      if ((row[x] >> kCoarseShift) == b) ++fine[(row[x] >> 3) & ((1u << kFineBits) - 1)];
  }
  std::size_t j = fine.size() - 1;
  while (fine[j] < remaining) remaining -= fine[j--];

  const unsigned int f = static_cast<unsigned int>((b << kFineBits) + j);
  return f == 0 ? 0u : 8u * (f - 1);
}

}  // namespace

GeoSegN24::GeoSegN24() : weights(nullptr), dist(nullptr), width(0), height(0), weight_stride(0) {}

GeoSegN24::~GeoSegN24() {
  delete[] weights;
  delete[] dist;
}

int GeoSegN24::SetImage(const unsigned char* image, int W, int H, int step, int pixelStep, void* /*unused*/) {
  delete[] weights;
  delete[] dist;
  weights = nullptr;
  dist = nullptr;
  if (!image) return -1;

  // Both arrays or neither: a failed allocation leaves the object empty.
  std::unique_ptr<unsigned short[]> newWeights(new unsigned short[kSlots * (static_cast<long long>(W) * H)]);
  dist = new unsigned int[(static_cast<long long>(W) + 4) * (static_cast<long long>(H) + 4)];
  weights = newWeights.release();
  width = W;
  height = H;
  weight_stride = W;

  int imgOffsets[kSlots];
  kx::ipf_calc_nbr_offset(2, 2, step, pixelStep, imgOffsets, true);

  // Mean squared difference over the 12 upper-left slots of every pixel, a
  // neighbour outside the image counting 0. The values are integers whose
  // total stays far below 2^53, so an integer sum equals the double sum in any
  // order.
  int sq[kSlots];
  long long sum = 0;
  for (int y = 0; y < H; ++y) {
    const unsigned char* px = image + static_cast<std::ptrdiff_t>(y) * step;
    for (int x = 0; x < W; ++x, px += pixelStep) sum += window_differences(px, x, y, W, H, imgOffsets, kHalf, sq);
  }
  // A uniform image gives 0 / ... = 0 and an infinite scale; every weight is 1 then.
  const float scale = static_cast<float>(128.0 / (static_cast<double>(sum) / (12.0 * W * H)));

  // Each upper-left slot k of a pixel is weighed, and the neighbour's opposite
  // slot 23 - k carries the same weight. Since the squared difference is
  // symmetric, every pixel weighs its lower-right slots itself from the same
  // difference, which gives the same value without writes into earlier rows.
  // A lower-right slot whose neighbour lies outside the image is never relaxed
  // through (the margin holds the unreached distance); it holds 1, like an
  // upper-left slot outside the image.
  for (int y = 0; y < H; ++y) {
    const unsigned char* px = image + static_cast<std::ptrdiff_t>(y) * step;
    unsigned short* w = weights + static_cast<std::ptrdiff_t>(y) * W * kSlots;
    for (int x = 0; x < W; ++x, px += pixelStep, w += kSlots) {
      window_differences(px, x, y, W, H, imgOffsets, kSlots, sq);
      for (int k = 0; k < kSlots; ++k) w[k] = slot_weight(scale * static_cast<float>(sq[k]));
    }
  }
  return 0;
}

int GeoSegN24::GetDist(const unsigned char* labels, int labelStep, unsigned int* out, int distStep,
                       unsigned char seed) {
  if (!weights || !dist) return 0;
  sweep(weights, width, height, labels, labelStep, dist, seed);
  const int padStride = width + 4;
  kx::ipf_memcpy_2d(dist + 2 * padStride + 2, width * static_cast<int>(sizeof(unsigned int)), height,
                    padStride * static_cast<int>(sizeof(unsigned int)), out,
                    distStep * static_cast<int>(sizeof(unsigned int)));
  return 0;
}

int GeoSegN24::GetProb(const unsigned char* labels, int labelStep, float* prob, int probStep, int mode,
                       unsigned char* /*unused*/) {
  if (mode < 1 || mode > 3 || !weights || !dist) return -1;
  const int W = width, H = height;
  const std::ptrdiff_t padStride = static_cast<std::ptrdiff_t>(W) + 4;
  const unsigned int* d = dist + 2 * padStride + 2;

  if (mode & 2) {
    sweep(weights, W, H, labels, labelStep, dist, 2);
    if (mode & 1) {
      geo::store_as_float(d, padStride, prob, probStep, W, H);
      sweep(weights, W, H, labels, labelStep, dist, 1);
    }
  } else {
    sweep(weights, W, H, labels, labelStep, dist, 1);
  }
  if (mode == 3) {
    geo::store_ratio(d, padStride, prob, probStep, W, H);
    return -1;
  }

  const unsigned int T = percentile_threshold(d, padStride, W, H);
  const float s = 1.0f / static_cast<float>(T + 1);
  for (int y = 0; y < H; ++y) {
    const unsigned int* src = d + y * padStride;
    float* dst = prob + static_cast<std::ptrdiff_t>(y) * probStep;
    if (mode == 2)
      for (int x = 0; x < W; ++x) dst[x] = std::fma(-s, static_cast<float>(std::min(src[x], T)), 1.0f);
    else
      for (int x = 0; x < W; ++x) dst[x] = s * static_cast<float>(std::min(src[x], T));
  }
  return -1;
}
