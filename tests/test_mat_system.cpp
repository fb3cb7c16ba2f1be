// Tests of the closed-form matting system: the built system against a dense
// reference built pixel by pixel from the window rule, reuse of an earlier
// system's rows, mat_run against a dense Gaussian elimination of the pinned
// system, and the alpha conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dense_solve.h"
#include "softedge/mat_system.h"

namespace {

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

struct Image {
  int w = 0, h = 0, step = 0;  // colour image, 3 bytes a pixel, padded rows
  std::vector<unsigned char> px;
  const unsigned char* at(int x, int y) const { return px.data() + static_cast<size_t>(y) * step + 3 * x; }
};

struct Plane {
  int w = 0, h = 0, step = 0;
  std::vector<unsigned char> px;
  unsigned char& at(int x, int y) { return px[static_cast<size_t>(y) * step + x]; }
  unsigned char at(int x, int y) const { return px[static_cast<size_t>(y) * step + x]; }
};

Image random_image(int w, int h, std::mt19937& rng, bool uniform = false) {
  Image im;
  im.w = w;
  im.h = h;
  im.step = 3 * w + 5;
  im.px.assign(static_cast<size_t>(im.step) * h, 0xEE);
  std::uniform_int_distribution<int> noise(-25, 25), base(0, 255);
  const int b0 = base(rng), b1 = base(rng), b2 = base(rng);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = im.px.data() + static_cast<size_t>(y) * im.step + 3 * x;
      const int ramp = (x * 11 + y * 7) % 64;
      const int b[3] = {b0, b1, b2};
      for (int c = 0; c < 3; ++c) {
        int v = uniform ? b[c] : b[c] + ramp - 32 + noise(rng);
        p[c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return im;
}

Plane blank_plane(int w, int h, int pad, unsigned char v) {
  Plane p;
  p.w = w;
  p.h = h;
  p.step = w + pad;
  p.px.assign(static_cast<size_t>(p.step) * h, v);
  return p;
}

// A mask with a few random rectangles of random non-zero values.
Plane random_mask(int w, int h, std::mt19937& rng, int rects) {
  Plane m = blank_plane(w, h, 3, 0);
  std::uniform_int_distribution<int> rx(0, w - 1), ry(0, h - 1), val(1, 255);
  for (int r = 0; r < rects; ++r) {
    const int xa = rx(rng), ya = ry(rng);
    const int xb = std::min(w, xa + 1 + rx(rng) / 3), yb = std::min(h, ya + 1 + ry(rng) / 3);
    for (int y = ya; y < yb; ++y)
      for (int x = xa; x < xb; ++x) m.at(x, y) = static_cast<unsigned char>(val(rng));
  }
  return m;
}

void build(const Image& im, const Plane& mask, const mat_data& prev, mat_data& out) {
  mat_update(im.px.data(), im.w, im.h, im.step, mask.px.data(), mask.step, prev, out, nullptr);
}

// ---------------------------------------------------------------------------
// Dense reference of the region system
// ---------------------------------------------------------------------------

// 3 x 3 solve by Gaussian elimination with partial pivoting.
void solve3(double a[3][3], double b[3]) {
  for (int k = 0; k < 3; ++k) {
    int p = k;
    for (int i = k + 1; i < 3; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
    for (int j = 0; j < 3; ++j) std::swap(a[k][j], a[p][j]);
    std::swap(b[k], b[p]);
    for (int i = k + 1; i < 3; ++i) {
      const double f = a[i][k] / a[k][k];
      for (int j = k; j < 3; ++j) a[i][j] -= f * a[k][j];
      b[i] -= f * b[k];
    }
  }
  for (int i = 2; i >= 0; --i) {
    for (int j = i + 1; j < 3; ++j) b[i] -= a[i][j] * b[j];
    b[i] /= a[i][i];
  }
}

struct RefSystem {
  bool empty = true;
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0, rw = 0, rh = 0;
  std::vector<int> label;        // rw x rh: 0, 2 (second ring), 3 (first ring), 4 (mask)
  std::vector<int> unknown;      // rw x rh: unknown number or -1
  std::vector<int> pixel;        // image pixel of every unknown
  std::vector<unsigned char> flag;
  std::vector<double> W;         // np x np pair affinities of the counted windows
  std::vector<int> windows;      // np x np number of counted windows holding both
  int np = 0;
  double w(int i, int j) const { return W[static_cast<size_t>(i) * np + j]; }
};

RefSystem reference_system(const Image& im, const Plane& mask) {
  RefSystem r;
  int bx0 = im.w, by0 = im.h, bx1 = 0, by1 = 0;
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x)
      if (mask.at(x, y) > 0) {
        bx0 = std::min(bx0, x);
        by0 = std::min(by0, y);
        bx1 = std::max(bx1, x + 1);
        by1 = std::max(by1, y + 1);
      }
  if (bx0 >= bx1) return r;
  r.empty = false;
  r.x0 = std::max(bx0 - 4, 0);
  r.y0 = std::max(by0 - 4, 0);
  r.x1 = std::min(bx1 + 4, im.w);
  r.y1 = std::min(by1 + 4, im.h);
  r.rw = r.x1 - r.x0;
  r.rh = r.y1 - r.y0;
  const int rw = r.rw, rh = r.rh;
  auto inside = [&](int x, int y) { return x >= 1 && x <= rw - 2 && y >= 1 && y <= rh - 2; };
  auto in_region = [&](int x, int y) { return x >= 0 && x < rw && y >= 0 && y < rh; };
  std::vector<int> m(rw * rh), u(rw * rh);
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x) m[y * rw + x] = mask.at(r.x0 + x, r.y0 + y) != 0;
  // near(set, x, y): some interior pixel of set lies in the 3 x 3 around (x, y).
  auto near = [&](const std::vector<int>& set, int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (in_region(x + dx, y + dy) && inside(x + dx, y + dy) && set[(y + dy) * rw + x + dx]) return true;
    return false;
  };
  r.label.assign(rw * rh, 0);
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x) {
      const int i = y * rw + x;
      r.label[i] = m[i] ? 4 : near(m, x, y) ? 3 : 0;
      u[i] = r.label[i] != 0;
    }
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x)
      if (!u[y * rw + x] && near(u, x, y)) r.label[y * rw + x] = 2;
  r.unknown.assign(rw * rh, -1);
  for (int y = 0; y < rh; ++y)
    for (int x = 0; x < rw; ++x)
      if (r.label[y * rw + x] >= 3) {
        r.unknown[y * rw + x] = r.np++;
        r.pixel.push_back((r.x0 + x) + (r.y0 + y) * im.w);
        r.flag.push_back(r.label[y * rw + x] == 3 ? 1 : 0);
      }
  const int np = r.np;
  r.W.assign(static_cast<size_t>(np) * np, 0.0);
  r.windows.assign(static_cast<size_t>(np) * np, 0);
  for (int cy = 1; cy <= rh - 2; ++cy)
    for (int cx = 1; cx <= rw - 2; ++cx) {
      if (r.label[cy * rw + cx] < 2) continue;
      float c[9][3];
      int id[9];
      for (int p = 0; p < 9; ++p) {
        const int x = cx - 1 + p % 3, y = cy - 1 + p / 3;
        const unsigned char* s = im.at(r.x0 + x, r.y0 + y);
        for (int k = 0; k < 3; ++k) c[p][k] = static_cast<float>(s[k]) * 0.003921569f;
        id[p] = r.unknown[y * rw + x];
      }
      double mu[3] = {0, 0, 0}, S[3][3];
      for (int k = 0; k < 3; ++k) {
        for (int p = 0; p < 9; ++p) mu[k] += c[p][k];
        mu[k] /= 9.0;
      }
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
          double s = 0.0;
          for (int p = 0; p < 9; ++p) s += static_cast<double>(c[p][k] * c[p][l]);
          S[k][l] = s / 9.0 - mu[k] * mu[l] + (k == l ? 9.999999747378752e-05 : 0.0);
        }
      for (int a = 0; a < 9; ++a)
        for (int b = a + 1; b < 9; ++b) {
          if (id[a] < 0 || id[b] < 0) continue;
          double A[3][3], y[3];
          std::memcpy(A, S, sizeof A);
          for (int k = 0; k < 3; ++k) y[k] = c[b][k] - mu[k];
          solve3(A, y);
          double t = 0.0;
          for (int k = 0; k < 3; ++k) t += (c[a][k] - mu[k]) * y[k];
          const double w = (1.0 + t) / 9.0;
          for (const auto& ij : {std::make_pair(id[a], id[b]), std::make_pair(id[b], id[a])}) {
            r.W[static_cast<size_t>(ij.first) * np + ij.second] += w;
            r.windows[static_cast<size_t>(ij.first) * np + ij.second] += 1;
          }
        }
    }
  return r;
}

