// Two-dimensional chamfer distance field: the weight record shared with the
// three-dimensional field, and the transform that carries seed distances
// through the 0 pixels of a labelled plane in four fixed raster passes.

#include <cstddef>
#include <memory>
#include <vector>

#include "softedge/kx_image.h"

namespace kx {

namespace dfp_c8 {
// Passes 1-4, four neighbours each: the eight neighbours in raster order,
// then N, NE, E, SE, S, SW, W, NW.
const int PCD[16][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0},  {-1, 1}, {0, 1},  {1, 1},
                        {0, -1},  {1, -1}, {1, 0},  {1, 1},  {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
const int PWI[16] = {0, 1, 2, 3, 4, 5, 6, 7, 1, 2, 4, 7, 6, 5, 3, 0};
}  // namespace dfp_c8

dist_field* ipf_create_distance_field_2d(int width, int height, unsigned short straight_weight) {
  std::unique_ptr<dist_field> f(new dist_field);
  f->width = width;
  f->height = height;
  f->depth = 1;
  f->nbr_count = 8;
  f->flags = 1;
  f->weights = new unsigned short[8];
  const unsigned short s = straight_weight;
  const unsigned short d = static_cast<unsigned short>(static_cast<unsigned int>(static_cast<double>(s) * 1.414));
  // NW N NE W E SW S SE
  const unsigned short w[8] = {d, s, d, s, s, d, s, d};
  for (int i = 0; i < 8; ++i) f->weights[i] = w[i];
  return f.release();
}

// Frees any record, two- or three-dimensional: both keep their weights in
// one array allocation.
void ipf_release_distance_field(dist_field* field) {
  if (!field) return;
  delete[] field->weights;
  delete field;
}

namespace {

// One (x, y) entry of the nearest-seed map, laid out as the caller's pairs.
struct SeedPos {
  unsigned short x;
  unsigned short y;
};

// The work planes keep a margin of one cell on every side; the margin holds
// kDistanceUnreached, so neighbours outside the image never win (their
// candidate is at least kDistanceUnreached and no distance exceeds it).
constexpr int kMargin = 1;

// Weight index (raster neighbour order, centre skipped) of offset (dx, dy).
int weight_index(int dx, int dy) {
  const int i = (dy + 1) * 3 + (dx + 1);
  return i > 4 ? i - 1 : i;
}

struct PassPlan {
  bool top_down;
  bool left_to_right;
  std::ptrdiff_t off[4];  // neighbour offsets in the work plane, in pass order
  int wi[4];              // their weight indices
};

struct Planes {
  const unsigned char* mask;
  int mask_step;
  int width;
  int height;
  unsigned char seed;
  const unsigned short* weights;
  unsigned int* dist;  // work plane at image pixel (0, 0)
  SeedPos* pos;        // pair plane at image pixel (0, 0), or null
  std::ptrdiff_t ws;   // work plane stride in cells
};

// One pass. kNearest keeps a winner per pixel and copies its seed position;
// without it the new distance is the plain minimum. kShared reads the one
// shared table, otherwise each pixel's own eight weights.
template <bool kNearest, bool kShared>
void run_pass(const Planes& p, const PassPlan& plan) {
  const unsigned int kFar = kDistanceUnreached;
  const std::ptrdiff_t o0 = plan.off[0], o1 = plan.off[1], o2 = plan.off[2], o3 = plan.off[3];
  const int i0 = plan.wi[0], i1 = plan.wi[1], i2 = plan.wi[2], i3 = plan.wi[3];
  const unsigned int sw0 = p.weights[i0], sw1 = p.weights[i1], sw2 = p.weights[i2], sw3 = p.weights[i3];
  const int x0 = plan.left_to_right ? 0 : p.width - 1;
  const int xstep = plan.left_to_right ? 1 : -1;
  const int xend = plan.left_to_right ? p.width : -1;

  for (int r = 0; r < p.height; ++r) {
    const int y = plan.top_down ? r : p.height - 1 - r;
    const unsigned char* m = p.mask + static_cast<std::ptrdiff_t>(y) * p.mask_step;
    unsigned int* d = p.dist + y * p.ws;
    SeedPos* s = kNearest ? p.pos + y * p.ws : nullptr;
    const unsigned short* wrow = kShared ? nullptr : p.weights + static_cast<std::size_t>(y) * p.width * 8;
    for (int x = x0; x != xend; x += xstep) {
      const unsigned char label = m[x];
      if (label == p.seed) {
        d[x] = 0;
        continue;
      }
      if (label != 0) {
        d[x] = kFar;
        continue;
      }
      unsigned int w0 = sw0, w1 = sw1, w2 = sw2, w3 = sw3;
      if (!kShared) {
        const unsigned short* w = wrow + static_cast<std::size_t>(x) * 8;
        w0 = w[i0];
        w1 = w[i1];
        w2 = w[i2];
        w3 = w[i3];
      }
      unsigned int* c = d + x;
      const unsigned int c0 = c[o0] + w0, c1 = c[o1] + w1, c2 = c[o2] + w2, c3 = c[o3] + w3;
      if (!kNearest) {
        // Plain minimum; the order of the four does not matter here.
        unsigned int best = *c;
        best = c0 < best ? c0 : best;
        best = c1 < best ? c1 : best;
        best = c2 < best ? c2 : best;
        best = c3 < best ? c3 : best;
        *c = best;
      } else {
        // Strictly less: ties keep the current value, and among equal
        // candidates the neighbour listed first.
        unsigned int best = *c;
        std::ptrdiff_t win = 0;
        bool found = false;
        if (c0 < best) { best = c0; win = o0; found = true; }
        if (c1 < best) { best = c1; win = o1; found = true; }
        if (c2 < best) { best = c2; win = o2; found = true; }
        if (c3 < best) { best = c3; win = o3; found = true; }
        if (found) {
          *c = best;
          s[x] = s[x + win];
        }
      }
    }
  }
}

// The matting engine's case (shared table, no nearest map): the same result
// as run_pass<false, true>, faster. Of a pass's four neighbours exactly one
// lies in the pixel's own row, the pixel scanned just before; its value is
// carried in a register instead of being read back from the plane, which
// shortens the dependency from one pixel to the next. Without a winner the
// order in which the four candidates enter the minimum does not matter.
void run_pass_min_shared(const Planes& p, const PassPlan& plan) {
  const unsigned int kFar = kDistanceUnreached;
  int in_row = 0;
  while (plan.off[in_row] != 1 && plan.off[in_row] != -1) ++in_row;
  std::ptrdiff_t oo[3];
  unsigned int ow[3];
  for (int j = 0, n = 0; j < 4; ++j)
    if (j != in_row) {
      oo[n] = plan.off[j];
      ow[n++] = p.weights[plan.wi[j]];
    }
  const unsigned int wc = p.weights[plan.wi[in_row]];
  const int x0 = plan.left_to_right ? 0 : p.width - 1;
  const int xstep = plan.left_to_right ? 1 : -1;
  const int xend = plan.left_to_right ? p.width : -1;
  for (int r = 0; r < p.height; ++r) {
    const int y = plan.top_down ? r : p.height - 1 - r;
    const unsigned char* m = p.mask + static_cast<std::ptrdiff_t>(y) * p.mask_step;
    unsigned int* d = p.dist + y * p.ws;
    unsigned int prev = kFar;
    for (int x = x0; x != xend; x += xstep) {
      const unsigned char label = m[x];
      if (label == p.seed) {
        prev = d[x] = 0;
        continue;
      }
      if (label != 0) {
        prev = d[x] = kFar;
        continue;
      }
      const unsigned int* c = d + x;
      unsigned int best = *c;
      const unsigned int ca = c[oo[0]] + ow[0], cb = c[oo[1]] + ow[1], cc = c[oo[2]] + ow[2];
      best = ca < best ? ca : best;
      best = cb < best ? cb : best;
      best = cc < best ? cc : best;
      const unsigned int ci = prev + wc;
      best = ci < best ? ci : best;
      prev = d[x] = best;
    }
  }
}

template <bool kNearest>
void run_passes(const Planes& p, const PassPlan* plans, bool shared) {
  for (int k = 0; k < 4; ++k) {
    if (!kNearest && shared)
      run_pass_min_shared(p, plans[k]);
    else if (shared)
      run_pass<kNearest, true>(p, plans[k]);
    else
      run_pass<kNearest, false>(p, plans[k]);
  }
}

}  // namespace

int ipf_distance_transform_2d(dist_field* field, const unsigned char* mask, unsigned short width,
                              unsigned short height, int mask_step, unsigned char seed, unsigned int* dist,
                              int dist_step, unsigned short* nearest, int nearest_step) {
  if (!field || !dist || !mask) return -1;
  if (field->width != width || field->height != height) return -1;
  const int w = width, h = height;
  if (w == 0 || h == 0) return -1;

  const std::ptrdiff_t ws = w + 2 * kMargin;
  const std::size_t cells = static_cast<std::size_t>(ws) * (h + 2 * kMargin);
  const std::ptrdiff_t origin = kMargin * ws + kMargin;
  std::vector<unsigned int> work(cells, kDistanceUnreached);
  std::vector<SeedPos> pos;
  if (nearest) {
    pos.assign(cells, SeedPos{0, 0});
    for (int y = 0; y < h; ++y) {
      SeedPos* row = pos.data() + origin + y * ws;
      for (int x = 0; x < w; ++x) row[x] = SeedPos{static_cast<unsigned short>(x), static_cast<unsigned short>(y)};
    }
  }

  if (field->nbr_count == 8) {
    PassPlan plans[4];
    for (int k = 0; k < 4; ++k) {
      plans[k].top_down = k == 0 || k == 2;
      plans[k].left_to_right = k == 0 || k == 3;
      for (int j = 0; j < 4; ++j) {
        const int dx = dfp_c8::PCD[4 * k + j][0], dy = dfp_c8::PCD[4 * k + j][1];
        plans[k].off[j] = dy * ws + dx;
        plans[k].wi[j] = weight_index(dx, dy);
      }
    }
    const Planes p{mask, mask_step, w, h, seed, field->weights, work.data() + origin,
                   nearest ? pos.data() + origin : nullptr, ws};
    const bool shared = (field->flags & 1u) != 0;
    if (nearest)
      run_passes<true>(p, plans, shared);
    else
      run_passes<false>(p, plans, shared);
  }

  const int work_bytes = static_cast<int>(ws * sizeof(unsigned int));
  ipf_memcpy_2d(work.data() + origin, w * static_cast<int>(sizeof(unsigned int)), h, work_bytes, dist,
                dist_step * static_cast<int>(sizeof(unsigned int)));
  if (nearest)
    ipf_memcpy_2d(pos.data() + origin, w * static_cast<int>(sizeof(SeedPos)), h, work_bytes, nearest,
                  nearest_step * static_cast<int>(sizeof(SeedPos)));
  return -1;
}

}  // namespace kx
