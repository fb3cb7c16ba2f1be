// Tests of the whole-image matting system and its masked re-solve: mat_init
// against a dense system built pixel pair by pixel pair from the window rule,
// and mat_mask_run against a dense Gaussian elimination of the cut-out,
// pinned system, with the pixels it must leave alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
  int w = 0, h = 0, step = 0;  // three bytes a pixel, padded rows
  std::vector<unsigned char> px;
  const unsigned char* at(int x, int y) const { return px.data() + static_cast<size_t>(y) * step + 3 * x; }
};

struct Plane {
  int w = 0, h = 0, step = 0;
  std::vector<unsigned char> px;
  unsigned char& at(int x, int y) { return px[static_cast<size_t>(y) * step + x]; }
  unsigned char at(int x, int y) const { return px[static_cast<size_t>(y) * step + x]; }
  unsigned char* data() { return px.data(); }
};

Image random_image(int w, int h, std::mt19937& rng, bool uniform = false) {
  Image im;
  im.w = w;
  im.h = h;
  im.step = 3 * w + 7;
  im.px.assign(static_cast<size_t>(im.step) * h, 0xEE);
  std::uniform_int_distribution<int> noise(-30, 30), base(0, 255);
  const int b[3] = {base(rng), base(rng), base(rng)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = im.px.data() + static_cast<size_t>(y) * im.step + 3 * x;
      const int ramp = (x * 13 + y * 5) % 70;
      for (int c = 0; c < 3; ++c) {
        const int v = uniform ? b[c] : b[c] + ramp - 35 + noise(rng);
        p[c] = static_cast<unsigned char>(std::clamp(v, 0, 255));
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

Plane random_plane(int w, int h, int pad, std::mt19937& rng) {
  Plane p = blank_plane(w, h, pad, 0);
  std::uniform_int_distribution<int> val(0, 255);
  for (auto& v : p.px) v = static_cast<unsigned char>(val(rng));
  return p;
}

// ---------------------------------------------------------------------------
// Dense reference of the whole-image system
// ---------------------------------------------------------------------------

// A dense n x n matrix, row-major.
struct Dense {
  int n = 0;
  std::vector<double> a;
  explicit Dense(int size) : n(size), a(static_cast<size_t>(size) * size, 0.0) {}
  double& operator()(int i, int j) { return a[static_cast<size_t>(i) * n + j]; }
  double operator()(int i, int j) const { return a[static_cast<size_t>(i) * n + j]; }
};

// The dense reference solve of a system.
std::vector<double> solve(const Dense& m, std::vector<double> b) { return dense_solve(m.a, std::move(b)); }

// The full symmetric matrix of a system: every stored entry (i, c) stands
// for (i, c) and (c, i).
Dense full_matrix(const mat_data& md) {
  Dense m(md.np);
  for (int i = 0; i < md.np; ++i)
    for (int t = md.row_ptr[i] - 1; t < md.row_ptr[i + 1] - 1; ++t) {
      const int c = md.col_idx[t] - 1;
      m(i, c) += md.values[t];
      if (c != i) m(c, i) += md.values[t];
    }
  return m;
}

// Summed pair affinities of every window centred inside the image, and which
// pairs become matrix entries (magnitude above 1e-10).
struct RefAffinities {
  int n = 0;
  Dense W{0};  // symmetric
  double w(int i, int j) const { return W(i, j); }
  bool kept(int i, int j) const { return std::fabs(w(i, j)) > 1e-10; }
};

RefAffinities reference_affinities(const Image& im) {
  RefAffinities r;
  r.n = im.w * im.h;
  r.W = Dense(r.n);
  for (int cy = 1; cy <= im.h - 2; ++cy)
    for (int cx = 1; cx <= im.w - 2; ++cx) {
      float c[9][3];
      int id[9];
      for (int p = 0; p < 9; ++p) {
        const int x = cx - 1 + p % 3, y = cy - 1 + p / 3;
        for (int k = 0; k < 3; ++k) c[p][k] = static_cast<float>(im.at(x, y)[k]) * 0.003921569f;
        id[p] = x + y * im.w;
      }
      double mu[3] = {0, 0, 0};
      for (int k = 0; k < 3; ++k) {
        for (int p = 0; p < 9; ++p) mu[k] += c[p][k];
        mu[k] /= 9.0;
      }
      Dense S(3);
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) {
          double s = 0.0;
          for (int p = 0; p < 9; ++p) s += static_cast<double>(c[p][k] * c[p][l]);
          S(k, l) = s / 9.0 - mu[k] * mu[l] + (k == l ? 9.999999747378752e-05 : 0.0);
        }
      for (int a = 0; a < 9; ++a)
        for (int b = a + 1; b < 9; ++b) {
          std::vector<double> y(3);
          for (int k = 0; k < 3; ++k) y[k] = c[b][k] - mu[k];
          y = solve(S, y);
          double t = 0.0;
          for (int k = 0; k < 3; ++k) t += (c[a][k] - mu[k]) * y[k];
          const double w = (1.0 + t) / 9.0;
          r.W(id[a], id[b]) += w;
          r.W(id[b], id[a]) += w;
        }
    }
  return r;
}

void init(const Image& im, mat_data& sys) { mat_init(im.px.data(), im.w, im.h, im.step, sys, nullptr); }

// Checks sys against the reference: one row per pixel, the diagonal first,
// then exactly the kept later partners by ascending column, entries minus the
// affinity, and the diagonal the sum of the earlier partners' affinities (all
// of them) and of the kept later ones.
void expect_matches_reference(const mat_data& sys, const Image& im) {
  const RefAffinities r = reference_affinities(im);
  ASSERT_EQ(sys.np, r.n);
  EXPECT_EQ(sys.pixel_index, nullptr);
  EXPECT_EQ(sys.flags, nullptr);
  ASSERT_EQ(sys.row_ptr[0], 1);
  for (int i = 0; i < r.n; ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const int start = sys.row_ptr[i] - 1, end = sys.row_ptr[i + 1] - 1;
    ASSERT_GE(end - start, 1);
    ASSERT_LE(end - start, 13);
    EXPECT_EQ(sys.col_idx[start], i + 1);
    std::vector<int> want;
    double diag = 0.0, scale = 1.0;
    for (int j = 0; j < r.n; ++j) {
      if (j < i) diag += r.w(j, i);
      if (j > i && r.kept(i, j)) {
        want.push_back(j + 1);
        diag += r.w(i, j);
      }
      scale += std::fabs(r.w(i, j));
    }
    ASSERT_EQ(std::vector<int>(sys.col_idx + start + 1, sys.col_idx + end), want);
    for (int t = start + 1; t < end; ++t) {
      const double w = r.w(i, sys.col_idx[t] - 1);
      EXPECT_NEAR(sys.values[t], -w, 1e-9 * (1.0 + std::fabs(w))) << "column " << sys.col_idx[t];
    }
    EXPECT_NEAR(sys.values[start], diag, 1e-9 * scale);
  }
  // Nothing is dropped from these images, so every full row sums to zero.
  const Dense a = full_matrix(sys);
  for (int i = 0; i < r.n; ++i) {
    double sum = 0.0, scale = 1.0;
    for (int j = 0; j < r.n; ++j) {
      sum += a(i, j);
      scale += std::fabs(a(i, j));
    }
    EXPECT_NEAR(sum, 0.0, 1e-12 * scale) << "row sum " << i;
  }
}

// ---------------------------------------------------------------------------
// mat_init
// ---------------------------------------------------------------------------

TEST(MatInit, MatchesDenseReference) {
  struct Case {
    int w, h;
    bool uniform;
  };
  const Case cases[] = {{3, 3, false}, {4, 3, false}, {3, 5, false},  {5, 5, false},  {7, 4, false},
                        {9, 8, false}, {12, 6, false}, {6, 11, false}, {8, 7, true}};
  std::mt19937 rng(21);
  for (const Case& c : cases)
    for (int rep = 0; rep < 2; ++rep) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " rep " + std::to_string(rep));
      const Image im = random_image(c.w, c.h, rng, c.uniform);
      mat_data sys;
      init(im, sys);
      expect_matches_reference(sys, im);
    }
}