// The full symmetric matrix of a built system (row-major np x np).
std::vector<double> dense_of(const mat_data& md) {
  const int n = md.np;
  std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    const int start = md.row_ptr[i] - 1, end = md.row_ptr[i + 1] - 1;
    a[static_cast<size_t>(i) * n + i] += md.values[start];
    for (int j = start + 1; j < end; ++j) {
      const int c = md.col_idx[j] - 1;
      a[static_cast<size_t>(i) * n + c] += md.values[j];
      a[static_cast<size_t>(c) * n + i] += md.values[j];
    }
  }
  return a;
}

// Checks the layout of every row: diagonal first, at most 13 entries,
// ascending columns, exactly the forward unknowns of the 5 x 5 neighbourhood.
void expect_layout(const mat_data& md, const RefSystem& r) {
  ASSERT_EQ(md.np, r.np);
  ASSERT_EQ(md.row_ptr[0], 1);
  for (int k = 0; k < r.np; ++k) {
    SCOPED_TRACE("row " + std::to_string(k));
    const int start = md.row_ptr[k] - 1, end = md.row_ptr[k + 1] - 1;
    ASSERT_GE(end - start, 1);
    ASSERT_LE(end - start, 13);
    EXPECT_EQ(md.col_idx[start], k + 1);
    for (int j = start + 2; j < end; ++j) EXPECT_LT(md.col_idx[j - 1], md.col_idx[j]);
    std::vector<int> want;
    const int x = r.pixel[k] % md.width - r.x0, y = r.pixel[k] / md.width - r.y0;
    for (int dy = 0; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) {
        if (dy == 0 && dx <= 0) continue;
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || nx >= r.rw || ny >= r.rh) continue;
        if (r.unknown[ny * r.rw + nx] >= 0) want.push_back(r.unknown[ny * r.rw + nx] + 1);
      }
    std::vector<int> got(md.col_idx + start + 1, md.col_idx + end);
    EXPECT_EQ(got, want);
  }
}

