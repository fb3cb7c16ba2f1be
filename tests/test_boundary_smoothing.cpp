// Tests of boundary smoothing, soft dilation, the 3 x 3 box mean and
// keep-largest-regions, against plain references written here (clipped
// windows, flood fill) and the hand-worked examples.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <vector>

#include "softedge/matte_tools.h"

// While set, every allocation made inside an OpenMP parallel region fails,
// so that the failure arises inside a section of the library.
static std::atomic<bool> g_fail_in_parallel{false};

void* operator new(std::size_t n) {
  if (g_fail_in_parallel.load() && omp_get_level() > 0) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A strided 8-bit plane.
struct Plane {
  int w = 0, h = 0, step = 0;
  std::vector<unsigned char> px;
  Plane() = default;
  Plane(int w_, int h_, int pad = 0, unsigned char fill = 0)
      : w(w_), h(h_), step(w_ + pad), px(std::size_t(step) * h_ + 1, fill) {}
  unsigned char& at(int x, int y) { return px[std::size_t(y) * step + x]; }
  unsigned char at(int x, int y) const { return px[std::size_t(y) * step + x]; }
  unsigned char* data() { return px.data(); }
  const unsigned char* data() const { return px.data(); }
};

// Random matte-like content: flat 0 and 255 areas with soft values between.
Plane random_matte(int w, int h, std::mt19937& rng, int pad = 0) {
  Plane p(w, h, pad);
  std::uniform_int_distribution<int> pc(0, 99), any(0, 255);
  for (auto& v : p.px) {
    const int r = pc(rng);
    v = static_cast<unsigned char>(r < 30 ? 0 : r < 60 ? 255 : r < 70 ? any(rng) % 32 : any(rng));
  }
  return p;
}

// ---------------------------------------------------------------------------
// Plain references
// ---------------------------------------------------------------------------

std::vector<int> ref_mean3x3(const Plane& s) {
  std::vector<int> out(std::size_t(s.w) * s.h);
  auto col = [&](int x, int y) {
    return s.at(x, std::max(y - 1, 0)) + s.at(x, y) + s.at(x, std::min(y + 1, s.h - 1));
  };
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      int sum;
      if (x == 0 || x == s.w - 1)
        sum = 3 * col(x, y);
      else
        sum = col(x - 1, y) + col(x, y) + col(x + 1, y);
      out[std::size_t(y) * s.w + x] = (sum + 4) / 9;
    }
  return out;
}

// Rounded mean over the pixels of the k x k window that lie in the plane.
int ref_box_mean(const Plane& s, int x, int y, int k) {
  const int r = k / 2;
  int sum = 0, cnt = 0;
  for (int yy = y - r; yy <= y + r; ++yy)
    for (int xx = x - r; xx <= x + r; ++xx)
      if (xx >= 0 && yy >= 0 && xx < s.w && yy < s.h) sum += s.at(xx, yy), ++cnt;
  return (sum + cnt / 2) / cnt;
}

void ref_min_max(const Plane& s, int x, int y, int k, int& mn, int& mx) {
  const int r = k / 2;
  mn = 255, mx = 0;
  for (int yy = std::max(y - r, 0); yy <= std::min(y + r, s.h - 1); ++yy)
    for (int xx = std::max(x - r, 0); xx <= std::min(x + r, s.w - 1); ++xx)
      mn = std::min<int>(mn, s.at(xx, yy)), mx = std::max<int>(mx, s.at(xx, yy));
}

unsigned ref_to_uint(float v) {
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 4294967296.0f) return UINT_MAX;
  return unsigned(v);
}

int ref_smooth(int m, int M, int n) {
  const float base = float(m) / float(M);
  if (base == 1.0f || M == 0) return ref_to_uint(std::fma(base, float(M), 0.5f)) & 255;
  const float g = n > 31 ? 1.5f : 2.0f - float(n) / 64.0f;
  const float gamma = std::max(g - base, 1.0f);
  const float p = float(std::pow(double(base), double(gamma)));
  return ref_to_uint(std::fma(p, float(M), 0.5f)) & 255;
}

