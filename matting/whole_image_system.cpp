// The matting system of a whole image (mat_init: one row per pixel, built in
// place over the affinity records) and its masked re-solve (mat_mask_run),
// which cuts out the rows of a grown mask, pins its ring and solves them.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "matting/mat_affinity.h"
#include "softedge/kx_image.h"
#include "softedge/mat_system.h"

using softedge_matting::kRecordSlots;
using softedge_matting::kSlotDx;
using softedge_matting::kSlotDy;
using softedge_matting::kWindowPairs;

// ---------------------------------------------------------------------------
// mat_init
// ---------------------------------------------------------------------------

namespace {

// Slot affinities of this magnitude or less do not become matrix entries.
constexpr double kDropBelow = 1e-10;

// Accumulates the window affinities of every 3 x 3 window centred inside the
// image into the records (13 doubles a pixel, zeroed), forward slots and
// slot 0 alike.
void accumulate_windows(const unsigned char* img, int width, int height, int step, double* rec) {
  if (width < 3 || height < 3) return;
  std::vector<float> col(static_cast<std::size_t>(width) * height * 3);
  softedge_matting::affinity_colors(img, step, 0, 0, width, height, col.data());
  const std::size_t rstride = static_cast<std::size_t>(width) * 3;
  for (int y = 1; y <= height - 2; ++y) {
    for (int x = 1; x <= width - 2; ++x) {
      const float* base = col.data() + (y - 1) * rstride + 3 * (x - 1);
      const float* rows[3] = {base, base + rstride, base + 2 * rstride};
      double w[kWindowPairs];
      softedge_matting::window_affinities(rows, w);
      double* r[9];
      for (int p = 0; p < 9; ++p)
        r[p] = rec + (static_cast<std::size_t>(y - 1 + p / 3) * width + (x - 1 + p % 3)) * kRecordSlots;
      softedge_matting::add_window_affinities<true>(r, w);
    }
  }
}

}  // namespace

void mat_init(const unsigned char* img, int width, int height, int step, mat_data& sys, unsigned char* /*unused*/) {
  const int n = width > 0 && height > 0 ? width * height : 0;
  sys.create(n);
  sys.row_ptr[0] = 1;
  if (n == 0) return;
  double* const values = sys.values;
  std::fill(values, values + static_cast<std::size_t>(n) * kRecordSlots, 0.0);
  accumulate_windows(img, width, height, step, values);

  // Compaction in place: row c starts at or before record c (every row has
  // at most 13 entries) and ends before record c + 1, and record c is read
  // before its row is written. Kept slots are pixel pairs of a shared window,
  // so their columns ascend in slot order.
  int col_off[kRecordSlots];
  for (int s = 0; s < kRecordSlots; ++s) col_off[s] = kSlotDy[s] * width + kSlotDx[s];
  std::size_t pos = 0;
  for (int c = 0; c < n; ++c) {
    double slot[kRecordSlots];
    std::copy(values + static_cast<std::size_t>(c) * kRecordSlots,
              values + static_cast<std::size_t>(c + 1) * kRecordSlots, slot);
    sys.row_ptr[c] = static_cast<int>(pos) + 1;
    const std::size_t diag_pos = pos++;
    sys.col_idx[diag_pos] = c + 1;
    double diag = slot[0];
    for (int s = 1; s < kRecordSlots; ++s) {
      if (!(std::fabs(slot[s]) > kDropBelow)) continue;
      values[pos] = -slot[s];
      sys.col_idx[pos] = c + 1 + col_off[s];
      ++pos;
      diag += slot[s];
    }
    values[diag_pos] = diag;
  }
  sys.row_ptr[n] = static_cast<int>(pos) + 1;
}

// ---------------------------------------------------------------------------
// mat_mask_run
// ---------------------------------------------------------------------------