// Checks a built system against the dense reference: record fields, layout,
// entries (minus the pair affinity), diagonals and zero row sums.
void expect_matches_reference(const mat_data& md, const Image& im, const Plane& mask) {
  const RefSystem r = reference_system(im, mask);
  if (r.empty) {
    EXPECT_EQ(md.np, 0);
    EXPECT_EQ(md.values, nullptr);
    EXPECT_EQ(md.pixel_index, nullptr);
    EXPECT_EQ(md.flags, nullptr);
    EXPECT_EQ(md.index_map_buf, nullptr);
    return;
  }
  EXPECT_EQ(md.width, im.w);
  EXPECT_EQ(md.height, im.h);
  EXPECT_EQ(md.roi[0], r.x0);
  EXPECT_EQ(md.roi[1], r.y0);
  EXPECT_EQ(md.roi[2], r.x1);
  EXPECT_EQ(md.roi[3], r.y1);
  ASSERT_EQ(md.np, r.np);
  EXPECT_EQ(md.pixel_count, r.np);
  EXPECT_EQ(md.flag_count, r.np);
  EXPECT_EQ(md.index_map_step, r.rw + 4);
  ASSERT_NE(md.index_map_buf, nullptr);
  EXPECT_EQ(md.index_map, md.index_map_buf + 2 * md.index_map_step + 2);
  for (int y = -2; y < r.rh + 2; ++y)
    for (int x = -2; x < r.rw + 2; ++x) {
      const bool in = x >= 0 && x < r.rw && y >= 0 && y < r.rh;
      EXPECT_EQ(md.index_map[y * md.index_map_step + x], in ? r.unknown[y * r.rw + x] : -1) << x << "," << y;
    }
  EXPECT_EQ(std::vector<int>(md.pixel_index, md.pixel_index + r.np), r.pixel);
  EXPECT_EQ(std::vector<unsigned char>(md.flags, md.flags + r.np), r.flag);
  expect_layout(md, r);

  const std::vector<double> a = dense_of(md);
  const int n = r.np;
  for (int i = 0; i < n; ++i) {
    double diag = 0.0, scale = 1.0, sum = 0.0;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      diag += r.w(i, j);
      scale += std::fabs(r.w(i, j));
      EXPECT_NEAR(a[static_cast<size_t>(i) * n + j], -r.w(i, j), 1e-9 * (1.0 + std::fabs(r.w(i, j))))
          << "entry " << i << "," << j;
    }
    EXPECT_NEAR(a[static_cast<size_t>(i) * n + i], diag, 1e-9 * scale) << "diagonal " << i;
    for (int j = 0; j < n; ++j) sum += a[static_cast<size_t>(i) * n + j];
    EXPECT_NEAR(sum, 0.0, 1e-12 * scale) << "row sum " << i;
  }
}

// ---------------------------------------------------------------------------
// mat_data
// ---------------------------------------------------------------------------

TEST(MatData, LifecycleAndSwap) {
  mat_data a;
  EXPECT_EQ(a.np, 0);
  EXPECT_EQ(a.values, nullptr);
  EXPECT_EQ(a.index_map, nullptr);
  EXPECT_EQ(a.width, 0);
  EXPECT_EQ(a.roi[3], 0);

  a.create(5);
  EXPECT_EQ(a.np, 5);
  ASSERT_NE(a.values, nullptr);
  ASSERT_NE(a.col_idx, nullptr);
  a.values[64] = 1.0;  // room for 13 entries a row
  a.col_idx[64] = 1;
  a.row_ptr[5] = 1;
  a.rhs[4] = 2.0;
  const int roi[4] = {1, 2, 3, 4};
  int* buf = new int[10 * 10];
  a.set_mask_data(20, 30, roi, buf, buf + 22, 10, new int[5], 5, new unsigned char[5], 5, nullptr);
  EXPECT_EQ(a.width, 20);
  EXPECT_EQ(a.height, 30);
  EXPECT_EQ(a.roi[1], 2);
  EXPECT_EQ(a.index_map, buf + 22);
  EXPECT_EQ(a.index_map_step, 10);

  // Replacing the mask data releases the old arrays (the leak check sees it).
  int* buf2 = new int[4];
  a.set_mask_data(21, 31, roi, buf2, buf2, 2, new int[5], 5, new unsigned char[5], 5, nullptr);
  EXPECT_EQ(a.index_map_buf, buf2);

  mat_data b;
  b.create(2);
  double* av = a.values;
  a.swap(b);
  EXPECT_EQ(b.values, av);
  EXPECT_EQ(b.np, 5);
  EXPECT_EQ(b.width, 21);
  EXPECT_EQ(a.np, 2);
  EXPECT_EQ(a.index_map_buf, nullptr);

  b.release();
  EXPECT_EQ(b.np, 0);
  EXPECT_EQ(b.values, nullptr);
  EXPECT_EQ(b.rhs, nullptr);
  EXPECT_EQ(b.index_map_buf, nullptr);
  EXPECT_EQ(b.index_map, nullptr);
  EXPECT_EQ(b.pixel_index, nullptr);
  EXPECT_EQ(b.flags, nullptr);
  EXPECT_EQ(b.width, 21);  // kept
  EXPECT_EQ(b.height, 31);
  EXPECT_EQ(b.roi[2], 3);
  EXPECT_EQ(b.index_map_step, 2);

  a.create(3);  // create releases what the system held
  EXPECT_EQ(a.np, 3);
}

// ---------------------------------------------------------------------------
// mat_update
// ---------------------------------------------------------------------------