int ref_dilate(int m, int M) {
  const float t = 1.0f - float(m) / float(M);
  return ref_to_uint(std::fma(float(M), std::fma(-t, t, 1.0f), 0.5f)) & 255;
}

int ref_pixel(const Plane& s, const std::vector<int>* mean3, int x, int y, int meanSize, int k, bool smooth) {
  const int m = meanSize == 3 ? (*mean3)[std::size_t(y) * s.w + x] : ref_box_mean(s, x, y, meanSize);
  int mn, mx;
  ref_min_max(s, x, y, k, mn, mx);
  return smooth ? ref_smooth(m, mx, mn) : ref_dilate(m, mx);
}

// ---------------------------------------------------------------------------
// mean_filter_3x3
// ---------------------------------------------------------------------------

TEST(MeanFilter3x3, MatchesReplicationRules) {
  const int sizes[][2] = {{1, 1}, {1, 4}, {4, 1}, {2, 2}, {2, 5}, {3, 3}, {7, 6}, {16, 9}};
  std::mt19937 rng(3);
  for (auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    Plane s = random_matte(w, h, rng, 3);
    const int dstStride = w + 2;
    std::vector<int> dst(std::size_t(dstStride) * h, -1);
    mean_filter_3x3(s.data(), w, h, s.step, dst.data(), dstStride);
    const std::vector<int> want = ref_mean3x3(s);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        EXPECT_EQ(dst[std::size_t(y) * dstStride + x], want[std::size_t(y) * w + x]) << w << "x" << h;
      for (int x = w; x < dstStride; ++x) EXPECT_EQ(dst[std::size_t(y) * dstStride + x], -1);
    }
  }
}

TEST(MeanFilter3x3, WidthOneAndEdges) {
  // Width 1: (3 * (above + own + below) + 4) / 9.
  Plane s(1, 3);
  s.at(0, 0) = 10, s.at(0, 1) = 20, s.at(0, 2) = 200;
  int d[3];
  mean_filter_3x3(s.data(), 1, 3, s.step, d, 1);
  EXPECT_EQ(d[0], (3 * (10 + 10 + 20) + 4) / 9);
  EXPECT_EQ(d[1], (3 * (10 + 20 + 200) + 4) / 9);
  EXPECT_EQ(d[2], (3 * (20 + 200 + 200) + 4) / 9);
  // One bright column at the left edge counts three times there, not as a
  // replicated neighbour: 3 * 3 * 90 / 9 = 90 at x = 0, 30 at x = 1.
  Plane e(4, 2);
  e.at(0, 0) = e.at(0, 1) = 90;
  int de[8];
  mean_filter_3x3(e.data(), 4, 2, e.step, de, 4);
  EXPECT_EQ(de[0], 90);
  EXPECT_EQ(de[1], 30);
  EXPECT_EQ(de[2], 0);
}

// ---------------------------------------------------------------------------
// _erode_dilate against the reference
// ---------------------------------------------------------------------------

struct SmoothCase {
  int w, h, meanSize;
  bool smooth, inPlace;
};

class ErodeDilateVsReference : public ::testing::TestWithParam<SmoothCase> {};

TEST_P(ErodeDilateVsReference, MatchesPlainStatistics) {
  const SmoothCase c = GetParam();
  std::mt19937 rng(c.w * 100 + c.h * 7 + c.meanSize + c.smooth * 3 + c.inPlace);
  const Plane src = random_matte(c.w, c.h, rng, 2);
  const std::vector<int> mean3 = ref_mean3x3(src);

  Plane dst(c.w, c.h, 5, 77);
  if (c.inPlace) {
    dst = src;
    _erode_dilate(dst.data(), c.w, c.h, dst.step, dst.data(), dst.step, c.meanSize, c.smooth, nullptr);
  } else {
    _erode_dilate(src.data(), c.w, c.h, src.step, dst.data(), dst.step, c.meanSize, c.smooth, nullptr);
  }
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x)
      ASSERT_EQ(dst.at(x, y), ref_pixel(src, &mean3, x, y, c.meanSize, 7, c.smooth)) << x << "," << y;
    for (int x = c.w; x < dst.step; ++x) EXPECT_EQ(dst.at(x, y), c.inPlace ? src.at(x, y) : 77);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErodeDilateVsReference,
    ::testing::Values(SmoothCase{9, 7, 3, true, false}, SmoothCase{9, 7, 3, false, true},
                      SmoothCase{12, 10, 5, true, true}, SmoothCase{12, 10, 5, false, false},
                      SmoothCase{1, 5, 3, true, false}, SmoothCase{5, 1, 3, false, false},
                      SmoothCase{2, 2, 3, true, true}, SmoothCase{3, 2, 5, true, false},
                      SmoothCase{20, 3, 9, true, false},   // mean window wider than K: base above 1
                      SmoothCase{20, 14, 15, false, true}, SmoothCase{17, 13, 1, true, false},
                      SmoothCase{31, 29, 3, true, true}, SmoothCase{31, 29, 7, false, false}));