namespace {

// Classes of the pixels around the mask.
constexpr unsigned char kNotSolved = 0;
constexpr unsigned char kFree = 1;
constexpr unsigned char kPinned = 2;

// The rectangle that holds every unknown (the mask's bounding box grown by
// one pixel and clipped), with the class and row number of each of its
// pixels (packed, uw a row; row -1 for pixels that are not unknowns).
struct Unknowns {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0, uw = 0, uh = 0;
  int n = 0;
  std::vector<unsigned char> cls;
  std::vector<int> row;

  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  int row_at(int x, int y) const { return row[static_cast<std::size_t>(y - y0) * uw + (x - x0)]; }

  // Calls f(k, x, y) for every unknown, row k at image pixel (x, y), in
  // raster order (which is row order).
  template <class F>
  void for_each(F f) const {
    for (int y = y0; y < y1; ++y) {
      const int* r = row.data() + static_cast<std::size_t>(y - y0) * uw;
      for (int i = 0; i < uw; ++i)
        if (r[i] >= 0) f(r[i], x0 + i, y);
    }
  }
};

// Grows the mask by one pixel in all eight directions inside a framed
// buffer, classifies the grown pixels and numbers them in raster order.
// Mask pixels with a fixed value get it in alpha at once.
void find_unknowns(const int box[4], const unsigned char* fixed, int fixed_step, const unsigned char* mask,
                   int mask_step, unsigned char* alpha, int alpha_step, int width, int height, Unknowns& u) {
  u.x0 = std::max(box[0] - 1, 0);
  u.y0 = std::max(box[1] - 1, 0);
  u.x1 = std::min(box[2] + 1, width);
  u.y1 = std::min(box[3] + 1, height);
  u.uw = u.x1 - u.x0;
  u.uh = u.y1 - u.y0;

  // Grown mask with a one-pixel frame, so the 3 x 3 marks need no tests.
  const int gw = u.uw + 2;
  std::vector<unsigned char> grown(static_cast<std::size_t>(gw) * (u.uh + 2), 0);
  for (int y = box[1]; y < box[3]; ++y) {
    const unsigned char* m = mask + static_cast<std::ptrdiff_t>(y) * mask_step;
    for (int x = box[0]; x < box[2]; ++x) {
      if (!m[x]) continue;
      // The frame pixel (x - x0 + 1, y - y0 + 1) is the image pixel (x, y).
      for (int dy = 0; dy <= 2; ++dy) {
        unsigned char* g = grown.data() + static_cast<std::size_t>(y - u.y0 + dy) * gw + (x - u.x0);
        g[0] = g[1] = g[2] = 1;
      }
    }
  }

  const std::size_t area = static_cast<std::size_t>(u.uw) * u.uh;
  u.cls.assign(area, kNotSolved);
  u.row.assign(area, -1);
  int n = 0;
  for (int y = u.y0; y < u.y1; ++y) {
    const unsigned char* g = grown.data() + static_cast<std::size_t>(y - u.y0 + 1) * gw + 1;
    const std::ptrdiff_t x0 = u.x0;
    const unsigned char* m = mask + static_cast<std::ptrdiff_t>(y) * mask_step + x0;
    const unsigned char* f = fixed ? fixed + static_cast<std::ptrdiff_t>(y) * fixed_step + x0 : nullptr;
    unsigned char* a = alpha + static_cast<std::ptrdiff_t>(y) * alpha_step + x0;
    const std::size_t base = static_cast<std::size_t>(y - u.y0) * u.uw;
    for (int i = 0; i < u.uw; ++i) {
      if (!g[i]) continue;
      unsigned char c = kPinned;  // the grown ring keeps its current alpha
      if (m[i]) {
        if (f && f[i]) {
          a[i] = f[i];
        } else {
          c = kFree;
        }
      }
      u.cls[base + i] = c;
      u.row[base + i] = n++;
    }
  }
  u.n = n;
}

// True when sys has the shape of mat_init's system of a width x height image.
bool is_whole_image_system(const mat_data& sys, int width, int height) {
  if (sys.pixel_index || sys.flags || !sys.values || !sys.row_ptr || !sys.col_idx) return false;
  return static_cast<long long>(sys.np) == static_cast<long long>(width) * height;
}

// The rows of sys that belong to the unknowns, renumbered: every
// off-diagonal entry between two unknowns is kept (columns ascend, as in
// sys), every coupling to another pixel is dropped, and the diagonal is the
// sum of the row's kept affinities in the full symmetric matrix.
void restrict_system(const mat_data& sys, int width, const Unknowns& u, mat_data& rs) {
  const int n = u.n;
  rs.create(n);
  double* const diag = rs.rhs;  // accumulates the diagonals until the pins are set
  std::fill(diag, diag + n, 0.0);
  std::size_t pos = 0;
  u.for_each([&](int k, int x, int y) {
    const int p = y * width + x;
    rs.row_ptr[k] = static_cast<int>(pos) + 1;
    rs.col_idx[pos++] = k + 1;
    for (int t = sys.row_ptr[p]; t < sys.row_ptr[p + 1] - 1; ++t) {
      const int q = sys.col_idx[t] - 1;
      const int qy = q / width, qx = q - qy * width;
      if (q < 0 || !u.contains(qx, qy)) continue;
      const int j = u.row_at(qx, qy);
      if (j < 0) continue;
      const double v = sys.values[t];
      rs.values[pos] = v;
      rs.col_idx[pos++] = j + 1;
      diag[k] -= v;
      diag[j] -= v;
    }
  });
  rs.row_ptr[n] = static_cast<int>(pos) + 1;
  for (int k = 0; k < n; ++k) rs.values[rs.row_ptr[k] - 1] = diag[k];
}

}  // namespace

