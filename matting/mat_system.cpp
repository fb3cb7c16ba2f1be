// The closed-form matting system over a masked region: the mat_data record,
// the builder mat_update (labels, unknowns, rows in ascending column order,
// window affinities, reuse of an earlier system's rows) and the solve
// mat_run, which pins the known rows in place and writes the alpha plane.
#include "softedge/mat_system.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "matting/mat_affinity.h"
#include "softedge/kx_image.h"

using softedge_matting::kRecordSlots;
using softedge_matting::kSlotDx;
using softedge_matting::kSlotDy;
using softedge_matting::kWindowPairs;

// ---------------------------------------------------------------------------
// mat_data
// ---------------------------------------------------------------------------

mat_data::mat_data()
    : np(0),
      values(nullptr),
      rhs(nullptr),
      row_ptr(nullptr),
      col_idx(nullptr),
      width(0),
      height(0),
      roi{0, 0, 0, 0},
      index_map_buf(nullptr),
      index_map(nullptr),
      pixel_index(nullptr),
      flags(nullptr),
      index_map_step(0),
      pixel_count(0),
      flag_count(0) {}

mat_data::~mat_data() { release(); }

void mat_data::create(int n) {
  release();
  const std::size_t rows = n > 0 ? static_cast<std::size_t>(n) : 0;
  // On an allocation failure the arrays made so far are released again, so
  // the system is left empty.
  try {
    values = new double[kRecordSlots * rows];
    rhs = new double[rows];
    row_ptr = new int[rows + 1];
    col_idx = new int[kRecordSlots * rows];
  } catch (...) {
    release();
    throw;
  }
  np = n;
}

void mat_data::release() {
  delete[] values;
  delete[] rhs;
  delete[] row_ptr;
  delete[] col_idx;
  values = nullptr;
  rhs = nullptr;
  row_ptr = nullptr;
  col_idx = nullptr;
  release_mask_data();
  np = 0;
}

void mat_data::release_mask_data() {
  delete[] index_map_buf;
  delete[] pixel_index;
  delete[] flags;
  index_map_buf = nullptr;
  index_map = nullptr;
  pixel_index = nullptr;
  flags = nullptr;
}

void mat_data::set_mask_data(int w, int h, const int* r, int* map_buf, int* map, int map_step, int* pixels,
                             int pixels_n, unsigned char* row_flags, int flags_n, unsigned char* /*unused*/) {
  width = w;
  height = h;
  std::copy(r, r + 4, roi);
  release_mask_data();
  index_map_buf = map_buf;
  index_map = map;
  index_map_step = map_step;
  pixel_index = pixels;
  pixel_count = pixels_n;
  flags = row_flags;
  flag_count = flags_n;
}

void mat_data::swap(mat_data& o) {
  std::swap(np, o.np);
  std::swap(values, o.values);
  std::swap(rhs, o.rhs);
  std::swap(row_ptr, o.row_ptr);
  std::swap(col_idx, o.col_idx);
  std::swap(width, o.width);
  std::swap(height, o.height);
  std::swap(roi, o.roi);
  std::swap(index_map_buf, o.index_map_buf);
  std::swap(index_map, o.index_map);
  std::swap(pixel_index, o.pixel_index);
  std::swap(flags, o.flags);
  std::swap(index_map_step, o.index_map_step);
  std::swap(pixel_count, o.pixel_count);
  std::swap(flag_count, o.flag_count);
}

// ---------------------------------------------------------------------------
// mat_update
// ---------------------------------------------------------------------------