// In one colour every pair affinity is exactly 1/9: an entry is minus the
// number of windows holding both pixels over 9, and a diagonal the number of
// partners it shares windows with, counted per window, over 9.
TEST(MatInit, UniformColourGivesNinthsPerWindow) {
  std::mt19937 rng(22);
  const int w = 7, h = 6;
  const Image im = random_image(w, h, rng, true);
  mat_data sys;
  init(im, sys);
  ASSERT_EQ(sys.np, w * h);
  auto windows = [&](int p, int q) {
    int count = 0;
    for (int cy = 1; cy <= h - 2; ++cy)
      for (int cx = 1; cx <= w - 2; ++cx) {
        auto in = [&](int i) { return std::abs(i % w - cx) <= 1 && std::abs(i / w - cy) <= 1; };
        count += in(p) && in(q);
      }
    return count;
  };
  const Dense a = full_matrix(sys);
  for (int p = 0; p < w * h; ++p) {
    int partners = 0;
    for (int q = 0; q < w * h; ++q) {
      if (q == p) continue;
      const int count = windows(p, q);
      partners += count;
      EXPECT_NEAR(a(p, q), -count / 9.0, 1e-14) << p << "," << q;
    }
    EXPECT_NEAR(a(p, p), partners / 9.0, 1e-13) << p;
  }
}