int mat_mask_run(mat_data& sys, const unsigned char* fixedAlpha, int width, int height, int fixedStep,
                 unsigned char* mask, int maskStep, unsigned char* alpha, int alphaStep, int /*unused*/,
                 double /*unused2*/) {
  if (!mask || !alpha) return -1;
  if (width <= 0 || height <= 0) return 0;
  if (!is_whole_image_system(sys, width, height)) return -1;
  int box[4] = {0, 0, 0, 0};
  kx::ipf_get_mask_roi(mask, width, height, maskStep, box, 0);
  if (box[0] >= box[2] || box[1] >= box[3]) return 0;

  Unknowns u;
  find_unknowns(box, fixedAlpha, fixedStep, mask, maskStep, alpha, alphaStep, width, height, u);
  const int n = u.n;
  if (n == 0) return 0;

  mat_data rs;
  restrict_system(sys, width, u, rs);

  // Start from the current alpha; pinned rows are pulled towards it.
  constexpr double kInv255 = 0.00392156862745098;
  std::unique_ptr<double[]> x(new double[n]);
  u.for_each([&](int k, int px, int py) {
    x[k] = alpha[static_cast<std::ptrdiff_t>(py) * alphaStep + px] * kInv255;
    if (u.cls[static_cast<std::size_t>(py - u.y0) * u.uw + (px - u.x0)] == kPinned) {
      rs.values[rs.row_ptr[k] - 1] += softedge_matting::kPinWeight;
      rs.rhs[k] = x[k] * softedge_matting::kPinWeight;
    } else {
      rs.rhs[k] = 0.0;
    }
  });

  const int rc = mn_sparse_solve_d(rs.values, rs.col_idx, rs.row_ptr, n, 4, rs.rhs, x.get());

  // Written whatever rc is: after a failed solve x still holds alpha / 255.
  u.for_each([&](int k, int px, int py) {
    const int v = std::clamp(softedge_numeric::to_int_sat(x[k] * 255.0), 0, 255);
    alpha[static_cast<std::ptrdiff_t>(py) * alphaStep + px] = static_cast<unsigned char>(v);
  });
  return rc;
}