namespace {

// Region labels: 0 outside, 1 copied row inside copied rows (centres no
// window), 2 second ring, 3 first ring (unknown), 4 mask (unknown), 5 copied
// unknown.
constexpr unsigned char kLabelOut = 0;
constexpr unsigned char kLabelInnerCopied = 1;
constexpr unsigned char kLabelRing2 = 2;
constexpr unsigned char kLabelRing1 = 3;
constexpr unsigned char kLabelMask = 4;
constexpr unsigned char kLabelCopied = 5;

// Marks, in dst, the 3 x 3 neighbourhood of every interior pixel that is
// non-zero in src (both rw x rh, packed).
void mark_neighbourhoods(const unsigned char* src, unsigned char* dst, int rw, int rh) {
  for (int y = 1; y <= rh - 2; ++y) {
    const unsigned char* s = src + static_cast<std::size_t>(y) * rw;
    for (int x = 1; x <= rw - 2; ++x) {
      if (!s[x]) continue;
      for (int dy = -1; dy <= 1; ++dy) {
        unsigned char* d = dst + static_cast<std::size_t>(y + dy) * rw + x - 1;
        d[0] = d[1] = d[2] = 1;
      }
    }
  }
}

// True when prev's rows can be matched to pixels of a width x height image.
bool prev_is_usable(const mat_data& prev, int width, int height) {
  if (!prev.pixel_index || !prev.flags || !prev.index_map) return false;
  if (!prev.values || !prev.row_ptr || !prev.col_idx || prev.np < 1) return false;
  if (prev.width != width || prev.height != height) return false;
  const int* r = prev.roi;
  if (r[0] >= r[2] || r[1] >= r[3]) return false;
  return r[0] >= 0 && r[1] >= 0 && r[2] <= width && r[3] <= height;
}

// prev's row number of image pixel (X, Y), -1 when prev has no row there.
int prev_row_at(const mat_data& prev, int X, int Y) {
  const int* r = prev.roi;
  if (X < r[0] || X >= r[2] || Y < r[1] || Y >= r[3]) return -1;
  const int k = prev.index_map[static_cast<std::ptrdiff_t>(Y - r[1]) * prev.index_map_step + (X - r[0])];
  return k < prev.np ? k : -1;
}

}  // namespace

