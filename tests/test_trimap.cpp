// Tests of the trimap builders and the squared distance transform: random
// small inputs checked against plain references written here (brute-force
// distances, a flood-fill labelling, the band rule pixel by pixel), the worked
// examples and the edge cases (borders, empty bands, odd sample steps).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <queue>
#include <random>
#include <vector>

#include "softedge/kx_image.h"
#include "softedge/trimap.h"

namespace {

constexpr float kInf = 1e20f;

// ---------------------------------------------------------------------------
// References
// ---------------------------------------------------------------------------

// d[q] = min over p of (q - p)^2 + f[p], every candidate evaluated in float.
std::vector<float> ref_dt_1d(const std::vector<float>& f) {
  const int n = static_cast<int>(f.size());
  std::vector<float> d(f.size());
  for (int q = 0; q < n; ++q) {
    float best = std::numeric_limits<float>::infinity();
    for (int p = 0; p < n; ++p) best = std::min(best, static_cast<float>((q - p) * (q - p)) + f[p]);
    d[q] = best;
  }
  return d;
}

// Squared Euclidean distance of every sample to the nearest 0 sample; 1e20
// where the plane has no 0 sample.
std::vector<float> ref_dt_2d(const std::vector<float>& plane, int w, int h) {
  std::vector<float> d(plane.size(), kInf);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      long long best = -1;
      for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
          if (plane[v * w + u] == 0.0f) {
            const long long s = static_cast<long long>(u - x) * (u - x) + static_cast<long long>(v - y) * (v - y);
            if (best < 0 || s < best) best = s;
          }
      if (best >= 0) d[y * w + x] = static_cast<float>(best);
    }
  return d;
}

// A byte plane with padded rows; the padding bytes hold a marker.
struct Plane {
  int w = 0, h = 0, step = 0, channels = 1;
  std::vector<unsigned char> buf;
  Plane() = default;
  Plane(int w_, int h_, int pad, int ch = 1, unsigned char marker = 0xA5)
      : w(w_), h(h_), step(w_ * ch + pad), channels(ch), buf(static_cast<size_t>(step) * std::max(h_, 1), marker) {}
  unsigned char* row(int y) { return buf.data() + static_cast<size_t>(y) * step; }
  const unsigned char* row(int y) const { return buf.data() + static_cast<size_t>(y) * step; }
  unsigned char& at(int x, int y, int c = 0) { return row(y)[x * channels + c]; }
  unsigned char at(int x, int y, int c = 0) const { return row(y)[x * channels + c]; }
};

// 4-connected regions of equal value, by breadth-first flood fill.
std::vector<int> ref_labels(const Plane& seg, int* count) {
  const int w = seg.w, h = seg.h;
  std::vector<int> lab(static_cast<size_t>(w) * h, -1);
  int n = 0;
  std::queue<int> q;
  for (int i0 = 0; i0 < w * h; ++i0) {
    if (lab[i0] >= 0) continue;
    const unsigned char v = seg.at(i0 % w, i0 / w);
    lab[i0] = n;
    q.push(i0);
    while (!q.empty()) {
      const int i = q.front();
      q.pop();
      const int x = i % w, y = i / w;
      const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
        const int j = ny[k] * w + nx[k];
        if (lab[j] < 0 && seg.at(nx[k], ny[k]) == v) {
          lab[j] = n;
          q.push(j);
        }
      }
    }
    ++n;
  }
  *count = n;
  return lab;
}

// A boundary point: a 255 pixel with an in-image 4-neighbour of another value
// (neighbours of equal value always share the region).
bool ref_is_boundary(const Plane& seg, int x, int y) {
  if (seg.at(x, y) != 255) return false;
  const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
  for (int k = 0; k < 4; ++k)
    if (nx[k] >= 0 && nx[k] < seg.w && ny[k] >= 0 && ny[k] < seg.h && seg.at(nx[k], ny[k]) != 255) return true;
  return false;
}

// Region-size half-width of every pixel's region: min(maxR, (int)(bandFactor *
// sqrt(largest squared distance to a 0 pixel over the region))).
std::vector<int> ref_region_radius(const Plane& seg, int maxR, double bandFactor) {
  const int w = seg.w, h = seg.h;
  std::vector<float> plane(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) plane[y * w + x] = seg.at(x, y) == 0 ? 0.0f : kInf;
  const std::vector<float> dist = ref_dt_2d(plane, w, h);
  int count = 0;
  const std::vector<int> lab = ref_labels(seg, &count);
  std::vector<double> deepest(count, 0.0);
  for (int i = 0; i < w * h; ++i) deepest[lab[i]] = std::max(deepest[lab[i]], static_cast<double>(dist[i]));
  std::vector<int> r(static_cast<size_t>(w) * h);
  for (int i = 0; i < w * h; ++i) {
    const double v = std::sqrt(deepest[lab[i]]) * bandFactor;
    r[i] = v >= maxR ? maxR : (v < 1.0 ? 0 : static_cast<int>(v));
  }
  return r;
}