// Below three pixels in either direction there is no window: every row is
// its diagonal alone, of value 0; without pixels there are no rows.
TEST(MatInit, NoWindowsBelowThreePixels) {
  struct Case {
    int w, h;
  };
  const Case cases[] = {{1, 1}, {2, 2}, {2, 7}, {9, 1}, {9, 2}, {0, 5}, {4, 0}, {-3, 2}};
  std::mt19937 rng(23);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const Image im = random_image(std::max(c.w, 1), std::max(c.h, 1), rng);
    mat_data sys;
    mat_init(im.px.data(), c.w, c.h, im.step, sys, nullptr);
    const int n = c.w > 0 && c.h > 0 ? c.w * c.h : 0;
    ASSERT_EQ(sys.np, n);
    ASSERT_NE(sys.row_ptr, nullptr);
    for (int i = 0; i <= n; ++i) EXPECT_EQ(sys.row_ptr[i], i + 1);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(sys.col_idx[i], i + 1);
      EXPECT_EQ(sys.values[i], 0.0);
    }
  }
}

// mat_init replaces a region system and an earlier whole-image system.
TEST(MatInit, ReplacesWhatSysHeld) {
  std::mt19937 rng(24);
  const Image big = random_image(10, 9, rng), small = random_image(5, 4, rng);
  Plane mask = blank_plane(10, 9, 0, 0);
  mask.at(4, 4) = 255;
  mat_data sys;
  mat_update(big.px.data(), big.w, big.h, big.step, mask.data(), mask.step, sys, sys, nullptr);
  ASSERT_NE(sys.pixel_index, nullptr);
  init(big, sys);
  expect_matches_reference(sys, big);
  EXPECT_EQ(sys.index_map_buf, nullptr);
  init(small, sys);
  expect_matches_reference(sys, small);
}