TEST(MatUpdate, EmptyMaskReleasesOut) {
  std::mt19937 rng(1);
  const Image im = random_image(12, 9, rng);
  Plane mask = blank_plane(12, 9, 2, 0);
  mask.at(5, 5) = 255;
  mat_data out;
  build(im, mask, out, out);
  ASSERT_GT(out.np, 0);
  mask.at(5, 5) = 0;
  build(im, mask, out, out);
  EXPECT_EQ(out.np, 0);
  EXPECT_EQ(out.values, nullptr);
  EXPECT_EQ(out.row_ptr, nullptr);
  EXPECT_EQ(out.pixel_index, nullptr);
  EXPECT_EQ(out.index_map_buf, nullptr);

  mat_data fresh;
  build(im, mask, fresh, fresh);
  EXPECT_EQ(fresh.np, 0);
  // A null mask or image, or no pixels, builds nothing either.
  mat_update(nullptr, 12, 9, im.step, mask.px.data(), mask.step, fresh, fresh, nullptr);
  mat_update(im.px.data(), 12, 9, im.step, nullptr, mask.step, fresh, fresh, nullptr);
  mat_update(im.px.data(), 0, 0, im.step, mask.px.data(), mask.step, fresh, fresh, nullptr);
  EXPECT_EQ(fresh.np, 0);
}

TEST(MatUpdate, SinglePixelInTheMiddle) {
  std::mt19937 rng(2);
  const Image im = random_image(10, 10, rng);
  Plane mask = blank_plane(10, 10, 0, 0);
  mask.at(5, 5) = 1;
  mat_data md;
  build(im, mask, md, md);
  ASSERT_EQ(md.np, 9);
  EXPECT_EQ(md.roi[0], 1);
  EXPECT_EQ(md.roi[1], 1);
  EXPECT_EQ(md.roi[2], 10);
  EXPECT_EQ(md.roi[3], 10);
  const int pixels[9] = {44, 45, 46, 54, 55, 56, 64, 65, 66};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(md.pixel_index[k], pixels[k]);
    EXPECT_EQ(md.flags[k], k == 4 ? 0 : 1);
  }
  // The centre row: diagonal, (0,1), (1,-1), (1,0), (1,1).
  const int start = md.row_ptr[4] - 1;
  ASSERT_EQ(md.row_ptr[5] - md.row_ptr[4], 5);
  const int cols[5] = {5, 6, 7, 8, 9};
  for (int t = 0; t < 5; ++t) EXPECT_EQ(md.col_idx[start + t], cols[t]);
  expect_matches_reference(md, im, mask);
}

TEST(MatUpdate, MaskOnTheImageBorderMarksNoRing) {
  std::mt19937 rng(3);
  const Image im = random_image(10, 8, rng);
  Plane mask = blank_plane(10, 8, 1, 0);
  mask.at(0, 0) = 200;
  mat_data md;
  build(im, mask, md, md);
  ASSERT_EQ(md.np, 1);
  EXPECT_EQ(md.roi[0], 0);
  EXPECT_EQ(md.roi[2], 5);
  EXPECT_EQ(md.row_ptr[1], 2);
  EXPECT_EQ(md.values[0], 0.0);
  EXPECT_EQ(md.flags[0], 0);
  expect_matches_reference(md, im, mask);
}

// In one colour every pair affinity is 1/9: an entry is minus the number of
// counted windows holding both pixels, over 9.
TEST(MatUpdate, UniformColourGivesNinthsPerWindow) {
  std::mt19937 rng(4);
  const Image im = random_image(14, 11, rng, true);
  Plane mask = blank_plane(14, 11, 0, 0);
  for (int y = 4; y < 7; ++y)
    for (int x = 5; x < 9; ++x) mask.at(x, y) = 128;
  mat_data md;
  build(im, mask, md, md);
  const RefSystem r = reference_system(im, mask);
  ASSERT_EQ(md.np, r.np);
  const std::vector<double> a = dense_of(md);
  int seen = 0;
  for (int i = 0; i < r.np; ++i)
    for (int j = 0; j < r.np; ++j) {
      if (i == j) continue;
      const int count = r.windows[static_cast<size_t>(i) * r.np + j];
      EXPECT_NEAR(a[static_cast<size_t>(i) * r.np + j], -count / 9.0, 1e-14) << i << "," << j;
      seen += count > 1;
    }
  EXPECT_GT(seen, 0);
  expect_matches_reference(md, im, mask);
}

// Random images and masks of several sizes (down to a single pixel) against
// the dense reference.
TEST(MatUpdate, MatchesDenseReference) {
  struct Case {
    int w, h, rects;
  };
  const Case cases[] = {{1, 1, 1}, {2, 1, 1},  {1, 3, 1},  {2, 2, 1},  {3, 3, 1},  {4, 3, 2},
                        {5, 4, 2}, {9, 7, 1},  {13, 9, 2}, {16, 12, 3}, {20, 6, 4}, {7, 19, 3}};
  std::mt19937 rng(5);
  for (const Case& c : cases)
    for (int rep = 0; rep < 3; ++rep) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " rep " + std::to_string(rep));
      const Image im = random_image(c.w, c.h, rng);
      const Plane mask = random_mask(c.w, c.h, rng, c.rects);
      mat_data md;
      build(im, mask, md, md);
      expect_matches_reference(md, im, mask);
    }
}

// ---------------------------------------------------------------------------
// Reuse of prev
// ---------------------------------------------------------------------------

bool same_system(const mat_data& a, const mat_data& b) {
  if (a.np != b.np) return false;
  const int m = a.row_ptr[a.np] - 1;
  if (m != b.row_ptr[b.np] - 1) return false;
  return std::equal(a.row_ptr, a.row_ptr + a.np + 1, b.row_ptr) && std::equal(a.col_idx, a.col_idx + m, b.col_idx) &&
         std::equal(a.values, a.values + m, b.values) &&
         std::equal(a.pixel_index, a.pixel_index + a.np, b.pixel_index) &&
         std::equal(a.flags, a.flags + a.np, b.flags);
}