// [x - r, x + r) x [y - r, y + r) clipped, written as 128.
void ref_mark_square(Plane& dst, int x, int y, int r) {
  const long long rr = r;
  for (long long v = std::max(y - rr, 0LL); v < std::min(y + rr, static_cast<long long>(dst.h)); ++v)
    for (long long u = std::max(x - rr, 0LL); u < std::min(x + rr, static_cast<long long>(dst.w)); ++u)
      dst.at(static_cast<int>(u), static_cast<int>(v)) = 128;
}

Plane ref_copy(const Plane& seg, int pad) {
  Plane out(seg.w, seg.h, pad);
  for (int y = 0; y < seg.h; ++y)
    for (int x = 0; x < seg.w; ++x) out.at(x, y) = seg.at(x, y);
  return out;
}

Plane ref_trimap(const Plane& seg, int maxR, double bandFactor, int pad) {
  Plane out = ref_copy(seg, pad);
  const std::vector<int> r = ref_region_radius(seg, maxR, bandFactor);
  for (int y = 0; y < seg.h; ++y)
    for (int x = 0; x < seg.w; ++x)
      if (ref_is_boundary(seg, x, y)) ref_mark_square(out, x, y, r[y * seg.w + x]);
  return out;
}

// Half-width from the contrast over the perimeter of rect: list the
// perimeter, split it into the 255 side and the rest, compare every step-th
// point of one with every step-th point of the other.
int ref_contrast_radius(const kwb_rect& rect, const Plane& img, const Plane& seg, int step, double lo, double hi,
                        int rmin, int maxR) {
  std::vector<kwb_pt2di> per;
  if (rect.x0 < rect.x1 && rect.y0 < rect.y1) {
    for (int x = rect.x0; x < rect.x1; ++x) per.push_back({x, rect.y0});
    for (int y = rect.y0; y < rect.y1; ++y) per.push_back({rect.x1 - 1, y});
    for (int x = rect.x1 - 1; x >= rect.x0; --x) per.push_back({x, rect.y1 - 1});
    for (int y = rect.y1 - 1; y >= rect.y0; --y) per.push_back({rect.x0, y});
  }
  std::vector<kwb_pt2di> a, b;
  for (const kwb_pt2di& p : per) (seg.at(p.x, p.y) == 255 ? a : b).push_back(p);
  int m = INT_MIN;
  for (size_t i = 0; i < a.size(); i += step)
    for (size_t j = 0; j < b.size(); j += step) {
      int s = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = img.at(a[i].x, a[i].y, c) - img.at(b[j].x, b[j].y, c);
        s += d * d;
      }
      m = std::max(m, s);
    }
  double t = (m - lo) / (hi - lo);
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  const double v = std::fma(static_cast<double>(maxR - rmin), t, 0.5);
  return rmin + (std::isnan(v) ? 0 : static_cast<int>(v));
}

kwb_rect ref_square(int x, int y, int r, int w, int h) {
  return kwb_rect{std::max(x - r, 0), std::min(x + r, w), std::max(y - r, 0), std::min(y + r, h)};
}

Plane ref_trimap_contrast(const Plane& img, const Plane& seg, int maxR, double bandFactor, int step,
                          unsigned char lo, unsigned char hi, int rmin, int pad) {
  Plane out = ref_copy(seg, pad);
  const std::vector<int> r = ref_region_radius(seg, maxR, bandFactor);
  for (int y = 0; y < seg.h; ++y)
    for (int x = 0; x < seg.w; ++x) {
      if (!ref_is_boundary(seg, x, y)) continue;
      const kwb_rect sampling = ref_square(x, y, r[y * seg.w + x], seg.w, seg.h);
      const int band = ref_contrast_radius(sampling, img, seg, std::max(step, 1), 3.0 * lo * lo, 3.0 * hi * hi,
                                           rmin, maxR);
      ref_mark_square(out, x, y, band);
    }
  return out;
}

// ---------------------------------------------------------------------------
// Inputs
// ---------------------------------------------------------------------------

// A segmentation of rectangles painted over a background: values from
// palette, so that regions touch, nest and reach the border.
Plane random_seg(std::mt19937& rng, int w, int h, int pad, const std::vector<unsigned char>& palette, int rects) {
  Plane seg(w, h, pad);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(palette.size()) - 1);
  const unsigned char bg = palette[pick(rng)];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) seg.at(x, y) = bg;
  for (int k = 0; k < rects; ++k) {
    const int x0 = std::uniform_int_distribution<int>(0, w - 1)(rng);
    const int y0 = std::uniform_int_distribution<int>(0, h - 1)(rng);
    const int x1 = std::uniform_int_distribution<int>(x0 + 1, w)(rng);
    const int y1 = std::uniform_int_distribution<int>(y0 + 1, h)(rng);
    const unsigned char v = palette[pick(rng)];
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) seg.at(x, y) = v;
  }
  return seg;
}