// mat_run solves the whole-image system by row: pixel i of packed planes.
TEST(MatInit, RowModeSolveMatchesDenseSolve) {
  std::mt19937 rng(25);
  const int w = 8, h = 7, n = w * h;
  const Image im = random_image(w, h, rng);
  mat_data sys;
  init(im, sys);
  std::vector<unsigned char> trimap(n, 128), alpha(n, 0);
  std::uniform_int_distribution<int> val(0, 255), coin(0, 3);
  for (int i = 0; i < n; ++i)
    if (coin(rng) == 0) trimap[i] = static_cast<unsigned char>(val(rng) == 128 ? 0 : val(rng));
  trimap[0] = 255;
  trimap[n - 1] = 0;

  Dense a = full_matrix(sys);
  std::vector<double> b(n, 0.0);
  for (int i = 0; i < n; ++i)
    if (trimap[i] != 128) {
      a(i, i) += 1000.0;
      b[i] = trimap[i] * 1000 / 255.0;
    }
  const std::vector<double> x = solve(a, b);

  testing::internal::CaptureStdout();
  const int rc = mat_run(sys, trimap.data(), alpha.data(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nnp=" + std::to_string(n));
  ASSERT_EQ(rc, 0);
  for (int i = 0; i < n; ++i) {
    const double v = x[i] * 255.0 + 0.5;
    const int want = std::clamp(static_cast<int>(std::clamp(v, -1.0, 256.0)), 0, 255);
    EXPECT_NEAR(alpha[i], want, std::fabs(v - std::round(v)) < 1e-6 ? 1 : 0) << "pixel " << i;
  }
}

// ---------------------------------------------------------------------------
// mat_mask_run
// ---------------------------------------------------------------------------

// A full copy of a system's arrays, to show that a re-solve leaves it alone.
struct Snapshot {
  std::vector<double> values, rhs;
  std::vector<int> row_ptr, col_idx;
  explicit Snapshot(const mat_data& md) {
    const int m = md.row_ptr[md.np] - 1;
    values.assign(md.values, md.values + m);
    row_ptr.assign(md.row_ptr, md.row_ptr + md.np + 1);
    col_idx.assign(md.col_idx, md.col_idx + m);
  }
  bool same(const mat_data& md) const {
    return md.row_ptr[md.np] - 1 == static_cast<int>(values.size()) &&
           std::equal(row_ptr.begin(), row_ptr.end(), md.row_ptr) &&
           std::equal(col_idx.begin(), col_idx.end(), md.col_idx) &&
           std::memcmp(values.data(), md.values, values.size() * sizeof(double)) == 0;
  }
};

// What mat_mask_run should leave in alpha, solved densely from the reference
// affinities. near_int marks the pixels whose scaled solution lies within
// rounding of an integer, where the truncation may go either way.
struct MaskedResult {
  Plane alpha;
  std::vector<char> solved, near_int;  // per pixel
};

MaskedResult reference_masked(const Image& im, const Plane* fixed, const Plane& mask, const Plane& alpha_in) {
  const int w = im.w, h = im.h, N = w * h;
  const RefAffinities r = reference_affinities(im);
  MaskedResult out;
  out.alpha = alpha_in;
  out.solved.assign(N, 0);
  out.near_int.assign(N, 0);
  std::vector<int> pixels;
  std::vector<char> pinned;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool grown = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && nx < w && ny >= 0 && ny < h && mask.at(nx, ny) != 0) grown = true;
        }
      if (!grown) continue;
      const int p = x + y * w;
      pixels.push_back(p);
      out.solved[p] = 1;
      const bool in_mask = mask.at(x, y) != 0;
      const unsigned char f = fixed ? fixed->at(x, y) : 0;
      if (in_mask && f != 0) out.alpha.at(x, y) = f;
      pinned.push_back(!in_mask || f != 0);
    }
  const int n = static_cast<int>(pixels.size());
  Dense a(n);
  std::vector<double> b(n, 0.0);
  for (int i = 0; i < n; ++i) {
    double& d = a(i, i);
    for (int j = 0; j < n; ++j) {
      const int p = pixels[i], q = pixels[j];
      if (i == j || !r.kept(p, q)) continue;
      a(i, j) = -r.w(p, q);
      d += r.w(p, q);
    }
    const double x0 = out.alpha.at(pixels[i] % w, pixels[i] / w) * 0.00392156862745098;
    if (pinned[i]) {
      d += 1000.0;
      b[i] = x0 * 1000.0;
    }
  }
  const std::vector<double> x = solve(a, b);
  for (int i = 0; i < n; ++i) {
    const double v = x[i] * 255.0;
    out.alpha.at(pixels[i] % w, pixels[i] / w) =
        static_cast<unsigned char>(std::clamp(static_cast<int>(std::clamp(v, -1.0, 256.0)), 0, 255));
    out.near_int[pixels[i]] = std::fabs(v - std::round(v)) < 1e-6;
  }
  return out;
}

