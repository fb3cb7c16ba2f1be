// The plain four-pass chamfer rule over a work plane with a margin, copied to
// the caller's planes at the end. Private to the library, which runs it for
// per-pixel weight tables and for output planes it cannot write in place; the
// tests include it to check the fast passes.
#pragma once

#include <cstddef>
#include <vector>

#include "softedge/kx_image.h"

namespace kx {
namespace {
namespace chamfer_plain {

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

}  // namespace chamfer_plain

// The whole rule for a record and plane that passed the argument checks.
void distance_transform_2d_plain(const dist_field* field, const unsigned char* mask, int w, int h, int mask_step,
                                 unsigned char seed, unsigned int* dist, int dist_step, unsigned short* nearest,
                                 int nearest_step) {
  using namespace chamfer_plain;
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
}

}  // namespace
}  // namespace kx