// A colour image whose values jump at random places, so contrasts vary.
Plane random_img(std::mt19937& rng, int w, int h, int pad, int levels) {
  Plane img(w, h, pad, 3);
  std::uniform_int_distribution<int> v(0, levels - 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) img.at(x, y, c) = static_cast<unsigned char>(v(rng) * 255 / std::max(levels - 1, 1));
  return img;
}

// Compares the w x h pixels and checks that the padding kept its marker.
void expect_planes_equal(const Plane& got, const Plane& want) {
  for (int y = 0; y < want.h; ++y) {
    for (int x = 0; x < want.w; ++x)
      ASSERT_EQ(got.at(x, y), want.at(x, y)) << "pixel (" << x << ", " << y << ")";
    for (int x = got.w; x < got.step; ++x) ASSERT_EQ(got.row(y)[x], 0xA5) << "padding of row " << y;
  }
}

Plane run_trimap(const Plane& seg, int maxR, double bandFactor, int pad) {
  Plane dst(seg.w, seg.h, pad);
  MakeTrimapFromSegRes(seg.buf.data(), seg.w, seg.h, seg.step, dst.buf.data(), dst.step, maxR, bandFactor);
  return dst;
}

Plane run_trimap_contrast(const Plane& img, const Plane& seg, int maxR, double bandFactor, int step,
                          unsigned char lo, unsigned char hi, int rmin, int pad) {
  Plane dst(seg.w, seg.h, pad);
  MakeTrimapFromSegRes(img.buf.data(), seg.w, seg.h, img.step, seg.buf.data(), seg.step, dst.buf.data(), dst.step,
                       maxR, bandFactor, step, lo, hi, rmin);
  return dst;
}

std::vector<float> run_dt_1d(std::vector<float> f) {
  std::unique_ptr<float[]> d(DistanceTransform1D(f.data(), static_cast<int>(f.size())));
  return std::vector<float>(d.get(), d.get() + f.size());
}

void expect_rect(const kwb_rect& got, const kwb_rect& want) {
  EXPECT_EQ(got.x0, want.x0);
  EXPECT_EQ(got.x1, want.x1);
  EXPECT_EQ(got.y0, want.y0);
  EXPECT_EQ(got.y1, want.y1);
}

// ---------------------------------------------------------------------------
// One-dimensional transform
// ---------------------------------------------------------------------------