int mask_run(mat_data& sys, const Plane* fixed, Plane& mask, Plane& alpha) {
  return mat_mask_run(sys, fixed ? fixed->px.data() : nullptr, alpha.w, alpha.h, fixed ? fixed->step : 0,
                      mask.data(), mask.step, alpha.data(), alpha.step, 0, 0.0);
}

// Checks a re-solve against the reference: solved pixels as the dense solve
// gives them (one step of slack where the truncation is on a knife edge),
// every other byte of the plane, row padding included, untouched.
void expect_masked(const MaskedResult& want, const Plane& got) {
  ASSERT_EQ(got.px.size(), want.alpha.px.size());
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.step; ++x) {
      const int p = x + y * got.w;
      const bool solved = x < got.w && want.solved[p];
      const int slack = solved && want.near_int[p] ? 1 : 0;
      EXPECT_NEAR(got.px[static_cast<size_t>(y) * got.step + x], want.alpha.px[static_cast<size_t>(y) * got.step + x],
                  slack)
          << "(" << x << "," << y << ")" << (solved ? " solved" : " untouched");
    }
}

// A random image of the given size and its whole-image system.
class MaskRunTest : public testing::Test {
 protected:
  void make(int w, int h, unsigned seed) {
    rng.seed(seed);
    im = random_image(w, h, rng);
    init(im, sys);
  }
  std::mt19937 rng;
  Image im;
  mat_data sys;
};

enum class MaskKind { kRects, kBorder, kWhole };
enum class FixedKind { kNone, kZero, kSparse };