// The max/min window grows with the area: 1200 x 1000 gives 9, 1920 x 1080
// gives 13. Checked on a gradient (so that the window size shows) at rows
// and columns that include every border and band edge.
TEST(ErodeDilate, WindowGrowsWithImageSize) {
  struct {
    int w, h, k;
  } cases[] = {{1280, 720, 7}, {1200, 1000, 9}, {1920, 1080, 13}};
  for (auto& c : cases) {
    Plane src(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) src.at(x, y) = static_cast<unsigned char>((3 * x + 5 * y) % 256);
    Plane sm(c.w, c.h), di(c.w, c.h);
    mat_smooth_boundary(src.data(), c.w, c.h, src.step, sm.data(), sm.step, 3);
    mat_dilate(src.data(), c.w, c.h, src.step, di.data(), di.step, 3);
    const std::vector<int> mean3 = ref_mean3x3(src);
    const int rows[] = {0, 1, 5, c.h / 4 - 1, c.h / 4, c.h / 2, 3 * (c.h / 4), c.h - 2, c.h - 1};
    const int cols[] = {0, 3, 77, c.w / 2, c.w - 7, c.w - 1};
    for (int y : rows)
      for (int x = 0; x < c.w; ++x) {
        ASSERT_EQ(sm.at(x, y), ref_pixel(src, &mean3, x, y, 3, c.k, true)) << c.w << " " << x << "," << y;
        ASSERT_EQ(di.at(x, y), ref_pixel(src, &mean3, x, y, 3, c.k, false)) << c.w << " " << x << "," << y;
      }
    for (int x : cols)
      for (int y = 0; y < c.h; ++y) ASSERT_EQ(sm.at(x, y), ref_pixel(src, &mean3, x, y, 3, c.k, true)) << x << "," << y;
  }
}

// ---------------------------------------------------------------------------
// Worked examples
// ---------------------------------------------------------------------------

// 7 x 7 plane, so that the 7 x 7 window of the centre covers it all; mean
// window 1 makes the mean the pixel itself. One pixel holds the maximum,
// one the minimum, the rest the centre's value.
struct PixelCase {
  int mean, maxv, minv;
  bool smooth;
  int expected;
};

class CentrePixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(CentrePixel, Formula) {
  const PixelCase c = GetParam();
  Plane p(7, 7, 0, static_cast<unsigned char>(c.mean));
  p.at(0, 0) = static_cast<unsigned char>(c.maxv);
  p.at(6, 6) = static_cast<unsigned char>(c.minv);
  Plane out(7, 7);
  _erode_dilate(p.data(), 7, 7, p.step, out.data(), out.step, 1, c.smooth, nullptr);
  EXPECT_EQ(out.at(3, 3), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, CentrePixel,
                         ::testing::Values(PixelCase{128, 255, 0, true, 91}, PixelCase{64, 255, 0, true, 23},
                                           PixelCase{128, 255, 40, true, 128}, PixelCase{128, 255, 0, false, 192},
                                           PixelCase{10, 255, 0, false, 20}, PixelCase{255, 255, 0, true, 255},
                                           PixelCase{0, 255, 0, true, 0}, PixelCase{0, 255, 0, false, 0},
                                           // a minimum of 31 still lowers the exponent (g = 2 - 31/64)
                                           PixelCase{128, 255, 31, true, 127}, PixelCase{128, 255, 32, true, 128},
                                           // the exponent g - base is a float: 84 if formed in double
                                           PixelCase{97, 220, 25, true, 85}));

TEST(ErodeDilate, ConstantPlaneUnchanged) {
  for (int v : {0, 77, 255})
    for (int meanSize : {3, 5})
      for (bool smooth : {true, false}) {
        Plane p(11, 8, 1, static_cast<unsigned char>(v)), out(11, 8, 1, 1);
        _erode_dilate(p.data(), 11, 8, p.step, out.data(), out.step, meanSize, smooth, nullptr);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 11; ++x) ASSERT_EQ(out.at(x, y), v) << v << " " << meanSize << " " << smooth;
      }
}