TEST(DistanceTransform1D, FixedLines) {
  struct Case {
    std::vector<float> f, d;
  };
  const std::vector<Case> cases = {
      {{kInf, 0, kInf, kInf}, {1, 0, 1, 4}},
      {{7}, {7}},
      {{kInf}, {kInf}},
      {{kInf, kInf, kInf}, {kInf, kInf, kInf}},
      {{0, kInf, kInf, kInf, 0}, {0, 1, 4, 1, 0}},
      {{5, 0, 5}, {1, 0, 1}},
      {{3, 3, 3}, {3, 3, 3}},  // equal parabolas: ties removed, values unchanged
      {{0, 10, 0, 10, 0}, {0, 1, 0, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(run_dt_1d(c.f), c.d);
}

TEST(DistanceTransform1D, LeavesInputAndHandlesEmpty) {
  std::vector<float> f = {kInf, 4, 0, kInf};
  const std::vector<float> keep = f;
  std::unique_ptr<float[]> d(DistanceTransform1D(f.data(), 4));
  EXPECT_EQ(f, keep);
  std::unique_ptr<float[]> e(DistanceTransform1D(f.data(), 0));
  EXPECT_NE(e, nullptr);
  EXPECT_THROW(DistanceTransform1D(f.data(), -1), std::bad_alloc);
}

// Random lines against the brute-force minimum. Integer samples and 1e20 keep
// every candidate exact, so the two must agree to the bit.
TEST(DistanceTransform1D, RandomLinesMatchBruteForce) {
  std::mt19937 rng(11);
  const double inf_share[] = {0.0, 0.3, 0.8, 0.97};
  for (double share : inf_share)
    for (int n : {1, 2, 3, 5, 17, 64, 200})
      for (int rep = 0; rep < 20; ++rep) {
        std::vector<float> f(n);
        std::bernoulli_distribution is_inf(share);
        std::uniform_int_distribution<int> val(0, 3 * n);
        for (float& x : f) x = is_inf(rng) ? kInf : static_cast<float>(val(rng));
        ASSERT_EQ(run_dt_1d(f), ref_dt_1d(f)) << "n=" << n << " share=" << share;
      }
}

// Fractional samples: the envelope's boundaries round, so compare loosely.
TEST(DistanceTransform1D, FractionalSamplesCloseToBruteForce) {
  std::mt19937 rng(12);
  std::uniform_real_distribution<float> val(0.0f, 50.0f);
  for (int rep = 0; rep < 50; ++rep) {
    std::vector<float> f(40);
    for (float& x : f) x = val(rng);
    const std::vector<float> got = run_dt_1d(f), want = ref_dt_1d(f);
    for (size_t q = 0; q < f.size(); ++q) EXPECT_NEAR(got[q], want[q], 1e-3f * (1.0f + want[q]));
  }
}

// Beyond 46340 samples the square of a position no longer fits 32 bits; the
// distances must still be the true squares.
TEST(DistanceTransform1D, LineLongerThanSquareRangeOfInt) {
  const int n = 50000;
  std::vector<float> f(n, kInf);
  f[0] = 0;
  const std::vector<float> d = run_dt_1d(f);
  for (int q : {0, 1, 46340, 46341, 49999}) EXPECT_EQ(d[q], static_cast<float>(static_cast<long long>(q) * q));
  f[0] = kInf;
  f[n - 1] = 0;
  const std::vector<float> e = run_dt_1d(f);
  EXPECT_EQ(e[0], static_cast<float>(49999LL * 49999LL));
  EXPECT_EQ(e[n - 1], 0.0f);
}

// Samples outside [0, 1e20]: finite ones still give the lower envelope (the
// first parabola may be undercut everywhere); for infinities and NaN the
// values are left open, but every access must stay inside the buffers (this
// test matters most under the sanitizers).
TEST(DistanceTransform1D, SamplesOutsideTheUsualRange) {
  const std::vector<std::vector<float>> finite = {
      {0, -3e20f, 5},
      {-3e20f, 0},
      {0, 0, -1e30f, 0, -2e30f},
      {1e30f, -1e30f, 1e30f},
      {-5, -1, -7, 2},
  };
  for (const std::vector<float>& f : finite) EXPECT_EQ(run_dt_1d(f), ref_dt_1d(f));

  EXPECT_EQ(run_dt_1d({0, -INFINITY, 0}), std::vector<float>(3, -INFINITY));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::vector<float>> odd = {
      {nan, 0, nan}, {INFINITY, INFINITY, 0}, {-INFINITY, -INFINITY, nan, INFINITY}, {nan}, {0, nan, -INFINITY, 1}};
  for (const std::vector<float>& f : odd) EXPECT_EQ(run_dt_1d(f).size(), f.size());
}

// ---------------------------------------------------------------------------
// Two-dimensional transform and its input
// ---------------------------------------------------------------------------

TEST(DistanceTransform, RandomPlanesMatchBruteForce) {
  std::mt19937 rng(21);
  struct Size {
    int w, h;
  };
  // Sizes below 4 leave some of the four bands empty; bands of more than 16
  // columns (widths 70 and 150) fill whole column blocks and a partial one.
  const Size sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {3, 2}, {5, 17}, {17, 5}, {37, 21}, {40, 40}, {70, 9}, {150, 4}};
  const double zero_share[] = {0.0, 0.01, 0.1, 0.5, 1.0};
  for (const Size& s : sizes)
    for (double share : zero_share)
      for (int rep = 0; rep < 3; ++rep) {
        std::vector<float> plane(static_cast<size_t>(s.w) * s.h);
        std::bernoulli_distribution zero(share);
        for (float& v : plane) v = zero(rng) ? 0.0f : kInf;
        const std::vector<float> want = ref_dt_2d(plane, s.w, s.h);
        DistanceTransform(plane.data(), s.w, s.h);
        ASSERT_EQ(plane, want) << s.w << "x" << s.h << " share=" << share;
      }
}

TEST(DistanceTransform, EmptyPlaneIsNoWork) {
  float guard = 3.0f;
  DistanceTransform(&guard, 0, 5);
  DistanceTransform(&guard, 5, 0);
  DistanceTransform(&guard, -2, 3);
  EXPECT_EQ(guard, 3.0f);
}

TEST(KWBMatting_MakeDTInput, ZeroIsSourceEverythingElseInfinite) {
  Plane seg(4, 3, 5);
  const unsigned char vals[12] = {0, 1, 128, 255, 255, 0, 0, 7, 0, 254, 255, 0};
  for (int i = 0; i < 12; ++i) seg.at(i % 4, i / 4) = vals[i];
  std::unique_ptr<float[]> dt(KWBMatting_MakeDTInput(seg.buf.data(), 4, 3, seg.step));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(dt[i], vals[i] == 0 ? 0.0f : kInf) << i;
  EXPECT_THROW(KWBMatting_MakeDTInput(seg.buf.data(), -4, 3, seg.step), std::bad_alloc);
  // Both sizes negative: nothing is read, the width x height samples are 1e20.
  std::unique_ptr<float[]> odd(KWBMatting_MakeDTInput(seg.buf.data(), -2, -3, seg.step));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(odd[i], kInf);
}

// ---------------------------------------------------------------------------
// Boundary points
// ---------------------------------------------------------------------------

TEST(GetCCBndryPixels, RandomSegmentationsMatchTheRule) {
  std::mt19937 rng(31);
  const std::vector<unsigned char> palette = {0, 255, 255, 128, 9};
  for (int rep = 0; rep < 40; ++rep) {
    const int w = 1 + rng() % 25, h = 1 + rng() % 25;
    const Plane seg = random_seg(rng, w, h, rep % 3, palette, 6);
    int count = 0;
    std::vector<int> lab = ref_labels(seg, &count);
    std::vector<std::vector<kwb_pt2di>> lists;
    GetCCBndryPixels(seg.buf.data(), w, h, seg.step, lab.data(), count, lists);
    ASSERT_EQ(lists.size(), static_cast<size_t>(count));
    std::vector<std::vector<kwb_pt2di>> want(count);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (ref_is_boundary(seg, x, y)) want[lab[y * w + x]].push_back({x, y});
    for (int c = 0; c < count; ++c) {
      ASSERT_EQ(lists[c].size(), want[c].size()) << "label " << c;
      for (size_t i = 0; i < want[c].size(); ++i) {
        EXPECT_EQ(lists[c][i].x, want[c][i].x);
        EXPECT_EQ(lists[c][i].y, want[c][i].y);
      }
    }
  }
}

// Lists are appended, but points are indexed from the first entry.
TEST(GetCCBndryPixels, AppendsListsAndIndexesFromTheFront) {
  Plane seg(3, 1, 0);
  seg.at(0, 0) = 255;
  seg.at(1, 0) = 0;
  seg.at(2, 0) = 255;
  int lab[3] = {0, 1, 2};
  std::vector<std::vector<kwb_pt2di>> lists(1, std::vector<kwb_pt2di>{{9, 9}});
  GetCCBndryPixels(seg.buf.data(), 3, 1, seg.step, lab, 3, lists);
  ASSERT_EQ(lists.size(), 4u);
  ASSERT_EQ(lists[0].size(), 2u);
  EXPECT_EQ(lists[0][1].x, 0);
  EXPECT_TRUE(lists[1].empty());
  ASSERT_EQ(lists[2].size(), 1u);
  EXPECT_EQ(lists[2][0].x, 2);
  EXPECT_TRUE(lists[3].empty());
  EXPECT_THROW(GetCCBndryPixels(seg.buf.data(), 3, 1, seg.step, lab, -1, lists), std::bad_alloc);
}

// ---------------------------------------------------------------------------
// Rectangles
// ---------------------------------------------------------------------------

TEST(AdaRect_CCSz, SquareOfSideTwoRClipped) {
  struct Case {
    int x, y, r;
    kwb_rect want;
  };
  const Case cases[] = {
      {10, 8, 3, {7, 13, 5, 11}},    // r before, r - 1 after the point
      {1, 2, 5, {0, 6, 0, 7}},       // clipped at the top-left
      {18, 14, 4, {14, 20, 10, 15}},  // clipped at the bottom-right (20 x 15)
      {5, 5, 1, {4, 6, 4, 6}},
      {5, 5, 0, {5, 5, 5, 5}},        // empty
      {5, 5, -2, {7, 3, 7, 3}},       // empty the other way round
      {5, 5, INT_MAX, {0, 20, 0, 15}},
      {5, 5, INT_MIN, {INT_MAX, INT_MIN + 5, INT_MAX, INT_MIN + 5}},  // saturated, still empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    expect_rect(AdaRect_CCSz(kwb_pt2di{c.x, c.y}, c.r, 20, 15), c.want);
  }
}

class ImgGradRect : public ::testing::Test {
 protected:
  // 8 x 8 image, all black, segmentation all 0 unless a test paints it.
  ImgGradRect() : img(8, 8, 2, 3, 0), seg(8, 8, 1, 1, 0) {}
  kwb_rect run(kwb_rect rect, int step, double lo, double hi, int rmin, int maxR) {
    return AdaRect_ImgGrad(kwb_pt2di{10, 10}, rect, img.buf.data(), 30, 30, img.step, seg.buf.data(), seg.step,
                           step, lo, hi, rmin, maxR);
  }
  void paint(int x, int y, unsigned char v) {
    for (int c = 0; c < 3; ++c) img.at(x, y, c) = v;
  }
  Plane img, seg;
};

// The perimeter of [2, 5) x [3, 5) is (2,3) (3,3) (4,3) (4,3) (4,4) (4,4)
// (3,4) (2,4) (2,4) (2,3). With (2,3) alone on the 255 side, the other side
// is the remaining eight in that order and a step of 3 samples its entries
// 0, 3 and 6: (3,3), (4,4) and (2,4). A bright pixel counts only there.
TEST_F(ImgGradRect, PerimeterOrderDecidesWhichPointsAreSampled) {
  seg.at(2, 3) = 255;
  struct Case {
    int x, y;
    bool sampled;
  };
  const Case cases[] = {{3, 3, true},  {4, 3, false}, {4, 4, true}, {3, 4, false},
                        {2, 4, true}};
  for (const Case& c : cases) {
    paint(c.x, c.y, 255);
    const int r = c.sampled ? 6 : 1;
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    expect_rect(run(kwb_rect{2, 5, 3, 5}, 3, 100, 1000, 1, 6), kwb_rect{10 - r, 10 + r, 10 - r, 10 + r});
    paint(c.x, c.y, 0);
  }
}

TEST_F(ImgGradRect, HalfWidthFromContrast) {
  seg.at(1, 1) = 255;  // perimeter of [1, 4) x [1, 4): 255 at its corner only
  img.at(2, 1, 0) = 10;
  img.at(2, 1, 1) = 10;  // squared difference 200 against the black corner
  struct Case {
    const char* what;
    kwb_rect rect;
    double lo, hi;
    int rmin, maxR, want;
  };
  const Case cases[] = {
      {"halfway", {1, 4, 1, 4}, 0, 400, 2, 12, 7},            // 2 + (int)(10 * 0.5 + 0.5)
      {"at the high threshold", {1, 4, 1, 4}, 0, 200, 2, 12, 12},
      {"at the low threshold", {1, 4, 1, 4}, 200, 400, 2, 12, 2},
      {"equal thresholds at m", {1, 4, 1, 4}, 200, 200, 2, 12, 2},  // 0/0 gives rmin
      {"equal thresholds below m", {1, 4, 1, 4}, 100, 100, 2, 12, 12},
      {"one side only", {2, 5, 2, 5}, 0, 400, 3, 12, 3},
      {"empty rectangle", {3, 3, 1, 4}, 0, 400, 3, 12, 3},
      {"equal thresholds, empty side", {2, 5, 2, 5}, 0, 0, 3, 12, 3},
      {"maxR below rmin", {1, 4, 1, 4}, 0, 200, 5, 2, 3},  // 5 + (int)(-3 + 0.5): toward zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_rect(run(c.rect, 1, c.lo, c.hi, c.rmin, c.maxR),
                kwb_rect{std::max(10 - c.want, 0), 10 + c.want, std::max(10 - c.want, 0), 10 + c.want});
  }
}

// A sample step below 1 samples every point, as a step of 1 does.
TEST_F(ImgGradRect, StepBelowOneSamplesEveryPoint) {
  seg.at(2, 3) = 255;
  paint(4, 3, 255);  // entry 1 of the other side: seen by step 1 only
  const kwb_rect want = run(kwb_rect{2, 5, 3, 5}, 1, 100, 1000, 1, 6);
  expect_rect(want, kwb_rect{4, 16, 4, 16});
  for (int step : {0, -1, -7, INT_MIN}) expect_rect(run(kwb_rect{2, 5, 3, 5}, step, 100, 1000, 1, 6), want);
}

TEST(AdaRect_ImgGrad, RandomRectanglesMatchReference) {
  std::mt19937 rng(41);
  const std::vector<unsigned char> palette = {0, 255, 128};
  for (int rep = 0; rep < 300; ++rep) {
    const int w = 2 + rng() % 20, h = 2 + rng() % 20;
    const Plane seg = random_seg(rng, w, h, 1, palette, 4);
    const Plane img = random_img(rng, w, h, 3, 2 + rep % 5);
    const int x0 = rng() % w, y0 = rng() % h;
    const kwb_rect rect{x0, x0 + 1 + static_cast<int>(rng() % (w - x0)), y0, y0 + 1 + static_cast<int>(rng() % (h - y0))};
    const int step = 1 + rng() % 4;
    const double lo = static_cast<double>(rng() % 40000), hi = lo + static_cast<double>(rng() % 150000);
    const int rmin = rng() % 4, maxR = rmin + rng() % 10;
    const kwb_pt2di p{static_cast<int>(rng() % w), static_cast<int>(rng() % h)};
    const int r = ref_contrast_radius(rect, img, seg, step, lo, hi, rmin, maxR);
    SCOPED_TRACE(rep);
    expect_rect(AdaRect_ImgGrad(p, rect, img.buf.data(), w, h, img.step, seg.buf.data(), seg.step, step, lo, hi,
                                rmin, maxR),
                ref_square(p.x, p.y, r, w, h));
  }
}

// ---------------------------------------------------------------------------
// Region-size trimap
// ---------------------------------------------------------------------------

// A 255 square of side 21 in a 0 plane: the deepest pixel lies 11 from the
// nearest 0 (ccMax = 121), so bandFactor 0.5 gives half-width 5 and the band
// is the box [5, 35)^2 around the square at [10, 31)^2, minus the core
// [15, 25)^2 that keeps 255.
TEST(MakeTrimapFromSegRes, SquareOfSide21) {
  Plane seg(45, 41, 3, 1, 0xA5);
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 45; ++x) seg.at(x, y) = (x >= 10 && x < 31 && y >= 10 && y < 31) ? 255 : 0;
  struct Case {
    int maxR;
    double bandFactor;
    int r;
  };
  for (const Case& c : {Case{20, 0.5, 5}, Case{4, 0.5, 4}, Case{20, 1.0, 11}}) {
    const Plane dst = run_trimap(seg, c.maxR, c.bandFactor, 2);
    Plane want(45, 41, 2);
    for (int y = 0; y < 41; ++y)
      for (int x = 0; x < 45; ++x) {
        const bool band = x >= 10 - c.r && x < 30 + c.r && y >= 10 - c.r && y < 30 + c.r &&
                          !(x >= 10 + c.r && x < 30 - c.r && y >= 10 + c.r && y < 30 - c.r);
        want.at(x, y) = band ? 128 : seg.at(x, y);
      }
    SCOPED_TRACE(c.r);
    expect_planes_equal(dst, want);
  }
}