TEST(MatMaskRun, MatchesDenseSolveOfTheMaskedSystem) {
  struct Case {
    int w, h;
    MaskKind mask;
    FixedKind fixed;
  };
  const Case cases[] = {
      {9, 8, MaskKind::kRects, FixedKind::kNone},    {9, 8, MaskKind::kRects, FixedKind::kSparse},
      {12, 7, MaskKind::kRects, FixedKind::kZero},   {12, 7, MaskKind::kBorder, FixedKind::kSparse},
      {5, 6, MaskKind::kBorder, FixedKind::kNone},   {3, 3, MaskKind::kRects, FixedKind::kSparse},
      {4, 9, MaskKind::kWhole, FixedKind::kSparse},  {10, 10, MaskKind::kWhole, FixedKind::kSparse},
      {14, 5, MaskKind::kRects, FixedKind::kSparse}, {7, 13, MaskKind::kBorder, FixedKind::kZero},
  };
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> val(1, 255), coin(0, 4);
  for (const Case& c : cases)
    for (int rep = 0; rep < 3; ++rep) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " mask " + std::to_string(int(c.mask)) +
                   " fixed " + std::to_string(int(c.fixed)) + " rep " + std::to_string(rep));
      const Image im = random_image(c.w, c.h, rng);
      Plane mask = blank_plane(c.w, c.h, 3, 0);
      if (c.mask == MaskKind::kWhole) {
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x) mask.at(x, y) = static_cast<unsigned char>(val(rng));
      } else if (c.mask == MaskKind::kBorder) {
        // A corner block and a strip along the bottom edge.
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 2; ++x) mask.at(x, y) = 255;
        for (int x = c.w / 2; x < c.w; ++x) mask.at(x, c.h - 1) = static_cast<unsigned char>(val(rng));
      } else {
        std::uniform_int_distribution<int> rx(0, c.w - 1), ry(0, c.h - 1);
        for (int k = 0; k < 2; ++k) {
          const int xa = rx(rng), ya = ry(rng), xb = std::min(c.w, xa + 1 + rx(rng) / 3),
                    yb = std::min(c.h, ya + 1 + ry(rng) / 3);
          for (int y = ya; y < yb; ++y)
            for (int x = xa; x < xb; ++x) mask.at(x, y) = static_cast<unsigned char>(val(rng));
        }
      }
      // Padding bytes of the mask are not pixels.
      for (int y = 0; y < c.h; ++y)
        for (int x = c.w; x < mask.step; ++x) mask.at(x, y) = 77;

      Plane fixed = blank_plane(c.w, c.h, 5, 0);
      if (c.fixed == FixedKind::kSparse) {
        for (auto& v : fixed.px) v = coin(rng) == 0 ? static_cast<unsigned char>(val(rng)) : 0;
        // A whole-image mask needs one pin.
        if (c.mask == MaskKind::kWhole) fixed.at(c.w / 2, c.h / 2) = 90;
      }
      const Plane* fixed_arg = c.fixed == FixedKind::kNone ? nullptr : &fixed;
      Plane alpha = random_plane(c.w, c.h, 2, rng);

      mat_data sys;
      init(im, sys);
      const Snapshot snap(sys);
      const MaskedResult want = reference_masked(im, fixed_arg, mask, alpha);
      ASSERT_EQ(mask_run(sys, fixed_arg, mask, alpha), 0);
      expect_masked(want, alpha);
      EXPECT_TRUE(snap.same(sys));
    }
}

// A mask without a pixel set solves nothing and writes nothing, even where
// fixedAlpha holds values.
TEST_F(MaskRunTest, EmptyMaskReturnsZero) {
  make(8, 6, 32);
  Plane mask = blank_plane(8, 6, 4, 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 8; x < mask.step; ++x) mask.at(x, y) = 255;  // padding only
  const Plane fixed = random_plane(8, 6, 1, rng);
  Plane alpha = random_plane(8, 6, 3, rng);
  const Plane before = alpha;
  EXPECT_EQ(mask_run(sys, &fixed, mask, alpha), 0);
  EXPECT_EQ(alpha.px, before.px);
}

// One interior mask pixel: nine unknowns, the pixel and its eight
// neighbours, which are pinned and rewritten too.
TEST_F(MaskRunTest, SingleInteriorPixel) {
  make(9, 9, 33);
  struct Case {
    unsigned char fixed;  // 0: free
    int lo, hi;           // range of the centre's result
  };
  const Case cases[] = {{0, 199, 200}, {60, 59, 60}, {255, 254, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE("fixed " + std::to_string(c.fixed));
    Plane mask = blank_plane(9, 9, 0, 0), fixed = blank_plane(9, 9, 2, 0);
    mask.at(4, 4) = 1;
    fixed.at(4, 4) = c.fixed;
    for (int x = 0; x < 9; ++x) fixed.at(x, 0) = 33;  // outside the mask: no effect
    Plane alpha = blank_plane(9, 9, 1, 13);
    for (int y = 3; y <= 5; ++y)
      for (int x = 3; x <= 5; ++x) alpha.at(x, y) = 200;
    const MaskedResult want = reference_masked(im, &fixed, mask, alpha);
    ASSERT_EQ(mask_run(sys, &fixed, mask, alpha), 0);
    expect_masked(want, alpha);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) {
        const bool centre = x == 4 && y == 4, ring = std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1 && !centre;
        if (centre) {
          EXPECT_GE(alpha.at(x, y), c.lo);
          EXPECT_LE(alpha.at(x, y), c.hi);
        } else if (ring) {
          EXPECT_GE(alpha.at(x, y), 199);
          EXPECT_LE(alpha.at(x, y), 200);
        } else {
          EXPECT_EQ(alpha.at(x, y), 13) << x << "," << y;
        }
      }
  }
}