// Sets every off-diagonal entry of md to a value that no build produces.
void mark_off_diagonals(mat_data& md) {
  for (int i = 0; i < md.np; ++i)
    for (int j = md.row_ptr[i]; j < md.row_ptr[i + 1] - 1; ++j) md.values[j] = 1000.0 + i + 0.001 * j;
}

TEST(MatUpdateReuse, SameImageAndMaskGiveTheSameSystem) {
  std::mt19937 rng(6);
  const Image im = random_image(17, 13, rng);
  const Plane mask = random_mask(17, 13, rng, 3);
  mat_data fresh, none;
  build(im, mask, none, fresh);

  mat_data self;
  build(im, mask, none, self);
  build(im, mask, self, self);  // prev and out are one object
  EXPECT_TRUE(same_system(self, fresh));

  mat_data other;
  build(im, mask, fresh, other);
  EXPECT_TRUE(same_system(other, fresh));

  // Every row is copied: marked entries of prev come through.
  mark_off_diagonals(self);
  mat_data marked;
  build(im, mask, self, marked);
  for (int i = 0; i < self.np; ++i)
    for (int j = self.row_ptr[i]; j < self.row_ptr[i + 1] - 1; ++j) EXPECT_EQ(marked.values[j], self.values[j]);
}

// prev is used only for a region system of an image of the same size, with a
// non-empty rectangle inside the image and an index map.
TEST(MatUpdateReuse, PrevOutsideItsRangeIsIgnored) {
  std::mt19937 rng(7);
  const Image im = random_image(15, 12, rng);
  const Plane mask = random_mask(15, 12, rng, 2);
  mat_data fresh, none;
  build(im, mask, none, fresh);

  struct Case {
    const char* name;
    void (*spoil)(mat_data&);
  };
  const Case cases[] = {
      {"other width", [](mat_data& p) { p.width += 1; }},
      {"other height", [](mat_data& p) { p.height -= 1; }},
      {"empty rectangle", [](mat_data& p) { p.roi[2] = p.roi[0]; }},
      {"rectangle beyond image", [](mat_data& p) { p.roi[2] = p.width + 1; }},
      {"rectangle before image", [](mat_data& p) { p.roi[1] = -1; }},
      {"no index map", [](mat_data& p) { p.index_map = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mat_data prev;
    build(im, mask, none, prev);
    mark_off_diagonals(prev);
    c.spoil(prev);
    mat_data out;
    build(im, mask, prev, out);
    EXPECT_TRUE(same_system(out, fresh));
  }
  // A system without pixels (the whole-image kind) is no region system.
  mat_data prev;
  build(im, mask, none, prev);
  mark_off_diagonals(prev);
  int* pixels = prev.pixel_index;
  prev.pixel_index = nullptr;
  mat_data out;
  build(im, mask, prev, out);
  EXPECT_TRUE(same_system(out, fresh));
  prev.pixel_index = pixels;
}

// prev from another mask: a row is copied when its pixel had a row in prev
// with as many entries and the same neighbours (or 13 entries, or only the
// diagonal); the other rows are computed as without prev.
TEST(MatUpdateReuse, RowsWithTheSameNeighboursAreCopied) {
  struct Case {
    const char* name;
    int ax0, ay0, ax1, ay1, bx0, by0, bx1, by1;  // prev mask and new mask rectangles
  };
  const Case cases[] = {
      {"grown", 6, 5, 12, 10, 5, 4, 14, 12},
      {"shrunk", 4, 4, 15, 12, 6, 6, 12, 10},
      {"shifted", 5, 5, 11, 10, 7, 6, 13, 11},
      {"apart", 2, 2, 5, 5, 12, 10, 16, 14},
  };
  std::mt19937 rng(8);
  const Image im = random_image(20, 16, rng);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plane ma = blank_plane(20, 16, 0, 0), mb = blank_plane(20, 16, 0, 0);
    for (int y = c.ay0; y < c.ay1; ++y)
      for (int x = c.ax0; x < c.ax1; ++x) ma.at(x, y) = 1;
    for (int y = c.by0; y < c.by1; ++y)
      for (int x = c.bx0; x < c.bx1; ++x) mb.at(x, y) = 1;
    mat_data none, prev, fresh, out;
    build(im, ma, none, prev);
    mark_off_diagonals(prev);
    build(im, mb, none, fresh);
    build(im, mb, prev, out);
    ASSERT_EQ(out.np, fresh.np);
    ASSERT_TRUE(std::equal(out.row_ptr, out.row_ptr + out.np + 1, fresh.row_ptr));

    // prev's row of every pixel.
    std::vector<int> prev_row(20 * 16, -1);
    for (int k = 0; k < prev.np; ++k) prev_row[prev.pixel_index[k]] = k;
    int copied = 0, computed = 0;
    for (int k = 0; k < out.np; ++k) {
      const int o = prev_row[out.pixel_index[k]];
      const int start = out.row_ptr[k] - 1, count = out.row_ptr[k + 1] - out.row_ptr[k];
      bool copy = o >= 0 && prev.row_ptr[o + 1] - prev.row_ptr[o] == count;
      if (copy && count != 13 && count > 1)
        for (int t = 1; t < count; ++t)
          copy = copy && prev.col_idx[prev.row_ptr[o] - 1 + t] ==
                             prev_row[out.pixel_index[out.col_idx[start + t] - 1]] + 1;
      for (int t = 1; t < count; ++t) {
        const double want = copy ? prev.values[prev.row_ptr[o] - 1 + t] : fresh.values[start + t];
        EXPECT_EQ(out.values[start + t], want) << "row " << k << " entry " << t;
      }
      if (count > 1) (copy ? copied : computed) += 1;
    }
    if (std::string(c.name) != "apart") EXPECT_GT(copied, 0);
    EXPECT_GT(computed, 0);
    // Diagonals are recomputed from the entries: every row sums to zero.
    const std::vector<double> a = dense_of(out);
    for (int i = 0; i < out.np; ++i) {
      double sum = 0.0, scale = 1.0;
      for (int j = 0; j < out.np; ++j) {
        sum += a[static_cast<size_t>(i) * out.np + j];
        scale += std::fabs(a[static_cast<size_t>(i) * out.np + j]);
      }
      EXPECT_NEAR(sum, 0.0, 1e-12 * scale) << "row " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// mat_run
// ---------------------------------------------------------------------------

// The solution that mat_run should find: the dense system with the pins.
std::vector<double> reference_solution(const mat_data& md, const std::vector<unsigned char>& trimap,
                                       const std::vector<unsigned char>& alpha) {
  std::vector<double> a = dense_of(md), b(md.np, 0.0);
  const bool region = md.pixel_index != nullptr;
  for (int i = 0; i < md.np; ++i) {
    const int p = region ? md.pixel_index[i] : i;
    double& d = a[static_cast<size_t>(i) * md.np + i];
    if (trimap[p] != 128) {
      d += 1000.0;
      b[i] = trimap[p] * 1000 / 255.0;
    } else if (region && (md.flags[i] & 1)) {
      d += 1000.0;
      b[i] = alpha[p] * 1000 / 255.0;
    }
  }
  return dense_solve(a, b);
}

// Expects the alpha that x gives at the rows' pixels, allowing one step where
// the scaled value lies within rounding of a half.
void expect_alpha_of(const mat_data& md, const std::vector<double>& x, const std::vector<unsigned char>& before,
                     const std::vector<unsigned char>& alpha) {
  std::vector<char> row_pixel(alpha.size(), 0);
  for (int i = 0; i < md.np; ++i) {
    const int p = md.pixel_index ? md.pixel_index[i] : i;
    row_pixel[p] = 1;
    const double v = x[i] * 255.0 + 0.5;
    const int want = std::min(255, std::max(0, static_cast<int>(std::max(-1.0, std::min(256.0, v)))));
    const bool near_half = std::fabs(v - std::round(v)) < 1e-6;
    if (near_half)
      EXPECT_NEAR(alpha[p], want, 1) << "row " << i;
    else
      EXPECT_EQ(alpha[p], want) << "row " << i << " x " << x[i];
  }
  for (size_t p = 0; p < alpha.size(); ++p)
    if (!row_pixel[p]) EXPECT_EQ(alpha[p], before[p]) << "pixel " << p;
}

struct Snapshot {
  std::vector<double> values;
  std::vector<int> row_ptr, col_idx;
  std::vector<unsigned char> flags;
  explicit Snapshot(const mat_data& md) {
    const int m = md.row_ptr[md.np] - 1;
    values.assign(md.values, md.values + m);
    row_ptr.assign(md.row_ptr, md.row_ptr + md.np + 1);
    col_idx.assign(md.col_idx, md.col_idx + m);
    if (md.flags) flags.assign(md.flags, md.flags + md.np);
  }
  // The matrix leaves mat_run as it came, up to the rounding of adding and
  // subtracting the pins.
  void expect_restored(const mat_data& md) const {
    EXPECT_EQ(row_ptr, std::vector<int>(md.row_ptr, md.row_ptr + md.np + 1));
    EXPECT_EQ(col_idx, std::vector<int>(md.col_idx, md.col_idx + col_idx.size()));
    if (md.flags) EXPECT_EQ(flags, std::vector<unsigned char>(md.flags, md.flags + md.np));
    for (size_t j = 0; j < values.size(); ++j) EXPECT_NEAR(md.values[j], values[j], 1e-9) << "entry " << j;
  }
};

int run_captured(mat_data& md, const unsigned char* trimap, unsigned char* alpha, std::string& printed) {
  testing::internal::CaptureStdout();
  const int rc = mat_run(md, trimap, alpha, nullptr);
  printed = testing::internal::GetCapturedStdout();
  return rc;
}

enum class TrimapKind { kAll128, kSomeMaskPinned, kRingPinned, kMixed };

std::vector<unsigned char> make_trimap(const mat_data& md, int size, TrimapKind kind, std::mt19937& rng) {
  std::vector<unsigned char> t(size, 128);
  std::uniform_int_distribution<int> val(0, 255), coin(0, 3);
  for (int i = 0; i < md.np; ++i) {
    const int p = md.pixel_index[i];
    const bool ring = md.flags[i] & 1;
    switch (kind) {
      case TrimapKind::kAll128: break;
      case TrimapKind::kSomeMaskPinned:
        if (!ring && coin(rng) == 0) t[p] = static_cast<unsigned char>(coin(rng) < 2 ? 0 : 255);
        break;
      case TrimapKind::kRingPinned:
        if (ring) t[p] = static_cast<unsigned char>(val(rng));
        break;
      case TrimapKind::kMixed:
        if (coin(rng) == 0) {
          const int v = val(rng);
          t[p] = static_cast<unsigned char>(v == 128 ? 127 : v);
        }
        break;
    }
  }
  return t;
}

// mat_run on built systems against the dense solve of the pinned system,
// for trimaps that pin nothing but the ring, parts of the mask, the ring to
// its own values, or a mixture.
TEST(MatRun, MatchesDenseSolveOfThePinnedSystem) {
  const TrimapKind kinds[] = {TrimapKind::kAll128, TrimapKind::kSomeMaskPinned, TrimapKind::kRingPinned,
                              TrimapKind::kMixed};
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{10, 10}, {16, 12}, {9, 21}};
  std::mt19937 rng(9);
  int solved = 0;
  for (const Size& sz : sizes)
    for (TrimapKind kind : kinds) {
      SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h) + " kind " + std::to_string(int(kind)));
      const Image im = random_image(sz.w, sz.h, rng);
      const Plane mask = random_mask(sz.w, sz.h, rng, 3);
      mat_data md;
      build(im, mask, md, md);
      ASSERT_GT(md.np, 0);
      const std::vector<unsigned char> trimap = make_trimap(md, sz.w * sz.h, kind, rng);
      std::vector<unsigned char> alpha(sz.w * sz.h);
      std::uniform_int_distribution<int> val(0, 255);
      for (auto& a : alpha) a = static_cast<unsigned char>(val(rng));
      const std::vector<unsigned char> before = alpha;
      const std::vector<double> x = reference_solution(md, trimap, alpha);
      const Snapshot snap(md);

      std::string printed;
      const int rc = run_captured(md, trimap.data(), alpha.data(), printed);
      EXPECT_EQ(printed, "\nnp=" + std::to_string(md.np));
      snap.expect_restored(md);
      // A free mask pixel on the image border that no window reaches has an
      // empty row: the system is singular and the solve fails.
      if (!std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); })) {
        EXPECT_LT(rc, 0);
        EXPECT_EQ(alpha, before);
        continue;
      }
      ASSERT_EQ(rc, 0);
      expect_alpha_of(md, x, before, alpha);
      ++solved;
    }
  EXPECT_GE(solved, 9);
}