// Named edge cases, each checked against the reference rule.
TEST(MakeTrimapFromSegRes, EdgeCases) {
  struct Case {
    const char* what;
    int w, h;
    std::vector<unsigned char> seg;  // packed rows
    int maxR;
    double bandFactor;
  };
  const std::vector<unsigned char> stripe = {0, 0, 255, 255, 255, 255, 255, 255};
  auto rows = [](const std::vector<unsigned char>& row, int n) {
    std::vector<unsigned char> out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), row.begin(), row.end());
    return out;
  };
  const std::vector<Case> cases = {
      {"band clipped at the border", 8, 6, rows(stripe, 6), 20, 1.0},
      {"no 255: exact copy", 5, 4, rows({0, 128, 7, 0, 128}, 4), 20, 0.5},
      {"no 0: every 255 region gets maxR", 9, 7, rows({255, 255, 128, 255, 255, 255, 7, 255, 255}, 7), 2, 0.5},
      {"no 0, huge maxR: saturated half-width", 6, 5, rows({255, 255, 128, 255, 255, 255}, 5), INT_MAX, 0.5},
      {"maxR 0 marks nothing", 8, 6, rows(stripe, 6), 0, 1.0},
      {"bandFactor 0 marks nothing", 8, 6, rows(stripe, 6), 20, 0.0},
      {"negative bandFactor marks nothing", 8, 6, rows(stripe, 6), 20, -1.0},
      {"255 next to 128 is a boundary", 7, 3, rows({0, 0, 0, 255, 255, 128, 128}, 3), 20, 1.0},
      {"all 255", 4, 4, std::vector<unsigned char>(16, 255), 3, 1.0},
      {"single pixel 255", 1, 1, {255}, 5, 1.0},
      {"single pixel 0", 1, 1, {0}, 5, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Plane seg(c.w, c.h, 1);
    for (int i = 0; i < c.w * c.h; ++i) seg.at(i % c.w, i / c.w) = c.seg[i];
    const Plane dst = run_trimap(seg, c.maxR, c.bandFactor, 3);
    expect_planes_equal(dst, ref_trimap(seg, c.maxR, c.bandFactor, 3));
  }
}