// A fixed value of 0 inside the mask means free: a plane of zeros and no
// plane at all give the same result.
TEST_F(MaskRunTest, FixedZeroMeansFree) {
  make(11, 9, 34);
  Plane mask = blank_plane(11, 9, 0, 0);
  for (int y = 2; y < 6; ++y)
    for (int x = 3; x < 8; ++x) mask.at(x, y) = 255;
  const Plane zeros = blank_plane(11, 9, 0, 0);
  const Plane alpha0 = random_plane(11, 9, 0, rng);
  Plane a1 = alpha0, a2 = alpha0;
  ASSERT_EQ(mask_run(sys, &zeros, mask, a1), 0);
  ASSERT_EQ(mask_run(sys, nullptr, mask, a2), 0);
  EXPECT_EQ(a1.px, a2.px);
  EXPECT_NE(a1.px, alpha0.px);
}

// Without windows (height 2) a system of free rows is singular: the solve
// fails and every pixel is written back from its starting value alpha / 255,
// which the truncation turns one lower for 24 of the 256 byte values.
TEST_F(MaskRunTest, FailedSolveWritesStartingValues) {
  const int w = 256, h = 2;
  make(w, h, 35);
  Plane mask = blank_plane(w, h, 0, 1), alpha = blank_plane(w, h, 3, 0);
  for (int x = 0; x < w; ++x) alpha.at(x, 0) = alpha.at(x, 1) = static_cast<unsigned char>(x);
  EXPECT_LT(mask_run(sys, nullptr, mask, alpha), 0);
  int lower = 0;
  for (int v = 0; v < 256; ++v) {
    const int want = static_cast<int>(v * 0.00392156862745098 * 255.0);
    EXPECT_EQ(alpha.at(v, 0), want) << v;
    EXPECT_EQ(alpha.at(v, 1), want) << v;
    lower += want != v;
  }
  EXPECT_EQ(lower, 24);
  EXPECT_EQ(alpha.at(33, 0), 32);
}

// Arguments that cannot be served: -1 and alpha untouched; an image without
// pixels has nothing to solve.
TEST_F(MaskRunTest, RefusesUnusableArguments) {
  make(6, 5, 36);
  Plane mask = blank_plane(6, 5, 0, 255), alpha = random_plane(6, 5, 0, rng);
  const Plane before = alpha;
  EXPECT_EQ(mat_mask_run(sys, nullptr, 6, 5, 0, nullptr, 6, alpha.data(), 6, 0, 0.0), -1);
  EXPECT_EQ(mat_mask_run(sys, nullptr, 6, 5, 0, mask.data(), 6, nullptr, 6, 0, 0.0), -1);
  // A system of another size, a region system and an empty system.
  EXPECT_EQ(mat_mask_run(sys, nullptr, 4, 5, 0, mask.data(), 6, alpha.data(), 6, 0, 0.0), -1);
  mat_data region, empty;
  mat_update(im.px.data(), 6, 5, im.step, mask.data(), mask.step, region, region, nullptr);
  ASSERT_EQ(region.np, 30);
  EXPECT_EQ(mask_run(region, nullptr, mask, alpha), -1);
  EXPECT_EQ(mask_run(empty, nullptr, mask, alpha), -1);
  EXPECT_EQ(alpha.px, before.px);
  EXPECT_EQ(mat_mask_run(empty, nullptr, 0, 5, 0, mask.data(), 6, alpha.data(), 6, 0, 0.0), 0);
}

}  // namespace