// flags survive a call: a ring row pinned by its trimap value is pinned to
// its current alpha by the next call with 128 there.
TEST(MatRun, SecondCallPinsRingToCurrentAlpha) {
  std::mt19937 rng(10);
  const Image im = random_image(14, 12, rng);
  Plane mask = blank_plane(14, 12, 0, 0);
  for (int y = 4; y < 8; ++y)
    for (int x = 4; x < 9; ++x) mask.at(x, y) = 255;
  mat_data md;
  build(im, mask, md, md);
  const Snapshot snap(md);
  std::vector<unsigned char> trimap(14 * 12, 128), alpha(14 * 12, 0);
  for (int i = 0; i < md.np; ++i)
    if (md.flags[i] & 1) trimap[md.pixel_index[i]] = static_cast<unsigned char>(md.pixel_index[i] % 2 ? 255 : 30);
  std::string printed;
  ASSERT_EQ(run_captured(md, trimap.data(), alpha.data(), printed), 0);
  snap.expect_restored(md);

  std::vector<unsigned char> all128(14 * 12, 128);
  const std::vector<unsigned char> before = alpha;
  const std::vector<double> x = reference_solution(md, all128, alpha);
  ASSERT_EQ(run_captured(md, all128.data(), alpha.data(), printed), 0);
  expect_alpha_of(md, x, before, alpha);
  snap.expect_restored(md);
}