// The image border is no boundary: a 255 plane with a 2 x 2 hole of 0 gets
// a band only near the hole (its boundary points lie in [8, 12)^2, so with
// half-width 3 nothing outside [5, 14)^2 changes), never along the border.
TEST(MakeTrimapFromSegRes, ImageBorderIsNoBoundary) {
  Plane seg(20, 20, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) seg.at(x, y) = (x >= 9 && x < 11 && y >= 9 && y < 11) ? 0 : 255;
  const Plane dst = run_trimap(seg, 3, 1.0, 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      if (x >= 5 && x < 14 && y >= 5 && y < 14) continue;
      ASSERT_EQ(dst.at(x, y), 255) << x << "," << y;
    }
  for (int y = 9; y < 11; ++y)
    for (int x = 9; x < 11; ++x) EXPECT_EQ(dst.at(x, y), 128);
  expect_planes_equal(dst, ref_trimap(seg, 3, 1.0, 0));
}

struct RandomParams {
  int maxR;
  double bandFactor;
  std::vector<unsigned char> palette;
};

TEST(MakeTrimapFromSegRes, RandomSegmentationsMatchReference) {
  std::mt19937 rng(51);
  const std::vector<RandomParams> params = {
      {20, 0.5, {0, 255}},        {3, 1.0, {0, 255, 255}},   {6, 0.7, {0, 255, 128, 3}},
      {100, 2.5, {0, 0, 255}},    {1, 10.0, {0, 255}},        {5, 0.5, {255, 128}},
  };
  for (const RandomParams& p : params)
    for (int rep = 0; rep < 15; ++rep) {
      const int w = 1 + rng() % 32, h = 1 + rng() % 32;
      const Plane seg = random_seg(rng, w, h, rep % 4, p.palette, 1 + rep % 7);
      SCOPED_TRACE(testing::Message() << w << "x" << h << " maxR=" << p.maxR << " rep=" << rep);
      expect_planes_equal(run_trimap(seg, p.maxR, p.bandFactor, rep % 3), ref_trimap(seg, p.maxR, p.bandFactor, rep % 3));
    }
}