void mat_update(const unsigned char* img, int width, int height, int imgStep, const unsigned char* mask,
                int maskStep, const mat_data& prev, mat_data& out, unsigned char* /*unused*/) {
  int box[4] = {0, 0, 0, 0};
  if (img && mask && width > 0 && height > 0) kx::ipf_get_mask_roi(mask, width, height, maskStep, box, 0);
  if (box[0] >= box[2] || box[1] >= box[3]) {
    out.release();
    return;
  }

  // Region: the box grown by 4 and clipped to the image.
  const int x0 = std::max(box[0] - 4, 0), y0 = std::max(box[1] - 4, 0);
  const int x1 = std::min(box[2] + 4, width), y1 = std::min(box[3] + 4, height);
  const int rw = x1 - x0, rh = y1 - y0;
  const std::size_t area = static_cast<std::size_t>(rw) * rh;

  // Labels: mask, first ring (unknowns) and second ring (window centres).
  std::vector<unsigned char> label(area), ring1(area), ring2(area);
  kx::ipf_memcpy_2d(mask + static_cast<std::ptrdiff_t>(y0) * maskStep + x0, rw, rh, maskStep, ring1.data(), rw);
  for (std::size_t i = 0; i < area; ++i) label[i] = ring1[i] ? kLabelMask : kLabelOut;
  mark_neighbourhoods(label.data(), ring1.data(), rw, rh);
  for (std::size_t i = 0; i < area; ++i)
    if (label[i] == kLabelOut && ring1[i]) label[i] = kLabelRing1;
  ring2 = ring1;
  mark_neighbourhoods(ring1.data(), ring2.data(), rw, rh);
  for (std::size_t i = 0; i < area; ++i)
    if (!ring1[i] && ring2[i]) label[i] = kLabelRing2;
  std::vector<unsigned char>().swap(ring1);
  std::vector<unsigned char>().swap(ring2);

  // Unknowns in raster order and the index map with its two-pixel frame.
  int np = 0;
  for (std::size_t i = 0; i < area; ++i) np += label[i] == kLabelRing1 || label[i] == kLabelMask;
  const int mstep = rw + 4;
  const std::size_t map_size = static_cast<std::size_t>(mstep) * (rh + 4);
  std::unique_ptr<int[]> map_buf(new int[map_size]);
  std::fill(map_buf.get(), map_buf.get() + map_size, -1);
  int* const imap = map_buf.get() + 2 * mstep + 2;
  std::unique_ptr<int[]> pixel_index(new int[np]);
  std::unique_ptr<unsigned char[]> flags(new unsigned char[np]);
  {
    int k = 0;
    for (int y = 0; y < rh; ++y) {
      for (int x = 0; x < rw; ++x) {
        const unsigned char l = label[static_cast<std::size_t>(y) * rw + x];
        if (l != kLabelRing1 && l != kLabelMask) continue;
        imap[y * mstep + x] = k;
        pixel_index[k] = (x0 + x) + (y0 + y) * width;
        flags[k] = l == kLabelRing1 ? 1 : 0;
        ++k;
      }
    }
  }
  int slot_off[kRecordSlots];
  for (int s = 0; s < kRecordSlots; ++s) slot_off[s] = kSlotDy[s] * mstep + kSlotDx[s];

  // Rows: the diagonal, then every forward neighbour that is an unknown, in
  // slot order, which is ascending column order.
  mat_data sys;
  sys.create(np);
  sys.row_ptr[0] = 1;
  for (int y = 0; y < rh; ++y) {
    for (int x = 0; x < rw; ++x) {
      const int* m = imap + y * mstep + x;
      const int k = *m;
      if (k < 0) continue;
      int pos = sys.row_ptr[k] - 1;
      sys.col_idx[pos++] = k + 1;
      for (int s = 1; s < kRecordSlots; ++s)
        if (m[slot_off[s]] >= 0) sys.col_idx[pos++] = m[slot_off[s]] + 1;
      sys.row_ptr[k + 1] = pos + 1;
    }
  }

  // Rows taken from prev: a row is copied when the same pixel had a row in
  // prev with the same neighbours.
  std::vector<unsigned char> copied(np, 0);
  if (prev_is_usable(prev, width, height)) {
    std::vector<int> old(np);
    for (int k = 0; k < np; ++k) old[k] = prev_row_at(prev, pixel_index[k] % width, pixel_index[k] / width);
    for (int k = 0; k < np; ++k) {
      const int o = old[k];
      if (o < 0) continue;
      const int start = sys.row_ptr[k] - 1, count = sys.row_ptr[k + 1] - sys.row_ptr[k];
      const int pstart = prev.row_ptr[o] - 1;
      if (prev.row_ptr[o + 1] - prev.row_ptr[o] != count) continue;
      bool same = count == kRecordSlots || count <= 1;
      if (!same) {
        same = true;
        for (int t = 1; t < count && same; ++t) same = prev.col_idx[pstart + t] == old[sys.col_idx[start + t] - 1] + 1;
      }
      if (!same) continue;
      std::copy(prev.values + pstart, prev.values + pstart + count, sys.values + start);
      copied[k] = 1;
    }
    for (int y = 0; y < rh; ++y)
      for (int x = 0; x < rw; ++x) {
        const int k = imap[y * mstep + x];
        if (k >= 0 && copied[k]) label[static_cast<std::size_t>(y) * rw + x] = kLabelCopied;
      }
    // A copied pixel whose eight neighbours are all copied centres no window:
    // every record such a window would touch belongs to a copied row. The
    // neighbours are judged by their labels before this pass (1 came from 5).
    for (int y = 1; y <= rh - 2; ++y) {
      for (int x = 1; x <= rw - 2; ++x) {
        unsigned char* l = label.data() + static_cast<std::size_t>(y) * rw + x;
        if (*l != kLabelCopied) continue;
        bool inner = true;
        for (int dy = -1; dy <= 1 && inner; ++dy)
          for (int dx = -1; dx <= 1 && inner; ++dx) {
            const unsigned char v = l[dy * rw + dx];
            inner = v >= kLabelCopied || v == kLabelInnerCopied;
          }
        if (inner) *l = kLabelInnerCopied;
      }
    }
  }

  // Records: one per unknown, plus one shared record that absorbs the
  // contributions of every other pixel and is never read.
  std::vector<double> rec(static_cast<std::size_t>(np + 1) * kRecordSlots, 0.0);
  std::vector<float> col(area * 3);
  softedge_matting::affinity_colors(img, imgStep, x0, y0, rw, rh, col.data());

  // Windows centred on the interior pixels of label 2 or more.
  const int rstride = rw * 3;
  int win_off[9];
  for (int p = 0; p < 9; ++p) win_off[p] = (p / 3 - 1) * mstep + (p % 3 - 1);
  for (int y = 1; y <= rh - 2; ++y) {
    for (int x = 1; x <= rw - 2; ++x) {
      if (label[static_cast<std::size_t>(y) * rw + x] < kLabelRing2) continue;
      const float* base = col.data() + static_cast<std::size_t>(y - 1) * rstride + 3 * (x - 1);
      const float* rows[3] = {base, base + rstride, base + 2 * rstride};
      double w[kWindowPairs];
      softedge_matting::window_affinities(rows, w);
      const int* m = imap + y * mstep + x;
      double* r[9];
      for (int p = 0; p < 9; ++p) {
        const int k = m[win_off[p]];
        r[p] = rec.data() + static_cast<std::size_t>(k >= 0 ? k : np) * kRecordSlots;
      }
      softedge_matting::add_window_affinities<false>(r, w);
    }
  }

  // Off-diagonal entries of the rows not copied: minus the record's slot.
  for (int y = 0; y < rh; ++y) {
    for (int x = 0; x < rw; ++x) {
      const int* m = imap + y * mstep + x;
      const int k = *m;
      if (k < 0 || copied[k]) continue;
      const double* rk = rec.data() + static_cast<std::size_t>(k) * kRecordSlots;
      int pos = sys.row_ptr[k];  // first entry after the diagonal (0-based)
      for (int s = 1; s < kRecordSlots; ++s)
        if (m[slot_off[s]] >= 0) sys.values[pos++] = -rk[s];
    }
  }

  // Diagonals: minus the sum of the row's entries in the full symmetric
  // matrix, so that every row sums to zero.
  for (int k = 0; k < np; ++k) sys.values[sys.row_ptr[k] - 1] = 0.0;
  for (int k = 0; k < np; ++k) {
    const int start = sys.row_ptr[k] - 1, end = sys.row_ptr[k + 1] - 1;
    double* diag = sys.values + start;
    for (int j = start + 1; j < end; ++j) {
      const double a = sys.values[j];
      *diag -= a;
      sys.values[sys.row_ptr[sys.col_idx[j] - 1] - 1] -= a;
    }
  }

  const int grown[4] = {x0, y0, x1, y1};
  sys.set_mask_data(width, height, grown, map_buf.release(), imap, mstep, pixel_index.release(), np,
                    flags.release(), np, nullptr);
  out.swap(sys);
}