TEST(MatRun, EmptySystemPrintsZeroAndLeavesAlpha) {
  mat_data md;
  std::vector<unsigned char> trimap(4, 128), alpha(4, 77);
  std::string printed;
  EXPECT_EQ(run_captured(md, trimap.data(), alpha.data(), printed), 0);
  EXPECT_EQ(printed, "\nnp=0");
  EXPECT_EQ(alpha, std::vector<unsigned char>(4, 77));
  EXPECT_EQ(run_captured(md, nullptr, nullptr, printed), 0);
  EXPECT_EQ(printed, "\nnp=0");
}

// A system without windows (a 2 x 2 image) has no affinities: with free rows
// it is singular, the result is negative and alpha keeps its values.
TEST(MatRun, FailedSolveLeavesAlphaAndRemovesPins) {
  std::mt19937 rng(11);
  const Image im = random_image(2, 2, rng);
  Plane mask = blank_plane(2, 2, 0, 9);
  mat_data md;
  build(im, mask, md, md);
  ASSERT_EQ(md.np, 4);
  const Snapshot snap(md);
  std::vector<unsigned char> trimap = {128, 0, 128, 255}, alpha = {1, 2, 3, 4};
  std::string printed;
  EXPECT_LT(run_captured(md, trimap.data(), alpha.data(), printed), 0);
  EXPECT_EQ(printed, "\nnp=4");
  EXPECT_EQ(alpha, (std::vector<unsigned char>{1, 2, 3, 4}));
  snap.expect_restored(md);

  // Pinned everywhere the same system solves to the pinned values.
  trimap = {0, 51, 204, 255};
  EXPECT_EQ(run_captured(md, trimap.data(), alpha.data(), printed), 0);
  EXPECT_EQ(alpha, (std::vector<unsigned char>{0, 51, 204, 255}));
  snap.expect_restored(md);
}