TEST(MakeTrimapFromSegRes, SizesWithoutPixels) {
  unsigned char seg[4] = {255, 0, 255, 0}, dst[4] = {1, 2, 3, 4};
  MakeTrimapFromSegRes(seg, 0, 2, 2, dst, 2, 5, 1.0);
  MakeTrimapFromSegRes(seg, 2, 0, 2, dst, 2, 5, 1.0);
  MakeTrimapFromSegRes(seg, 0, 2, 2, seg, 2, dst, 2, 5, 1.0, 3, 5, 50, 1);
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[3], 4);
  EXPECT_THROW(MakeTrimapFromSegRes(seg, -2, 2, 2, dst, 2, 5, 1.0), std::bad_alloc);
  EXPECT_THROW(MakeTrimapFromSegRes(seg, -2, 2, 2, seg, 2, dst, 2, 5, 1.0, 3, 5, 50, 1), std::bad_alloc);
}

// ---------------------------------------------------------------------------
// Contrast-adaptive trimap
// ---------------------------------------------------------------------------

TEST(MakeTrimapFromSegResContrast, RandomInputsMatchReference) {
  std::mt19937 rng(61);
  struct Params {
    int maxR;
    double bandFactor;
    int step;
    unsigned char lo, hi;
    int rmin;
  };
  const Params params[] = {
      {20, 0.5, 3, 5, 50, 1}, {6, 1.0, 1, 20, 120, 2}, {8, 2.0, 2, 0, 255, 0},
      {5, 1.0, 0, 30, 30, 1}, {4, 0.0, 3, 5, 50, 2},   {7, 1.5, 5, 100, 10, 1},
  };
  const std::vector<unsigned char> palette = {0, 255, 255, 128};
  for (const Params& p : params)
    for (int rep = 0; rep < 12; ++rep) {
      const int w = 2 + rng() % 30, h = 2 + rng() % 30;
      const Plane seg = random_seg(rng, w, h, rep % 3, palette, 1 + rep % 6);
      const Plane img = random_img(rng, w, h, rep % 5, 2 + rep % 6);
      SCOPED_TRACE(testing::Message() << w << "x" << h << " step=" << p.step << " rep=" << rep);
      expect_planes_equal(run_trimap_contrast(img, seg, p.maxR, p.bandFactor, p.step, p.lo, p.hi, p.rmin, rep % 2),
                          ref_trimap_contrast(img, seg, p.maxR, p.bandFactor, p.step, p.lo, p.hi, p.rmin, rep % 2));
    }
}