// Where the whole K x K window is 0 both modes give 0 (M = 0 makes the
// product not a number, which converts to 0), even when the wider mean
// window sees something.
TEST(ErodeDilate, ZeroWindowGivesZero) {
  Plane p(30, 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 24; x < 30; ++x) p.at(x, y) = 255;
  for (bool smooth : {true, false}) {
    Plane out(30, 9, 0, 9);
    _erode_dilate(p.data(), 30, 9, p.step, out.data(), out.step, 41, smooth, nullptr);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x <= 20; ++x) ASSERT_EQ(out.at(x, y), 0) << x << "," << y;
  }
}

TEST(ErodeDilate, NullBuffersAndEntries) {
  std::mt19937 rng(9);
  const Plane src = random_matte(13, 10, rng);
  Plane out(13, 10, 0, 42);
  _erode_dilate(nullptr, 13, 10, src.step, out.data(), out.step, 3, true, nullptr);
  _erode_dilate(src.data(), 13, 10, src.step, nullptr, out.step, 3, false, nullptr);
  mat_smooth_boundary(nullptr, 13, 10, src.step, out.data(), out.step, 3);
  mat_dilate(src.data(), 13, 10, src.step, nullptr, out.step, 3);
  for (auto v : out.px) ASSERT_EQ(v, 42);

  for (bool smooth : {true, false}) {
    Plane a(13, 10), b(13, 10);
    _erode_dilate(src.data(), 13, 10, src.step, a.data(), a.step, 5, smooth, nullptr);
    if (smooth)
      mat_smooth_boundary(src.data(), 13, 10, src.step, b.data(), b.step, 5);
    else
      mat_dilate(src.data(), 13, 10, src.step, b.data(), b.step, 5);
    EXPECT_EQ(a.px, b.px);
  }
}

// An allocation failure inside the statistics' sections leaves the region
// and reaches the caller as std::bad_alloc, with dst untouched.
TEST(ErodeDilate, AllocationFailureInsideSectionReachesCaller) {
  std::mt19937 rng(4);
  const Plane src = random_matte(40, 30, rng);
  for (int meanSize : {3, 5}) {
    Plane out(40, 30, 0, 42);
    g_fail_in_parallel = true;
    EXPECT_THROW(mat_smooth_boundary(src.data(), 40, 30, src.step, out.data(), out.step, meanSize), std::bad_alloc);
    g_fail_in_parallel = false;
    for (auto v : out.px) ASSERT_EQ(v, 42);
  }
}

// ---------------------------------------------------------------------------
// vm_erase_small_cc
// ---------------------------------------------------------------------------

// Flood-fill reference: 4-connected regions of pixels above thr; when there
// are more than keep, the regions smaller than the keep-th largest become 0.
void ref_erase_small_cc(Plane& m, unsigned char thr, int keep) {
  const int w = m.w, h = m.h;
  std::vector<int> lab(std::size_t(w) * h, -1);
  std::vector<int> sizes;
  for (int y0 = 0; y0 < h; ++y0)
    for (int x0 = 0; x0 < w; ++x0) {
      if (m.at(x0, y0) <= thr || lab[std::size_t(y0) * w + x0] >= 0) continue;
      const int id = int(sizes.size());
      int n = 0;
      std::vector<std::pair<int, int>> stack{{x0, y0}};
      lab[std::size_t(y0) * w + x0] = id;
      while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        ++n;
        const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (auto& q : nb) {
          if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
          int& l = lab[std::size_t(q[1]) * w + q[0]];
          if (l < 0 && m.at(q[0], q[1]) > thr) l = id, stack.push_back({q[0], q[1]});
        }
      }
      sizes.push_back(n);
    }
  if (keep < 1 || keep >= int(sizes.size())) return;
  std::vector<int> sorted = sizes;
  std::sort(sorted.begin(), sorted.end(), std::greater<int>());
  const int cut = sorted[keep - 1];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int l = lab[std::size_t(y) * w + x];
      if (l >= 0 && sizes[l] < cut) m.at(x, y) = 0;
    }
}