// Small working sizes: building and solving stay inside the buffers and
// match the references.
TEST(MatRun, TinyImagesBuildAndSolve) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 1}, {1, 2}, {3, 2}, {3, 3}, {4, 3}, {5, 4}, {6, 5}};
  std::mt19937 rng(12);
  for (const Size& sz : sizes) {
    SCOPED_TRACE(std::to_string(sz.w) + "x" + std::to_string(sz.h));
    const Image im = random_image(sz.w, sz.h, rng);
    const Plane mask = blank_plane(sz.w, sz.h, 1, 255);
    mat_data md;
    build(im, mask, md, md);
    expect_matches_reference(md, im, mask);
    // Pin every second row so that the system is regular.
    std::vector<unsigned char> trimap(sz.w * sz.h, 128), alpha(sz.w * sz.h, 0);
    for (int p = 0; p < sz.w * sz.h; p += 2) trimap[p] = static_cast<unsigned char>(p * 37 % 256 == 128 ? 0 : p * 37 % 256);
    const bool regular = sz.w >= 3 && sz.h >= 3;  // windows exist
    std::string printed;
    const std::vector<unsigned char> before = alpha;
    const Snapshot snap(md);
    const int rc = run_captured(md, trimap.data(), alpha.data(), printed);
    snap.expect_restored(md);
    if (regular || sz.w * sz.h == 1) EXPECT_EQ(rc, 0);
    if (rc >= 0)
      expect_alpha_of(md, reference_solution(md, trimap, before), before, alpha);
    else
      EXPECT_EQ(alpha, before);
  }
}

// Row systems (no pixels or flags) address trimap and alpha by row.
TEST(MatRun, RowSystemPinsByRow) {
  const int n = 6;
  mat_data md;
  md.create(n);
  // A chain Laplacian: row i holds diagonal and (i, i + 1) = -1.
  int pos = 0;
  md.row_ptr[0] = 1;
  for (int i = 0; i < n; ++i) {
    md.col_idx[pos] = i + 1;
    md.values[pos++] = (i == 0 || i == n - 1) ? 1.0 : 2.0;
    if (i + 1 < n) {
      md.col_idx[pos] = i + 2;
      md.values[pos++] = -1.0;
    }
    md.row_ptr[i + 1] = pos + 1;
  }
  const Snapshot snap(md);
  std::vector<unsigned char> trimap = {255, 128, 128, 128, 128, 0}, alpha(n, 9);
  const std::vector<double> x = reference_solution(md, trimap, alpha);
  std::string printed;
  ASSERT_EQ(run_captured(md, trimap.data(), alpha.data(), printed), 0);
  EXPECT_EQ(printed, "\nnp=6");
  const std::vector<unsigned char> before(n, 9);
  expect_alpha_of(md, x, before, alpha);
  snap.expect_restored(md);
  // The free rows interpolate between the two pins.
  for (int i = 1; i < n; ++i) EXPECT_LE(alpha[i], alpha[i - 1]);
}

// Without an alpha plane (or trimap), or with only one of pixels and flags,
// the call prints its line and returns -1 without touching the system.
TEST(MatRun, UnusableArgumentsAreRefused) {
  std::mt19937 rng(13);
  const Image im = random_image(10, 10, rng);
  Plane mask = blank_plane(10, 10, 0, 0);
  mask.at(4, 4) = 1;
  mat_data md;
  build(im, mask, md, md);
  const std::vector<double> values(md.values, md.values + md.row_ptr[md.np] - 1);
  std::vector<unsigned char> trimap(100, 128), alpha(100, 5);
  std::string printed;
  EXPECT_EQ(run_captured(md, trimap.data(), nullptr, printed), -1);
  EXPECT_EQ(printed, "\nnp=9");
  EXPECT_EQ(run_captured(md, nullptr, alpha.data(), printed), -1);

  unsigned char* flags = md.flags;
  md.flags = nullptr;
  EXPECT_EQ(run_captured(md, trimap.data(), alpha.data(), printed), -1);
  md.flags = flags;
  int* pixels = md.pixel_index;
  md.pixel_index = nullptr;
  EXPECT_EQ(run_captured(md, trimap.data(), alpha.data(), printed), -1);
  md.pixel_index = pixels;
  EXPECT_EQ(values, std::vector<double>(md.values, md.values + md.row_ptr[md.np] - 1));
  EXPECT_EQ(alpha, std::vector<unsigned char>(100, 5));
}

// ---------------------------------------------------------------------------
// _mat_get_alpha
// ---------------------------------------------------------------------------

TEST(MatGetAlpha, RoundsClampsAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    int want;
  };
  const Case cases[] = {{0.5, 128},   {-0.01, 0},  {1.2, 255},   {0.0, 0},     {1.0, 255},
                        {0.25, 64},   {0.1, 26},   {-1e300, 0},  {1e300, 255}, {inf, 255},
                        {-inf, 0},    {std::nan(""), 0}, {2.0 / 255.0, 2}, {-0.5 / 255.0, 0}};
  for (const Case& c : cases) {
    unsigned char a = 77;
    _mat_get_alpha(&a, &c.x, nullptr, 1);
    EXPECT_EQ(a, c.want) << "x = " << c.x;
  }
}

TEST(MatGetAlpha, WritesThroughTheMap) {
  const double x[3] = {0.0, 0.5, 1.0};
  const int map[3] = {4, 0, 2};
  std::vector<unsigned char> a(6, 9);
  _mat_get_alpha(a.data(), x, map, 3);
  EXPECT_EQ(a, (std::vector<unsigned char>{128, 9, 255, 9, 0, 9}));
  _mat_get_alpha(a.data(), x, nullptr, 3);
  EXPECT_EQ(a, (std::vector<unsigned char>{0, 128, 255, 9, 0, 9}));
  _mat_get_alpha(nullptr, x, map, 3);  // no plane: nothing written
}

}  // namespace