// ---------------------------------------------------------------------------
// mat_run and _mat_get_alpha
// ---------------------------------------------------------------------------

namespace {

using softedge_matting::kPinWeight;
using softedge_numeric::to_int_sat;

constexpr unsigned char kFlagRing = 1;
constexpr unsigned char kFlagPinned = 2;

// Adds the pins of one mat_run call: every row with a known trimap value is
// pulled towards it and, in a region system, every ring row towards its
// current alpha.
void add_pins(mat_data& md, const unsigned char* trimap, const unsigned char* alpha, bool region) {
  for (int i = 0; i < md.np; ++i) {
    const int p = region ? md.pixel_index[i] : i;
    double& diag = md.values[md.row_ptr[i] - 1];
    if (trimap[p] != 128) {
      diag += kPinWeight;
      md.rhs[i] = static_cast<double>(trimap[p] * 1000) / 255.0;
      if (region) md.flags[i] |= kFlagPinned;
    } else if (region && (md.flags[i] & kFlagRing)) {
      diag += kPinWeight;
      md.rhs[i] = static_cast<double>(alpha[p] * 1000) / 255.0;
    } else {
      md.rhs[i] = 0.0;
    }
  }
}

// Takes the pins of add_pins away again.
void remove_pins(mat_data& md, const unsigned char* trimap, bool region) {
  for (int i = 0; i < md.np; ++i) {
    const bool pinned = region ? md.flags[i] != 0 : trimap[i] != 128;
    if (!pinned) continue;
    md.values[md.row_ptr[i] - 1] -= kPinWeight;
    if (region) md.flags[i] &= static_cast<unsigned char>(~kFlagPinned);
  }
}

}  // namespace

int mat_run(mat_data& md, const unsigned char* trimap, unsigned char* alpha, unsigned char* /*unused*/) {
  std::printf("\nnp=%d", md.np);
  if (md.np < 1) return 0;
  // A region system needs both its pixels and its flags; a plane to read the
  // pins from and one to write to are needed either way.
  if ((md.pixel_index == nullptr) != (md.flags == nullptr) || !trimap || !alpha) return -1;
  const bool region = md.pixel_index != nullptr;

  std::unique_ptr<double[]> x(new double[md.np]);
  add_pins(md, trimap, alpha, region);
  int rc;
  try {
    rc = mn_sparse_solve_d(md.values, md.col_idx, md.row_ptr, md.np, 4, md.rhs, x.get());
  } catch (...) {
    remove_pins(md, trimap, region);
    throw;
  }
  if (rc >= 0) _mat_get_alpha(alpha, x.get(), region ? md.pixel_index : nullptr, md.np);
  remove_pins(md, trimap, region);
  return rc;
}

void _mat_get_alpha(unsigned char* alpha, const double* x, const int* map, int n) {
  if (!alpha || !x) return;
  for (int i = 0; i < n; ++i) {
    const int v = std::clamp(to_int_sat(std::fma(x[i], 255.0, 0.5)), 0, 255);
    alpha[map ? map[i] : i] = static_cast<unsigned char>(v);
  }
}