TEST(EraseSmallCC, RandomMasksAgainstFloodFill) {
  std::mt19937 rng(21);
  std::uniform_int_distribution<int> pc(0, 99), any(0, 255);
  const int sizes[][2] = {{1, 1}, {7, 1}, {1, 9}, {12, 9}, {25, 17}, {40, 33}};
  for (auto& sz : sizes)
    for (int thr : {0, 100, 254, 255})
      for (int keep : {1, 2, 3, 6}) {
        Plane m(sz[0], sz[1], 3);
        for (auto& v : m.px) v = static_cast<unsigned char>(pc(rng) < 45 ? 0 : any(rng));
        Plane want = m;
        ref_erase_small_cc(want, static_cast<unsigned char>(thr), keep);
        vm_erase_small_cc(m.data(), m.w, m.h, m.step, static_cast<unsigned char>(thr), keep);
        ASSERT_EQ(m.px, want.px) << sz[0] << "x" << sz[1] << " thr " << thr << " keep " << keep;
      }
}

// Regions of 50, 30, 30 and 10 pixels (values above thr varying inside),
// separated by pixels at or below thr that must never change.
class EraseExample : public ::testing::Test {
 protected:
  Plane m{30, 9, 2};
  void SetUp() override {
    for (auto& v : m.px) v = 0;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 30; ++x) m.at(x, y) = static_cast<unsigned char>((x + y) % 21);  // all <= thr = 20
    fill(0, 0, 10, 5, 50);   // 50 pixels
    fill(11, 0, 6, 5, 30);   // 30
    fill(18, 0, 5, 6, 30);   // 30
    fill(24, 0, 5, 2, 10);   // 10
  }
  void fill(int x0, int y0, int w, int h, int seed) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) m.at(x, y) = static_cast<unsigned char>(21 + (seed + 7 * x + 3 * y) % 235);
  }
};

TEST_F(EraseExample, KeepTwoKeepsTiesAtTheCut) {
  Plane want = m;
  for (int y = 0; y < 2; ++y)
    for (int x = 24; x < 29; ++x) want.at(x, y) = 0;
  vm_erase_small_cc(m.data(), m.w, m.h, m.step, 20, 2);
  EXPECT_EQ(m.px, want.px);
}

TEST_F(EraseExample, EnoughOrNoRegionsChangeNothing) {
  const Plane before = m;
  for (int keep : {4, 5, 100, 0, -1}) {  // keep below 1: no size to cut at, nothing changes
    vm_erase_small_cc(m.data(), m.w, m.h, m.step, 20, keep);
    EXPECT_EQ(m.px, before.px) << keep;
  }
  vm_erase_small_cc(m.data(), m.w, m.h, m.step, 255, 1);  // nothing lies above 255
  EXPECT_EQ(m.px, before.px);
}

// Two pixels touching only at a corner are two regions of 1 next to a
// region of 2: keep = 1 erases both; 8-connectivity would have kept them.
TEST(EraseSmallCC, CornerContactDoesNotConnect) {
  Plane m(6, 3, 1);
  m.at(0, 0) = m.at(1, 0) = 200;
  m.at(3, 1) = 200;
  m.at(4, 2) = 200;
  Plane want = m;
  want.at(3, 1) = want.at(4, 2) = 0;
  vm_erase_small_cc(m.data(), m.w, m.h, m.step, 0, 1);
  EXPECT_EQ(m.px, want.px);
}

}  // namespace
