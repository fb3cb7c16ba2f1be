// Three-dimensional chamfer distance field: the 26-neighbour weight record and
// the transform that carries seed distances through the 0 voxels of a
// labelled volume in eight fixed raster passes over a padded work volume.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <vector>

#include "softedge/kx_distance_3d.h"
#include "softedge/kx_image.h"

namespace kx {

namespace {

constexpr int kNeighbours = 26;

// Raster neighbour order: dz slowest, then dy, dx fastest, each -1, 0, 1,
// the centre skipped. Calls f(index, dx, dy, dz) for the 26 offsets.
template <class F>
void for_each_neighbour(F f) {
  int i = 0;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (dx || dy || dz) f(i++, dx, dy, dz);
}

// Weight indices of the two in-row neighbours (-1, 0, 0) and (1, 0, 0).
constexpr int kWest = 12;
constexpr int kEast = 13;

}  // namespace

dist_field* ipf_create_distance_field_3d(int width, int height, int depth, unsigned short straight_weight) {
  std::unique_ptr<dist_field> f(new dist_field);
  f->width = width;
  f->height = height;
  f->depth = depth;
  f->nbr_count = kNeighbours;
  f->flags = 1;
  f->weights = new unsigned short[kNeighbours];
  const double s = straight_weight;
  // Face, edge and corner steps by the number of coordinates that change.
  const unsigned short step_weight[4] = {
      0, straight_weight, static_cast<unsigned short>(static_cast<unsigned int>(s * 1.414)),
      static_cast<unsigned short>(static_cast<unsigned int>(s * 1.732))};
  unsigned short* w = f->weights;
  for_each_neighbour([w, &step_weight](int i, int dx, int dy, int dz) {
    w[i] = step_weight[(dx != 0) + (dy != 0) + (dz != 0)];
  });
  return f.release();
}

namespace {

// One (x, y, z) entry of the nearest-seed map, laid out as the caller's triples.
struct SeedPos3 {
  unsigned short x, y, z;
};
static_assert(sizeof(SeedPos3) == 3 * sizeof(unsigned short), "nearest triples are packed");

// The padded work volume and what every pass reads. The one-cell margin
// holds kDistanceUnreached and is never written, so neighbours outside the
// volume never win (their candidate is at least kDistanceUnreached, and no
// distance exceeds it).
struct Volume {
  const unsigned char* mask;
  int width, height, depth;
  unsigned char seed;
  const unsigned short* weights;
  unsigned int* dist;           // work cell of voxel (0, 0, 0)
  SeedPos3* pos;                // triple of voxel (0, 0, 0), or null
  std::ptrdiff_t row, slice;    // cell steps of the work volume
  std::ptrdiff_t off[kNeighbours];
};

struct PassDir {
  bool x_up, y_up, z_up;
};
// The eight passes, in order.
constexpr PassDir kPasses[8] = {{true, true, true},   {false, false, false}, {false, true, true},
                                {true, false, false}, {true, false, true},   {false, true, false},
                                {false, false, true}, {true, true, false}};

// Calls f(z, y) for the rows of a pass in its slice and row order.
template <class F>
void for_each_row(const Volume& v, const PassDir& p, F f) {
  for (int zi = 0; zi < v.depth; ++zi) {
    const int z = p.z_up ? zi : v.depth - 1 - zi;
    for (int yi = 0; yi < v.height; ++yi) f(z, p.y_up ? yi : v.height - 1 - yi);
  }
}

// The rule, voxel by voxel: a seed gets 0, a wall kDistanceUnreached, a 0
// voxel the least of its current value and the 26 neighbours' current values
// plus their weights, taken only when strictly less, the first such neighbour
// in raster order winning ties; with a nearest map the voxel copies its
// winner's triple.
void pass_rule(const Volume& v, const PassDir& p) {
  const int x0 = p.x_up ? 0 : v.width - 1, xstep = p.x_up ? 1 : -1;
  for_each_row(v, p, [&](int z, int y) {
    const unsigned char* m = v.mask + (static_cast<std::ptrdiff_t>(z) * v.height + y) * v.width;
    const std::ptrdiff_t r = z * v.slice + y * v.row;
    unsigned int* d = v.dist + r;
    SeedPos3* s = v.pos ? v.pos + r : nullptr;
    for (int i = 0, x = x0; i < v.width; ++i, x += xstep) {
      if (m[x] == v.seed) {
        d[x] = 0;
        continue;
      }
      if (m[x] != 0) {
        d[x] = kDistanceUnreached;
        continue;
      }
      unsigned int best = d[x];
      int win = -1;
      for (int n = 0; n < kNeighbours; ++n) {
        const unsigned int c = d[x + v.off[n]] + v.weights[n];
        if (c < best) {
          best = c;
          win = n;
        }
      }
      if (win >= 0) {
        d[x] = best;
        if (s) s[x] = s[x + v.off[win]];
      }
    }
  });
}

// The same pass without a nearest map, a row at a time. While a row is
// scanned only its own voxels change, and of a voxel's neighbours only the
// one just behind it in the scan has changed since the row began. So the
// minimum over the current value and the other 25 candidates is taken for the
// whole row first, three neighbours of one neighbouring row at a time
// (contiguous loops the compiler vectorises), and one scan then folds in the
// neighbour behind and the labels. Without a winner the order of the
// candidates does not change the minimum.
void pass_rows_min(const Volume& v, const PassDir& p, unsigned int* pre) {
  const int w = v.width;
  const int behind = p.x_up ? kWest : kEast;
  const int ahead = p.x_up ? kEast : kWest;
  const unsigned int wb = v.weights[behind], wa = v.weights[ahead];
  const std::ptrdiff_t oa = v.off[ahead];
  for_each_row(v, p, [&](int z, int y) {
    const unsigned char* m = v.mask + (static_cast<std::ptrdiff_t>(z) * v.height + y) * w;
    unsigned int* d = v.dist + z * v.slice + y * v.row;
    for (int x = 0; x < w; ++x) {
      const unsigned int c = d[x + oa] + wa;
      pre[x] = c < d[x] ? c : d[x];
    }
    // The eight neighbouring rows: neighbours n, n + 1 and n + 2 are
    // dx = -1, 0, 1 of one row (indices 0-11 and 14-25; 12 and 13 are the
    // voxel's own row).
    for (int n = 0; n < kNeighbours; n += 3) {
      if (n == kWest) n = kEast + 1;
      const unsigned int* src = d + v.off[n + 1];
      const unsigned int w0 = v.weights[n], w1 = v.weights[n + 1], w2 = v.weights[n + 2];
      for (int x = 0; x < w; ++x) {
        const unsigned int c0 = src[x - 1] + w0, c1 = src[x] + w1, c2 = src[x + 1] + w2;
        unsigned int c = c0 < c1 ? c0 : c1;
        c = c2 < c ? c2 : c;
        pre[x] = c < pre[x] ? c : pre[x];
      }
    }
    const int x0 = p.x_up ? 0 : w - 1, xstep = p.x_up ? 1 : -1;
    unsigned int prev = d[x0 - xstep];  // margin cell
    // Branch-free, as seeds and walls may be scattered at random: a seed
    // gets 0, another non-zero label is a wall, a 0 voxel (unless 0 is the
    // seed label) takes the minimum.
    for (int i = 0, x = x0; i < w; ++i, x += xstep) {
      const unsigned int c = prev + wb;
      const unsigned int open = c < pre[x] ? c : pre[x];
      const unsigned int closed = m[x] == v.seed ? 0u : kDistanceUnreached;
      prev = d[x] = m[x] == 0 && v.seed != 0 ? open : closed;
    }
  });
}

// Copies the inner part of a padded work volume (elem bytes a cell) to a
// dense width x height x depth array. The steps go through ipf_memcpy_3d
// when they fit its int arguments, else slice by slice.
void copy_inner(const void* src, std::size_t elem, int width, int height, int depth, std::ptrdiff_t src_row,
                std::ptrdiff_t src_slice, void* dst) {
  const long long row_bytes = static_cast<long long>(width) * elem;
  const long long src_row_bytes = src_row * static_cast<long long>(elem);
  const long long src_slice_bytes = src_slice * static_cast<long long>(elem);
  const long long dst_slice_bytes = row_bytes * height;
  if (src_slice_bytes <= INT_MAX && dst_slice_bytes <= INT_MAX) {
    ipf_memcpy_3d(src, static_cast<int>(row_bytes), height, depth, static_cast<int>(src_row_bytes),
                  static_cast<int>(src_slice_bytes), dst, static_cast<int>(row_bytes),
                  static_cast<int>(dst_slice_bytes));
    return;
  }
  for (int z = 0; z < depth; ++z)
    ipf_memcpy_2d(static_cast<const unsigned char*>(src) + z * src_slice_bytes, static_cast<int>(row_bytes), height,
                  static_cast<int>(src_row_bytes), static_cast<unsigned char*>(dst) + z * dst_slice_bytes,
                  static_cast<int>(row_bytes));
}

}  // namespace

int ipf_distance_transform_3d(dist_field* field, const unsigned char* mask, unsigned short width,
                              unsigned short height, unsigned short depth, unsigned char seed, unsigned int* dist,
                              unsigned short* nearest) {
  if (!field || !mask || !dist) return -1;
  if (field->width != width || field->height != height || field->depth != depth) return -1;
  const int w = width, h = height, d = depth;
  if (w == 0 || h == 0 || d == 0) return -1;

  const std::ptrdiff_t row = w + 2, slice = row * (h + 2);
  const std::size_t cells = static_cast<std::size_t>(slice) * (d + 2);
  const std::ptrdiff_t origin = slice + row + 1;
  std::vector<unsigned int> work(cells, kDistanceUnreached);
  std::vector<SeedPos3> pos;
  if (nearest) {
    pos.assign(cells, SeedPos3{0, 0, 0});
    for (int z = 0; z < d; ++z)
      for (int y = 0; y < h; ++y) {
        SeedPos3* r = pos.data() + origin + z * slice + y * row;
        for (int x = 0; x < w; ++x)
          r[x] = SeedPos3{static_cast<unsigned short>(x), static_cast<unsigned short>(y),
                          static_cast<unsigned short>(z)};
      }
  }

  if (field->nbr_count == kNeighbours) {
    Volume v{mask, w, h, d, seed, field->weights, work.data() + origin, nearest ? pos.data() + origin : nullptr,
             row, slice, {}};
    for_each_neighbour([&v](int i, int dx, int dy, int dz) { v.off[i] = dz * v.slice + dy * v.row + dx; });
    if (nearest) {
      for (const PassDir& p : kPasses) pass_rule(v, p);
    } else {
      std::vector<unsigned int> pre(w);
      for (const PassDir& p : kPasses) pass_rows_min(v, p, pre.data());
    }
  }

  copy_inner(work.data() + origin, sizeof(unsigned int), w, h, d, row, slice, dist);
  if (nearest) copy_inner(pos.data() + origin, sizeof(SeedPos3), w, h, d, row, slice, nearest);
  return -1;
}

}  // namespace kx
