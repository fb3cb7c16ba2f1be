// Clean-up of trimaps and mattes between edits: settling pixels whose whole
// neighbourhood lies below or above a threshold, settling isolated unknown
// regions by what surrounds them, dropping unknown marks that a user alpha
// makes redundant, and keeping only the regions that a reference vouches for.
#include <cstddef>
#include <memory>

#include "softedge/kx_image.h"
#include "softedge/matte_tools.h"

namespace {

constexpr unsigned char kUnknown = 128;

// Classes of mat_erase_unknown_fragment; a region's accumulator keeps its
// neighbours' classes in the low nibble and its own class in the high one.
constexpr unsigned char kBelow = 1;
constexpr unsigned char kUnknownClass = 2;
constexpr unsigned char kBetween = 4;
constexpr unsigned char kAbove = 8;
constexpr unsigned char kUnknownRegion = kUnknownClass << 4;
constexpr unsigned char kKnownNeighbours = kBelow | kBetween | kAbove;

inline std::size_t plane_size(int width, int height) {
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Writes value into dst wherever the packed filtered plane passes the test
// (below lo, or above hi).
template <typename Test>
void mark_where(const unsigned char* filtered, int width, int height, unsigned char* dst, int dstStep,
                unsigned char value, Test test) {
  for (int y = 0; y < height; ++y) {
    const unsigned char* f = filtered + static_cast<std::ptrdiff_t>(y) * width;
    unsigned char* d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < width; ++x)
      if (test(f[x])) d[x] = value;
  }
}

// The two neighbourhood tests shared by the whole-plane and brush-patch
// forms: 0 where the maximum is below lo, then 255 where the minimum is
// above hi, into dst1 and (when given) dst2. A side whose threshold cannot
// act (lo == 0, hi == 255) runs no filter. The minimum filter reads src after
// the zeros are written, so a destination that is src hands them on.
void threshold_by_extrema(const unsigned char* src, int width, int height, int srcStep, unsigned char* dst1,
                          int dst1Step, unsigned char* dst2, int dst2Step, int k, int iterations, int* margins,
                          unsigned char lo, unsigned char hi) {
  if (width <= 0 || height <= 0) return;
  std::unique_ptr<unsigned char[]> tmp(new unsigned char[plane_size(width, height)]);

  if (lo != 0) {
    kx::ipf_max_filter(src, width, height, srcStep, 1, tmp.get(), width, k, iterations, margins);
    auto below = [lo](unsigned char v) { return v < lo; };
    mark_where(tmp.get(), width, height, dst1, dst1Step, 0, below);
    if (dst2) mark_where(tmp.get(), width, height, dst2, dst2Step, 0, below);
  }
  if (hi != 255) {
    kx::ipf_min_filter(src, width, height, srcStep, 1, tmp.get(), width, k, iterations, margins);
    auto above = [hi](unsigned char v) { return v > hi; };
    mark_where(tmp.get(), width, height, dst1, dst1Step, 255, above);
    if (dst2) mark_where(tmp.get(), width, height, dst2, dst2Step, 255, above);
  }
}

}  // namespace

void mat_shrink_unknown_mm(const unsigned char* src, int width, int height, int srcStep, unsigned char* dst,
                           int dstStep, int k, int iterations, unsigned char lo, unsigned char hi) {
  if (!src || !dst) return;
  threshold_by_extrema(src, width, height, srcStep, dst, dstStep, nullptr, 0, k, iterations, nullptr, lo, hi);
}

void mat_brush_threshold(const unsigned char* src, int width, int height, int srcStep, unsigned char* dst1,
                         int dst1Step, unsigned char* dst2, int dst2Step, int k, int* margins, unsigned char lo,
                         unsigned char hi) {
  threshold_by_extrema(src, width, height, srcStep, dst1, dst1Step, dst2, dst2Step, k, 1, margins, lo, hi);
}