// The 21 x 21 square again: a flat image gives no contrast, so every boundary
// point gets rmin; a black square on white gives maxR; a region-size
// half-width of 0 (bandFactor 0 or maxR 0) samples nothing and gives rmin.
TEST(MakeTrimapFromSegResContrast, SquareOfSide21) {
  Plane seg(41, 41, 1);
  Plane flat(41, 41, 0, 3, 90), split(41, 41, 0, 3, 255);
  for (int y = 0; y < 41; ++y)
    for (int x = 0; x < 41; ++x) {
      const bool in = x >= 10 && x < 31 && y >= 10 && y < 31;
      seg.at(x, y) = in ? 255 : 0;
      if (in)
        for (int c = 0; c < 3; ++c) split.at(x, y, c) = 0;
    }
  struct Case {
    const char* what;
    const Plane* img;
    double bandFactor;
    int maxR;
    int r;
  };
  const Case cases[] = {{"flat image", &flat, 0.5, 9, 2},
                        {"black on white", &split, 0.5, 9, 9},
                        {"no sampling: bandFactor 0", &split, 0.0, 9, 2},
                        {"no sampling: maxR 0", &split, 0.5, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Plane dst = run_trimap_contrast(*c.img, seg, c.maxR, c.bandFactor, 3, 5, 50, 2, 0);
    Plane want = ref_copy(seg, 0);
    for (int y = 10; y < 31; ++y)
      for (int x = 10; x < 31; ++x)
        if (x == 10 || x == 30 || y == 10 || y == 30) ref_mark_square(want, x, y, c.r);
    expect_planes_equal(dst, want);
  }
}

}  // namespace