void mat_erase_unknown_fragment(unsigned char* plane, int width, int height, int step, unsigned char lo,
                                unsigned char hi) {
  if (!plane) return;
  if (width <= 0 || height <= 0) return;

  // Class of every value; 128 is tested first, so it is unknown whatever the
  // thresholds say.
  unsigned char class_of[256];
  for (int v = 0; v < 256; ++v)
    class_of[v] = v == kUnknown ? kUnknownClass : v < lo ? kBelow : v > hi ? kAbove : kBetween;

  const std::size_t n = plane_size(width, height);
  std::unique_ptr<unsigned char[]> cls(new unsigned char[n]);
  for (int y = 0; y < height; ++y) {
    const unsigned char* p = plane + static_cast<std::ptrdiff_t>(y) * step;
    unsigned char* c = cls.get() + static_cast<std::ptrdiff_t>(y) * width;
    for (int x = 0; x < width; ++x) c[x] = class_of[p[x]];
  }

  std::unique_ptr<int[]> labels(new int[n]);
  const int count = kx::ipf_connected_component(cls.get(), width, height, width, labels.get(), width);
  std::unique_ptr<unsigned char[]> acc(new unsigned char[count]());

  // Inner pixels only, so that every pixel has its four neighbours.
  for (int y = 1; y < height - 1; ++y) {
    const unsigned char* c = cls.get() + static_cast<std::ptrdiff_t>(y) * width;
    const int* lab = labels.get() + static_cast<std::ptrdiff_t>(y) * width;
    for (int x = 1; x < width - 1; ++x)
      acc[lab[x]] |= static_cast<unsigned char>(c[x - 1] | c[x + 1] | c[x - width] | c[x + width] | (c[x] << 4));
  }

  // Each accumulator turns into its region's value for the unknown pixels.
  // An unknown region without an inner pixel has no bits and becomes 0.
  for (int l = 0; l < count; ++l) {
    unsigned char value = 0;
    if (acc[l] & kUnknownRegion) {
      const unsigned char m = acc[l] & kKnownNeighbours;
      value = m == kBelow ? 0 : m == kAbove ? 255 : kUnknown;
    }
    acc[l] = value;
  }

  for (int y = 0; y < height; ++y) {
    unsigned char* p = plane + static_cast<std::ptrdiff_t>(y) * step;
    const int* lab = labels.get() + static_cast<std::ptrdiff_t>(y) * width;
    for (int x = 0; x < width; ++x)
      if (p[x] == kUnknown) p[x] = acc[lab[x]];
  }
}

void mat_rectify_uialpha(const unsigned char* trimap, int width, int height, int trimapStep,
                         const unsigned char* userAlpha, int userAlphaStep, unsigned char* alpha, int alphaStep,
                         int t) {
  for (int y = 0; y < height; ++y) {
    const unsigned char* tri = trimap + static_cast<std::ptrdiff_t>(y) * trimapStep;
    const unsigned char* u = userAlpha + static_cast<std::ptrdiff_t>(y) * userAlphaStep;
    unsigned char* a = alpha + static_cast<std::ptrdiff_t>(y) * alphaStep;
    for (int x = 0; x < width; ++x) {
      if (u[x] == kUnknown || a[x] == kUnknown || tri[x] != kUnknown) continue;
      // -t < d < t, written with -d (within +-255) since -t does not exist
      // for the lowest int.
      const int d = static_cast<int>(u[x]) - static_cast<int>(a[x]);
      if (d < t && -d < t) a[x] = kUnknown;
    }
  }
}

void mat_remove_isolated(const unsigned char* alpha, int width, int height, int alphaStep,
                         const unsigned char* ref, int refStep, unsigned char* dst, int dstStep, int t) {
  // Without an alpha there is nothing to split into regions.
  if (!alpha) return;
  if (width <= 0 || height <= 0) return;

  // Two levels: 1 at or above t, 0 below (all 1 for t <= 0, all 0 from 256).
  const std::size_t n = plane_size(width, height);
  std::unique_ptr<unsigned char[]> level(new unsigned char[n]);
  const unsigned char cut = static_cast<unsigned char>(t <= 0 ? 0 : t >= 255 ? 255 : t);
  const unsigned char top = t >= 256 ? 0 : 1;
  kx::ipf_threshold(alpha, width, height, alphaStep, level.get(), width, cut, cut, 0, 0, top);

  std::unique_ptr<int[]> labels(new int[n]);
  const int count = kx::ipf_connected_component(level.get(), width, height, width, labels.get(), width);

  // A region is vouched for by any reference pixel above t that is known.
  std::unique_ptr<unsigned char[]> vouched(new unsigned char[count]());
  for (int y = 0; y < height; ++y) {
    const unsigned char* r = ref + static_cast<std::ptrdiff_t>(y) * refStep;
    const int* lab = labels.get() + static_cast<std::ptrdiff_t>(y) * width;
    for (int x = 0; x < width; ++x)
      if (r[x] != kUnknown && static_cast<int>(r[x]) > t) vouched[lab[x]] = 1;
  }

  for (int y = 0; y < height; ++y) {
    const unsigned char* a = alpha + static_cast<std::ptrdiff_t>(y) * alphaStep;
    const int* lab = labels.get() + static_cast<std::ptrdiff_t>(y) * width;
    unsigned char* d = dst + static_cast<std::ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < width; ++x) d[x] = vouched[lab[x]] ? a[x] : 0;
  }
}
