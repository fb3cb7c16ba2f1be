// Tests of the box sum, pixel count and box mean filters: against a direct
// window scan on random strided images (8-bit and int sources, margins,
// 1 to 4 channels), the wrap-around of the 32-bit sums, the rounding of the
// mean, the row bands of the parallel division and the border cases; and the
// dispatched fast paths against the plain integral-image rule on every
// compiled vector target, with the mean's vector division checked for every
// sum and count it can meet.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "image/box_filter_plain.h"
#include "simd_targets.h"
#include "softedge/kx_image.h"

namespace {

// An interleaved image of T with a row stride in elements.
template <typename T>
struct Plane {
  int w = 0, h = 0, ch = 1, step = 0;
  std::vector<T> px;
  Plane() = default;
  // The stride counts elements, not pixels or bytes, and must be at least w * ch. The buffer has
  // room for at least one row, so h = 0 with a positive stride still gives storage. The fill value
  // also goes into the gap after each row, where packed later looks for it.
  Plane(int w_, int h_, int ch_, int step_, T fill) : w(w_), h(h_), ch(ch_), step(step_) {
    px.assign(static_cast<size_t>(step) * std::max(h, 1), fill);
  }
  // x is scaled by ch but y by step, since step already counts elements: with ch = 3 and step =
  // 10, at(2, 1, 1) is element 10 + 6 + 1 = 17. The range is not checked.
  T& at(int x, int y, int c = 0) { return px[static_cast<size_t>(y) * step + x * ch + c]; }
  T at(int x, int y, int c = 0) const { return px[static_cast<size_t>(y) * step + x * ch + c]; }
  T* ptr(int x, int y) { return &px[static_cast<size_t>(y) * step + x * ch]; }
  const T* ptr(int x, int y) const { return &px[static_cast<size_t>(y) * step + x * ch]; }
};

// The window of (x, y) and its part inside the available area of the
// rectangle (x0, y0, w, h) of an enclosing image.
struct Window {
  // Half widths: the window spans 2 * rx + 1 by 2 * ry + 1 pixels, so sizes 4 and 5 both give a
  // half width of 2.
  int rx, ry;
  int left, top, right, bottom;  // usable margins
  // The margins come in the order left, top, right, bottom, and null stands for four zeros. Each
  // one is cut to the half width, as the window cannot reach farther. Negative margins are not
  // raised to 0 here: they would shrink the area and could leave a count of 0, so the direct scans
  // need margins of at least 0.
  Window(int kw, int kh, const int* margins) {
    rx = std::max(kw, 1) / 2;
    ry = std::max(kh, 1) / 2;
    const int m[4] = {margins ? margins[0] : 0, margins ? margins[1] : 0, margins ? margins[2] : 0,
                      margins ? margins[3] : 0};
    left = std::min(rx, m[0]);
    top = std::min(ry, m[1]);
    right = std::min(rx, m[2]);
    bottom = std::min(ry, m[3]);
  }
  // Coordinates are relative to the rectangle, so margin pixels have negative ones or ones past
  // its far edges. With w = 5, left = 2 and right = 1 the columns -2 to 5 are available.
  bool available(int xx, int yy, int w, int h) const {
    return xx >= -left && xx < w + right && yy >= -top && yy < h + bottom;
  }
};

// Sum with the true (64-bit) value cut to 32 bits, so that a test sees the
// wrap-around that the filters promise.
template <typename T>
Plane<int> direct_sum(const Plane<T>& whole, int x0, int y0, int w, int h, int kw, int kh, const int* margins) {
  const Window win(kw, kh, margins);
  Plane<int> out(w, h, whole.ch, w * whole.ch, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < whole.ch; ++c) {
        int64_t s = 0;
        // The full window is walked and pixels outside the available area are skipped, so nothing
        // is padded or mirrored. The rectangle plus its usable margins must lie inside whole.
        for (int yy = y - win.ry; yy <= y + win.ry; ++yy)
          for (int xx = x - win.rx; xx <= x + win.rx; ++xx)
            if (win.available(xx, yy, w, h)) s += whole.at(x0 + xx, y0 + yy, c);
        // The cast to unsigned takes the sum modulo 2^32: a true sum of 2147483648 comes out as
        // -2147483648.
        out.at(x, y, c) = static_cast<int>(static_cast<uint32_t>(s));
      }
  return out;
}

// The count depends on geometry alone, so one channel serves all channels of an image. With
// margins of at least 0 the centre pixel is always available, which keeps the count at 1 or more;
// direct_mean divides by it.
Plane<int> direct_count(int w, int h, int kw, int kh, const int* margins) {
  const Window win(kw, kh, margins);
  Plane<int> out(w, h, 1, w, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int n = 0;
      for (int yy = y - win.ry; yy <= y + win.ry; ++yy)
        for (int xx = x - win.rx; xx <= x + win.rx; ++xx) n += win.available(xx, yy, w, h);
      out.at(x, y) = n;
    }
  return out;
}

// (sum + count / 2) / count, truncating toward zero.
template <typename T>
Plane<int> direct_mean(const Plane<T>& whole, int x0, int y0, int w, int h, int kw, int kh, const int* margins) {
  const Plane<int> s = direct_sum(whole, x0, y0, w, h, kw, kh, margins);
  const Plane<int> n = direct_count(w, h, kw, kh, margins);
  Plane<int> out(w, h, whole.ch, w * whole.ch, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < whole.ch; ++c) {
        // The sum has already been cut to 32 bits by direct_sum; widening it again keeps the added
        // half count from overflowing an int. For a count of 9 the added half is 4, so a sum of 14
        // gives 18 / 9 = 2 and a sum of 13 gives 17 / 9 = 1.
        const int64_t v = (static_cast<int64_t>(s.at(x, y, c)) + (n.at(x, y) >> 1)) / n.at(x, y);
        out.at(x, y, c) = static_cast<int>(v);
      }
  return out;
}

// Repacks a strided output, checking that the elements between rows still
// hold the sentinel.
template <typename T>
Plane<int> packed(const Plane<T>& p, T sentinel, const std::string& what) {
  Plane<int> out(p.w, p.h, p.ch, p.w * p.ch, 0);
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x)
      for (int c = 0; c < p.ch; ++c) out.at(x, y, c) = p.at(x, y, c);
    // EXPECT is used because the fatal ASSERT macros of GoogleTest need a function that returns
    // void. The gap after the last row is checked too.
    for (int i = p.w * p.ch; i < p.step; ++i)
      EXPECT_EQ(p.px[static_cast<size_t>(y) * p.step + i], sentinel) << what << ": row gap written at row " << y;
  }
  return out;
}

struct RandomCase {
  int w, h, ch, kw, kh, src_pad, dst_pad;
  bool with_margins;
  int margins[4];
  std::string describe() const {
    std::string s = std::to_string(w) + "x" + std::to_string(h) + " ch=" + std::to_string(ch) +
                    " k=" + std::to_string(kw) + "x" + std::to_string(kh) + " margins=";
    if (!with_margins) return s + "null";
    for (int m : margins) s += std::to_string(m) + ",";
    return s;
  }
};

// The largest window of random_case is 15, a half width of 7, while its margins go up to this 9.
// So margins both shorter and longer than the half width can occur, and the windows still stay
// inside the enclosing image.
constexpr int kBorder = 9;  // valid pixels of the enclosing image on every side

// The order of the draws decides the cases, so inserting one changes those that follow for a given
// seed. Odd trials get a square window, and each third trial, starting with 0, goes without
// margins. The margins are drawn even then, so a test may still use them.
RandomCase random_case(std::mt19937& rng, int trial) {
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  RandomCase c{};
  c.w = uni(1, 31);
  c.h = uni(1, 29);
  c.ch = uni(1, 4);
  c.kw = uni(1, 15);
  c.kh = trial % 2 ? c.kw : uni(1, 15);
  c.src_pad = uni(0, 7);
  c.dst_pad = uni(0, 5);
  c.with_margins = trial % 3 != 0;
  for (int& m : c.margins) m = uni(0, kBorder);
  return c;
}

// The image has kBorder pixels on each side of the c.w x c.h rectangle, so w = 10 gives 28
// columns. The values, from lo to hi inclusive, must fit T. They also fill the row gaps, so a
// filter that took gap elements for pixels would be likely to miss the reference.
template <typename T>
Plane<T> random_whole(std::mt19937& rng, const RandomCase& c, int lo, int hi) {
  Plane<T> whole(c.w + 2 * kBorder, c.h + 2 * kBorder, c.ch, (c.w + 2 * kBorder) * c.ch + c.src_pad, T(0));
  std::uniform_int_distribution<int> v(lo, hi);
  for (auto& p : whole.px) p = static_cast<T>(v(rng));
  return whole;
}

// ---------------------------------------------------------------------------
// Sums and counts against the direct scan
// ---------------------------------------------------------------------------

TEST(BoxSum, RandomImagesMatchDirectScan) {
  // The fixed seed repeats the same cases with a given standard library. Cases and images share
  // this one generator, so each trial depends on the draws before it.
  std::mt19937 rng(77);
  for (int trial = 0; trial < 200; ++trial) {
    const RandomCase c = random_case(rng, trial);
    int* mp = c.with_margins ? const_cast<int*>(c.margins) : nullptr;
    {
      const Plane<unsigned char> whole = random_whole<unsigned char>(rng, c, 0, 255);
      Plane<int> dst(c.w, c.h, c.ch, c.w * c.ch + c.dst_pad, -7);
      kx::ipf_sum_filter(whole.ptr(kBorder, kBorder), c.w, c.h, whole.step, c.ch, dst.px.data(), dst.step, c.kw,
                         c.kh, mp);
      ASSERT_EQ(packed(dst, -7, "u8 sum").px, direct_sum(whole, kBorder, kBorder, c.w, c.h, c.kw, c.kh, mp).px)
          << "u8 " << c.describe();
    }
    {
      // Here the box sums stay within 32 bits: 15 x 15 = 225 pixels of at most 100000 give
      // 22500000. Larger sums are left to WrappingIntegralKeepsBoxSumsExact.
      const Plane<int> whole = random_whole<int>(rng, c, -100000, 100000);
      Plane<int> dst(c.w, c.h, c.ch, c.w * c.ch + c.dst_pad, -7);
      kx::ipf_sum_filter(whole.ptr(kBorder, kBorder), c.w, c.h, whole.step, c.ch, dst.px.data(), dst.step, c.kw,
                         c.kh, mp);
      ASSERT_EQ(packed(dst, -7, "int sum").px, direct_sum(whole, kBorder, kBorder, c.w, c.h, c.kw, c.kh, mp).px)
          << "int " << c.describe();
    }
  }
}

// Each channel is read completely before it is written, so an int plane can
// be summed in place.
TEST(BoxSum, IntPlaneSummedInPlace) {
  std::mt19937 rng(85);
  for (int ch : {1, 3}) {
    RandomCase c = random_case(rng, 0);
    c.ch = ch;
    c.with_margins = false;
    Plane<int> img = random_whole<int>(rng, c, -1000, 1000);
    // The reference is taken first, because the call below overwrites img. The whole plane is
    // filtered, border included, so there are no pixels around it to offer and the margins are
    // null.
    const Plane<int> want = direct_sum(img, 0, 0, img.w, img.h, 5, 3, nullptr);
    kx::ipf_sum_filter(img.px.data(), img.w, img.h, img.step, ch, img.px.data(), img.step, 5, 3, nullptr);
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x)
        for (int k = 0; k < ch; ++k) ASSERT_EQ(img.at(x, y, k), want.at(x, y, k)) << "ch=" << ch;
  }
}

// The directly called template and ipf_sum_filter are compared with each other, not with the
// direct scan; whether the shared result is right is left to RandomImagesMatchDirectScan. Both
// write packed planes of the same size, so px can be compared as a whole.
TEST(BoxSum, ExportedTemplatesDoTheSameWork) {
  std::mt19937 rng(78);
  RandomCase c = random_case(rng, 1);
  c.with_margins = true;
  const Plane<unsigned char> u8 = random_whole<unsigned char>(rng, c, 0, 255);
  const Plane<int> i32 = random_whole<int>(rng, c, -5000, 5000);
  int margins[4] = {c.margins[0], c.margins[1], c.margins[2], c.margins[3]};
  Plane<int> a(c.w, c.h, c.ch, c.w * c.ch, 0), b = a;
  kx::_sum_filter_2D<int, unsigned char, int>(u8.ptr(kBorder, kBorder), c.w, c.h, u8.step, c.ch, a.px.data(),
                                              a.step, c.kw, c.kh, margins);
  kx::ipf_sum_filter(u8.ptr(kBorder, kBorder), c.w, c.h, u8.step, c.ch, b.px.data(), b.step, c.kw, c.kh, margins);
  EXPECT_EQ(a.px, b.px);
  kx::_sum_filter_2D<int, int, int>(i32.ptr(kBorder, kBorder), c.w, c.h, i32.step, c.ch, a.px.data(), a.step, c.kw,
                                    c.kh, margins);
  kx::ipf_sum_filter(i32.ptr(kBorder, kBorder), c.w, c.h, i32.step, c.ch, b.px.data(), b.step, c.kw, c.kh, margins);
  EXPECT_EQ(a.px, b.px);
}

// The integral image of these planes runs far past 32 bits; every box sum
// still fits and must come out exact, also below zero.
TEST(BoxSum, WrappingIntegralKeepsBoxSumsExact) {
  struct Case {
    int value;
    int k;
  };
  // The plane has 18000 pixels, so a value of 2^24 adds up to about 3.0e11, far beyond 2^32. The
  // box sums stay in range: 9 * 2^24 = 150994944, 25 * -2^24 = -419430400 and 9 * 200000000 =
  // 1800000000, below the limit of 2147483647. Differences taken modulo 2^32 therefore still give
  // the exact box sum.
  for (const Case& c : {Case{1 << 24, 3}, Case{-(1 << 24), 5}, Case{200000000, 3}}) {
    Plane<int> img(150, 120, 1, 150, c.value);
    img.at(75, 60) = 0;  // one hole so the sums are not all alike
    Plane<int> dst(150, 120, 1, 150, 0);
    kx::ipf_sum_filter(img.px.data(), 150, 120, 150, 1, dst.px.data(), 150, c.k, c.k, nullptr);
    EXPECT_EQ(dst.px, direct_sum(img, 0, 0, 150, 120, c.k, c.k, nullptr).px) << "value " << c.value;
  }
}

TEST(BoxCount, RandomWindowsAndMarginsMatchDirectCount) {
  std::mt19937 rng(79);
  for (int trial = 0; trial < 200; ++trial) {
    const RandomCase c = random_case(rng, trial);
    int* mp = c.with_margins ? const_cast<int*>(c.margins) : nullptr;
    // The count plane has one channel, so its stride is built from c.w, not c.w * c.ch. A count
    // cannot be -3, so an unwritten pixel shows up as well.
    Plane<int> cnt(c.w, c.h, 1, c.w + c.dst_pad, -3);
    kx::ipf_count_filter_pixels(cnt.px.data(), c.w, c.h, cnt.step, c.kw, c.kh, mp);
    ASSERT_EQ(packed(cnt, -3, "count").px, direct_count(c.w, c.h, c.kw, c.kh, mp).px) << c.describe();
  }
}

TEST(BoxCount, FourByFourWithThreeByThreeWindow) {
  Plane<int> cnt(4, 4, 1, 4, 0);
  kx::ipf_count_filter_pixels(cnt.px.data(), 4, 4, 4, 3, 3, nullptr);
  // A corner window keeps 2 x 2 = 4 pixels, one at an edge 2 x 3 = 6, and one inside all 9.
  const std::vector<int> want = {4, 6, 6, 4, 6, 9, 9, 6, 6, 9, 9, 6, 4, 6, 6, 4};
  EXPECT_EQ(cnt.px, want);
}

TEST(BoxCount, EvenSizeCountsLikeTheNextOdd) {
  // A size of 4 has half width 2, and margins of 2 cover that fully, so all 30 pixels count 5 x 5
  // = 25. The count takes no image, so no pixels have to exist behind these margins.
  int cover[4] = {2, 2, 2, 2};
  Plane<int> cnt(6, 5, 1, 6, 0);
  kx::ipf_count_filter_pixels(cnt.px.data(), 6, 5, 6, 4, 4, cover);
  EXPECT_EQ(cnt.px, std::vector<int>(30, 25));
  // Without margins kw = 4 and kw = 5 cut the same windows.
  Plane<int> a(6, 5, 1, 6, 0), b(6, 5, 1, 6, 0);
  kx::ipf_count_filter_pixels(a.px.data(), 6, 5, 6, 4, 2, nullptr);
  kx::ipf_count_filter_pixels(b.px.data(), 6, 5, 6, 5, 3, nullptr);
  EXPECT_EQ(a.px, b.px);
}

TEST(BoxSum, EvenSizeSumsLikeTheNextOdd) {
  std::mt19937 rng(80);
  RandomCase c = random_case(rng, 0);
  c.with_margins = true;
  const Plane<unsigned char> whole = random_whole<unsigned char>(rng, c, 0, 255);
  int margins[4] = {c.margins[0], c.margins[1], c.margins[2], c.margins[3]};
  Plane<int> a(c.w, c.h, c.ch, c.w * c.ch, 0), b = a;
  kx::ipf_sum_filter(whole.ptr(kBorder, kBorder), c.w, c.h, whole.step, c.ch, a.px.data(), a.step, 4, 6, margins);
  kx::ipf_sum_filter(whole.ptr(kBorder, kBorder), c.w, c.h, whole.step, c.ch, b.px.data(), b.step, 5, 7, margins);
  EXPECT_EQ(a.px, b.px);
}

TEST(BoxSum, WindowSizesBelowOneCountAsOne) {
  std::mt19937 rng(81);
  RandomCase c = random_case(rng, 0);
  c.with_margins = true;
  const Plane<unsigned char> whole = random_whole<unsigned char>(rng, c, 0, 255);
  int margins[4] = {c.margins[0], c.margins[1], c.margins[2], c.margins[3]};
  // A size below 1 gives a half width of 0: the window is the pixel itself, its sum is the pixel
  // value and its count is 1. Margins then make no difference, so the count is taken without them.
  for (int k : {0, -1, -4}) {
    Plane<int> sums(c.w, c.h, c.ch, c.w * c.ch, 0);
    kx::ipf_sum_filter(whole.ptr(kBorder, kBorder), c.w, c.h, whole.step, c.ch, sums.px.data(), sums.step, k, k,
                       margins);
    EXPECT_EQ(sums.px, direct_sum(whole, kBorder, kBorder, c.w, c.h, 1, 1, margins).px) << "k=" << k;
    Plane<int> cnt(c.w, c.h, 1, c.w, 0);
    kx::ipf_count_filter_pixels(cnt.px.data(), c.w, c.h, c.w, k, k, nullptr);
    EXPECT_EQ(cnt.px, std::vector<int>(static_cast<size_t>(c.w) * c.h, 1)) << "k=" << k;
  }
}

// ---------------------------------------------------------------------------
// Means
// ---------------------------------------------------------------------------

TEST(BoxMean, RandomImagesMatchDirectScan) {
  std::mt19937 rng(82);
  for (int trial = 0; trial < 150; ++trial) {
    const RandomCase c = random_case(rng, trial);
    int* mp = c.with_margins ? const_cast<int*>(c.margins) : nullptr;
    // Even trials let the caller receive the counts, odd ones pass null with a stride of 0. Odd
    // trials are also the ones with a square window, so the null count runs with square windows
    // here.
    const bool own_count = trial % 2 == 0;
    const Plane<int> want_cnt = direct_count(c.w, c.h, c.kw, c.kh, mp);
    const std::string what = c.describe() + (own_count ? " caller's cnt" : " null cnt");

    const Plane<unsigned char> u8 = random_whole<unsigned char>(rng, c, 0, 255);
    // The 8-bit source has one reference for both destination types, since a mean of bytes fits a
    // byte: with n pixels of 255 it is (255 * n + n / 2) / n = 255.
    const Plane<int> want_u8 = direct_mean(u8, kBorder, kBorder, c.w, c.h, c.kw, c.kh, mp);
    {
      Plane<int> dst(c.w, c.h, c.ch, c.w * c.ch + c.dst_pad, -9);
      Plane<int> cnt(c.w, c.h, 1, c.w + 3, -5);
      kx::ipf_mean_filter(u8.ptr(kBorder, kBorder), c.w, c.h, u8.step, c.ch, dst.px.data(), dst.step,
                          own_count ? cnt.px.data() : nullptr, own_count ? cnt.step : 0, c.kw, c.kh, mp);
      ASSERT_EQ(packed(dst, -9, "u8->int mean").px, want_u8.px) << "u8->int " << what;
      if (own_count) ASSERT_EQ(packed(cnt, -5, "cnt").px, want_cnt.px) << what;
    }
    {
      Plane<unsigned char> dst(c.w, c.h, c.ch, c.w * c.ch + c.dst_pad, 0xAB);
      kx::ipf_mean_filter(u8.ptr(kBorder, kBorder), c.w, c.h, u8.step, c.ch, dst.px.data(), dst.step, nullptr, 0,
                          c.kw, c.kh, mp);
      // The cast is needed because packed deduces T from both the plane and the sentinel, and a
      // plain 0xAB is an int.
      ASSERT_EQ(packed(dst, static_cast<unsigned char>(0xAB), "u8->u8 mean").px, want_u8.px) << "u8->u8 " << what;
    }
    {
      const Plane<int> i32 = random_whole<int>(rng, c, -300000, 300000);
      Plane<int> dst(c.w, c.h, c.ch, c.w * c.ch + c.dst_pad, -9);
      Plane<int> cnt(c.w, c.h, 1, c.w, -5);
      kx::ipf_mean_filter(i32.ptr(kBorder, kBorder), c.w, c.h, i32.step, c.ch, dst.px.data(), dst.step,
                          own_count ? cnt.px.data() : nullptr, own_count ? cnt.step : 0, c.kw, c.kh, mp);
      ASSERT_EQ(packed(dst, -9, "int mean").px, direct_mean(i32, kBorder, kBorder, c.w, c.h, c.kw, c.kh, mp).px)
          << "int " << what;
    }
  }
}

// dst is written only after every sum is known, so an image can be averaged
// in place (8-bit to 8-bit and int to int).
TEST(BoxMean, ImageAveragedInPlace) {
  std::mt19937 rng(86);
  for (int ch : {1, 3}) {
    RandomCase c = random_case(rng, 0);
    c.ch = ch;
    Plane<unsigned char> u8 = random_whole<unsigned char>(rng, c, 0, 255);
    // Each reference is computed before its call, which replaces the source. The 7 x 5 window
    // makes the neighbours matter, so a filter that read already averaged values would be likely
    // to differ.
    const Plane<int> want_u8 = direct_mean(u8, 0, 0, u8.w, u8.h, 7, 5, nullptr);
    kx::ipf_mean_filter(u8.px.data(), u8.w, u8.h, u8.step, ch, u8.px.data(), u8.step, nullptr, 0, 7, 5, nullptr);
    Plane<int> i32 = random_whole<int>(rng, c, -5000, 5000);
    const Plane<int> want_i32 = direct_mean(i32, 0, 0, i32.w, i32.h, 7, 5, nullptr);
    kx::ipf_mean_filter(i32.px.data(), i32.w, i32.h, i32.step, ch, i32.px.data(), i32.step, nullptr, 0, 7, 5, nullptr);
    for (int y = 0; y < u8.h; ++y)
      for (int x = 0; x < u8.w; ++x)
        for (int k = 0; k < ch; ++k) {
          ASSERT_EQ(u8.at(x, y, k), want_u8.at(x, y, k)) << "u8 ch=" << ch;
          ASSERT_EQ(i32.at(x, y, k), want_i32.at(x, y, k)) << "int ch=" << ch;
        }
  }
}

// The constant survives at the border because the sum is divided by the pixels really covered: at
// a corner (4 * 77 + 2) / 4 = 77, while a fixed divisor of 9 would give (308 + 4) / 9 = 34.
TEST(BoxMean, ConstantPlaneStaysConstantWithBorderCounts) {
  Plane<unsigned char> img(7, 6, 1, 9, 77);
  Plane<unsigned char> dst(7, 6, 1, 7, 0);
  Plane<int> cnt(7, 6, 1, 7, 0);
  kx::ipf_mean_filter(img.px.data(), 7, 6, 9, 1, dst.px.data(), 7, cnt.px.data(), 7, 3, 3, nullptr);
  EXPECT_EQ(dst.px, std::vector<unsigned char>(42, 77));
  EXPECT_EQ(cnt.at(0, 0), 4);
  EXPECT_EQ(cnt.at(6, 5), 4);
  EXPECT_EQ(cnt.at(3, 0), 6);
  EXPECT_EQ(cnt.at(0, 3), 6);
  EXPECT_EQ(cnt.at(3, 3), 9);
}

// A 2 x 2 plane under a 3 x 3 window: every window covers all four pixels,
// so every output is (sum + 2) / 4.
TEST(BoxMean, RoundingOfTheDivision) {
  struct Case {
    int v[4];
    int want;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, 3},      // 10 -> (10 + 2) / 4 = 3
      {{0, 2, 3, 4}, 2},      // 9 -> 11 / 4 = 2.75 truncated
      {{-5, -3, -2, -1}, -2}, // -11 -> -9 / 4 = -2.25 toward zero
      {{-1, -1, 0, 0}, 0},    // -2 -> 0 / 4
      {{-2, -1, -1, -1}, 0},  // -5 -> -3 / 4 = -0.75 toward zero
      {{-2, -2, -2, -1}, -1}, // -7 -> -5 / 4 = -1.25 toward zero
  };
  for (const Case& c : cases) {
    Plane<int> dst(2, 2, 1, 2, 99);
    kx::ipf_mean_filter(c.v, 2, 2, 2, 1, dst.px.data(), 2, nullptr, 0, 3, 3, nullptr);
    const int want = c.want;
    for (int v : dst.px) EXPECT_EQ(v, want) << c.v[0] << "," << c.v[1] << "," << c.v[2] << "," << c.v[3];
    bool all_bytes = true;
    for (int v : c.v) all_bytes = all_bytes && v >= 0;
    if (all_bytes) {
      const unsigned char b[4] = {static_cast<unsigned char>(c.v[0]), static_cast<unsigned char>(c.v[1]),
                                  static_cast<unsigned char>(c.v[2]), static_cast<unsigned char>(c.v[3])};
      Plane<unsigned char> d8(2, 2, 1, 2, 99);
      kx::ipf_mean_filter(b, 2, 2, 2, 1, d8.px.data(), 2, nullptr, 0, 3, 3, nullptr);
      for (unsigned char v : d8.px) EXPECT_EQ(v, want);
    }
  }
}

// part starts at (1, 1) of whole, so its pixel (x, y) is (x + 1, y + 1) of full. With a half width
// of 1 the margins supply the pixels that a window lacks at the edge of part, and both runs
// average the same 9 pixels.
TEST(BoxMean, MarginsOfOneEqualTheEnclosingMean) {
  std::mt19937 rng(83);
  Plane<unsigned char> whole(17, 14, 3, 17 * 3 + 2, 0);
  for (auto& p : whole.px) p = static_cast<unsigned char>(rng() & 0xff);
  int ones[4] = {1, 1, 1, 1};
  Plane<int> full(17, 14, 3, 17 * 3, 0), part(15, 12, 3, 15 * 3, 0);
  kx::ipf_mean_filter(whole.px.data(), 17, 14, whole.step, 3, full.px.data(), full.step, nullptr, 0, 3, 3, nullptr);
  kx::ipf_mean_filter(whole.ptr(1, 1), 15, 12, whole.step, 3, part.px.data(), part.step, nullptr, 0, 3, 3, ones);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 15; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(part.at(x, y, c), full.at(x + 1, y + 1, c)) << x << "," << y;
}

// A negative margin counts as none, for sums, counts and means alike, so that
// no window is left with a count of 0 (which divided by zero).
TEST(BoxMean, NegativeMarginsCountAsNone) {
  std::mt19937 rng(29);
  // The 5 x 3 rectangle at (2, 2) has 2 pixels of src on each side: 9 - 2 - 5 = 2 columns and 7 -
  // 2 - 3 = 2 rows. The positive margins below are at most 2, so the reads stay inside.
  Plane<unsigned char> src(9, 7, 1, 11, 0);
  for (auto& p : src.px) p = static_cast<unsigned char>(rng() & 0xff);
  const struct {
    int margins[4];
  } cases[] = {{{-1, 0, 0, 0}}, {{0, -5, 0, -5}}, {{-3, -3, -3, -3}}, {{-100000, 2, -1, 1}}};
  // The negative margins are compared with a second run of the same filter on margins raised to 0,
  // not with the direct scan, whose Window does not raise them.
  for (const auto& c : cases) {
    int neg[4] = {c.margins[0], c.margins[1], c.margins[2], c.margins[3]};
    int clamped[4];
    for (int i = 0; i < 4; ++i) clamped[i] = std::max(0, neg[i]);
    // The clamped margins only point at pixels inside src: read them from its interior.
    Plane<int> want(5, 3, 1, 5, 0), got(5, 3, 1, 5, 0), cw(5, 3, 1, 5, 0), cg(5, 3, 1, 5, 0);
    kx::ipf_mean_filter(src.ptr(2, 2), 5, 3, src.step, 1, want.px.data(), want.step, cw.px.data(), cw.step, 5, 5,
                        clamped);
    kx::ipf_mean_filter(src.ptr(2, 2), 5, 3, src.step, 1, got.px.data(), got.step, cg.px.data(), cg.step, 5, 5, neg);
    EXPECT_EQ(got.px, want.px);
    EXPECT_EQ(cg.px, cw.px);
  }
}

// The four row bands must cover every row once, also for heights that give
// empty bands; rows below the image stay untouched.
TEST(BoxMean, EveryHeightWritesEachRowOnce) {
  for (int h = 1; h <= 9; ++h) {
    Plane<unsigned char> img(5, h, 1, 5, 0);
    // 10 * y + x differs for each pixel and is at most 84, so a row averaged from the wrong place
    // changes the means.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 5; ++x) img.at(x, y) = static_cast<unsigned char>(10 * y + x);
    Plane<int> dst(5, h + 1, 1, 6, -1);  // one extra row and one extra column of sentinels
    kx::ipf_mean_filter(img.px.data(), 5, h, 5, 1, dst.px.data(), 6, nullptr, 0, 3, 3, nullptr);
    const Plane<int> want = direct_mean(img, 0, 0, 5, h, 3, 3, nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, y), want.at(x, y)) << "h=" << h << " at " << x << "," << y;
    for (int y = 0; y <= h; ++y) EXPECT_EQ(dst.at(5, y), -1) << "h=" << h;
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.px[static_cast<size_t>(h) * 6 + x], -1) << "h=" << h;
  }
}

// Called from inside a parallel region the mean filter nests its own regions;
// every thread must still get its own exact result.
TEST(BoxMean, NestedInsideAParallelRegion) {
  std::mt19937 rng(84);
  Plane<unsigned char> img(40, 33, 1, 40, 0);
  for (auto& p : img.px) p = static_cast<unsigned char>(rng() & 0xff);
  const Plane<int> want = direct_mean(img, 0, 0, 40, 33, 5, 5, nullptr);
  std::vector<Plane<int>> got(4, Plane<int>(40, 33, 1, 40, 0));
#pragma omp parallel for num_threads(4)
  for (int i = 0; i < 4; ++i)
    kx::ipf_mean_filter(img.px.data(), 40, 33, 40, 1, got[i].px.data(), 40, nullptr, 0, 5, 5, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i].px, want.px) << "thread " << i;
}

// A window too large to allocate for fails inside both sections of the
// first parallel region; the failure must reach the caller as
// std::bad_alloc instead of ending the program.
TEST(BoxMean, AllocationFailureInsideTheSectionsReachesTheCaller) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports failed allocations instead of throwing";
#endif
  const unsigned char u8[16] = {};
  std::vector<int> dst(16, -1);
  std::vector<unsigned char> d8(16, 0xEE);
  const int huge = 1 << 30;
  EXPECT_THROW(kx::ipf_mean_filter(u8, 4, 4, 4, 1, dst.data(), 4, nullptr, 0, huge, huge, nullptr), std::bad_alloc);
  EXPECT_THROW(kx::ipf_mean_filter(u8, 4, 4, 4, 1, d8.data(), 4, nullptr, 0, huge, huge, nullptr), std::bad_alloc);
}

TEST(BoxFilters, NullBuffersAndEmptySizesWriteNothing) {
  const unsigned char u8[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const int i32[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<int> dst(16, -1), cnt(16, -1);
  std::vector<unsigned char> d8(16, 0xEE);
  // The casts select the overload, which a bare nullptr for the source would leave open between
  // the 8-bit and the int version.
  kx::ipf_sum_filter(static_cast<const unsigned char*>(nullptr), 4, 4, 4, 1, dst.data(), 4, 3, 3, nullptr);
  kx::ipf_sum_filter(u8, 4, 4, 4, 1, nullptr, 4, 3, 3, nullptr);
  kx::ipf_sum_filter(static_cast<const int*>(nullptr), 4, 4, 4, 1, dst.data(), 4, 3, 3, nullptr);
  kx::ipf_sum_filter(i32, 4, 4, 4, 1, nullptr, 4, 3, 3, nullptr);
  kx::ipf_count_filter_pixels(nullptr, 4, 4, 4, 3, 3, nullptr);
  kx::ipf_mean_filter(static_cast<const unsigned char*>(nullptr), 4, 4, 4, 1, dst.data(), 4, cnt.data(), 4, 3, 3,
                      nullptr);
  kx::ipf_mean_filter(u8, 4, 4, 4, 1, static_cast<int*>(nullptr), 4, cnt.data(), 4, 3, 3, nullptr);
  kx::ipf_mean_filter(static_cast<const int*>(nullptr), 4, 4, 4, 1, dst.data(), 4, cnt.data(), 4, 3, 3, nullptr);
  kx::ipf_mean_filter(i32, 4, 4, 4, 1, nullptr, 4, cnt.data(), 4, 3, 3, nullptr);
  kx::ipf_mean_filter(static_cast<const unsigned char*>(nullptr), 4, 4, 4, 1, d8.data(), 4, cnt.data(), 4, 3, 3,
                      nullptr);
  kx::ipf_mean_filter(u8, 4, 4, 4, 1, static_cast<unsigned char*>(nullptr), 4, cnt.data(), 4, 3, 3, nullptr);
  // Empty rectangles.
  kx::ipf_sum_filter(u8, 0, 4, 4, 1, dst.data(), 4, 3, 3, nullptr);
  kx::ipf_count_filter_pixels(cnt.data(), 4, 0, 4, 3, 3, nullptr);
  kx::ipf_mean_filter(u8, 4, 0, 4, 1, dst.data(), 4, cnt.data(), 4, 3, 3, nullptr);
  kx::ipf_mean_filter(u8, -2, 4, 4, 1, d8.data(), 4, cnt.data(), 4, 3, 3, nullptr);
  // The buffers are shared by the calls above and checked once at the end, so a failure shows that
  // something was written but not by which call.
  EXPECT_EQ(dst, std::vector<int>(16, -1));
  EXPECT_EQ(cnt, std::vector<int>(16, -1));
  EXPECT_EQ(d8, std::vector<unsigned char>(16, 0xEE));
}

// ---------------------------------------------------------------------------
// Fast paths against the plain rule, on every compiled target
// ---------------------------------------------------------------------------

constexpr int kWideBorder = 12;  // valid pixels of the enclosing image on every side

struct FastCase {
  int w, h, ch, kw, kh, src_pad, dst_pad, cnt_pad;
  bool with_margins;
  int margins[4];
  bool full_range;  // int sources: values over the whole int range, so that the sums wrap
  std::string describe() const {
    std::string s = std::to_string(w) + "x" + std::to_string(h) + " ch=" + std::to_string(ch) +
                    " k=" + std::to_string(kw) + "x" + std::to_string(kh) + " pads=" + std::to_string(src_pad) + "," +
                    std::to_string(dst_pad) + "," + std::to_string(cnt_pad) + " margins=";
    if (!with_margins) return s + "null";
    for (int m : margins) s += std::to_string(m) + ",";
    return s + (full_range ? " full-range ints" : "");
  }
  const int* mp() const { return with_margins ? margins : nullptr; }
};

// Shapes from single pixels to rows wide enough for several vectors, windows
// from below 1 to far beyond the image, margins of every kind (negative ones
// count as none, large ones as the half window).
FastCase fast_case(std::mt19937& rng, int trial) {
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  FastCase c{};
  // Single pixels to 4 x 4, small, wide (several vectors per row), tall.
  const int shapes[4][4] = {{1, 4, 1, 4}, {1, 40, 1, 24}, {40, 300, 1, 12}, {1, 12, 20, 60}};
  const int* shape = shapes[trial % 4];
  c.w = uni(shape[0], shape[1]);
  c.h = uni(shape[2], shape[3]);
  c.ch = uni(1, 5);
  auto window = [&](int len) {
    switch (uni(0, 6)) {
      case 0:
        return uni(-3, 1);
      case 1:
      case 2:
        return uni(2, 9);
      case 3:
        return uni(10, 31);
      case 4:
        return uni(len, 2 * len + 3);
      case 5:
        return uni(2 * len + 4, 4 * len + 40);
      default:
        return uni(1, 3) * 1000 + uni(0, 1);
    }
  };
  c.kw = window(c.w);
  c.kh = window(c.h);
  if (c.kw > 100 && c.kh > 100) c.kh = uni(1, 9);  // keeps the plain rule's padded plane small
  c.src_pad = uni(0, 9);
  c.dst_pad = uni(0, 9);
  c.cnt_pad = uni(0, 5);
  c.with_margins = uni(0, 3) != 0;
  for (int& m : c.margins) m = uni(0, 4) == 0 ? uni(-20, -1) : uni(0, kWideBorder);
  c.full_range = uni(0, 1) == 1;
  return c;
}

template <typename T>
Plane<T> random_enclosing(std::mt19937& rng, const FastCase& c, long long lo, long long hi) {
  Plane<T> whole(c.w + 2 * kWideBorder, c.h + 2 * kWideBorder, c.ch, (c.w + 2 * kWideBorder) * c.ch + c.src_pad, T(0));
  std::uniform_int_distribution<long long> v(lo, hi);
  for (auto& p : whole.px) p = static_cast<T>(v(rng));
  return whole;
}

// Output buffers of a case, filled with a sentinel, so that comparing whole
// buffers also checks the row gaps.
template <typename T>
std::vector<T> out_buffer(const FastCase& c, int row_elems, int pad, T sentinel) {
  return std::vector<T>(static_cast<size_t>(row_elems + pad) * c.h, sentinel);
}

// Runs body(case, 8-bit image, int image) on 400 random cases, on every
// target; the int images hold values up to +-int_range, or over the whole
// int range in the cases that ask for it.
template <class Body>
void for_each_fast_case(unsigned seed, int int_range, const Body& body) {
  for_each_simd_target([&] {
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 400; ++trial) {
      const FastCase c = fast_case(rng, trial);
      const Plane<unsigned char> u8 = random_enclosing<unsigned char>(rng, c, 0, 255);
      const Plane<int> i32 = c.full_range ? random_enclosing<int>(rng, c, INT_MIN, INT_MAX)
                                          : random_enclosing<int>(rng, c, -int_range, int_range);
      body(c, u8, i32);
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

TEST(BoxFast, SumsAndCountsMatchThePlainRuleOnEveryTarget) {
  for_each_fast_case(101, 100000, [](const FastCase& c, const Plane<unsigned char>& u8, const Plane<int>& i32) {
    const int row = c.w * c.ch, dstep = row + c.dst_pad;
    int* mp = const_cast<int*>(c.mp());
    const unsigned char* s8 = u8.ptr(kWideBorder, kWideBorder);
    const int* s32 = i32.ptr(kWideBorder, kWideBorder);

    std::vector<int> got = out_buffer(c, row, c.dst_pad, -7), want = got;
    kx::ipf_sum_filter(s8, c.w, c.h, u8.step, c.ch, got.data(), dstep, c.kw, c.kh, mp);
    kx::box_plain::sum_filter<int, unsigned char, int>(s8, c.w, c.h, u8.step, c.ch, want.data(), dstep, c.kw, c.kh, mp);
    ASSERT_EQ(got, want) << "u8 sum " << c.describe();
    std::fill(got.begin(), got.end(), -7);
    kx::_sum_filter_2D<int, unsigned char, int>(s8, c.w, c.h, u8.step, c.ch, got.data(), dstep, c.kw, c.kh, mp);
    ASSERT_EQ(got, want) << "u8 _sum_filter_2D " << c.describe();

    std::fill(got.begin(), got.end(), -7);
    std::fill(want.begin(), want.end(), -7);
    kx::ipf_sum_filter(s32, c.w, c.h, i32.step, c.ch, got.data(), dstep, c.kw, c.kh, mp);
    kx::box_plain::sum_filter<int, int, int>(s32, c.w, c.h, i32.step, c.ch, want.data(), dstep, c.kw, c.kh, mp);
    ASSERT_EQ(got, want) << "int sum " << c.describe();
    std::fill(got.begin(), got.end(), -7);
    kx::_sum_filter_2D<int, int, int>(s32, c.w, c.h, i32.step, c.ch, got.data(), dstep, c.kw, c.kh, mp);
    ASSERT_EQ(got, want) << "int _sum_filter_2D " << c.describe();

    std::vector<int> cnt_got = out_buffer(c, c.w, c.cnt_pad, -3), cnt_want = cnt_got;
    kx::ipf_count_filter_pixels(cnt_got.data(), c.w, c.h, c.w + c.cnt_pad, c.kw, c.kh, mp);
    kx::box_plain::count_filter(cnt_want.data(), c.w, c.h, c.w + c.cnt_pad, c.kw, c.kh, mp);
    ASSERT_EQ(cnt_got, cnt_want) << "count " << c.describe();
  });
}

TEST(BoxFast, MeansMatchThePlainRuleOnEveryTarget) {
  for_each_fast_case(102, 300000, [](const FastCase& c, const Plane<unsigned char>& u8, const Plane<int>& i32) {
    const int row = c.w * c.ch, dstep = row + c.dst_pad, cstep = c.w + c.cnt_pad;
    int* mp = const_cast<int*>(c.mp());
    const unsigned char* s8 = u8.ptr(kWideBorder, kWideBorder);
    const int* s32 = i32.ptr(kWideBorder, kWideBorder);

    for (const bool with_cnt : {false, true}) {
      const std::string what = c.describe() + (with_cnt ? " caller's cnt" : " null cnt");
      std::vector<int> cnt_got = out_buffer(c, c.w, c.cnt_pad, -3), cnt_want = cnt_got;
      int* cg = with_cnt ? cnt_got.data() : nullptr;
      int* cw = with_cnt ? cnt_want.data() : nullptr;
      const int cs = with_cnt ? cstep : 0;

      std::vector<int> got = out_buffer(c, row, c.dst_pad, -9), want = got;
      kx::ipf_mean_filter(s8, c.w, c.h, u8.step, c.ch, got.data(), dstep, cg, cs, c.kw, c.kh, mp);
      kx::box_plain::mean_filter(s8, c.w, c.h, u8.step, c.ch, want.data(), dstep, cw, cs, c.kw, c.kh, mp);
      ASSERT_EQ(got, want) << "u8->int mean " << what;
      ASSERT_EQ(cnt_got, cnt_want) << "u8->int mean counts " << what;

      std::vector<unsigned char> got8 = out_buffer<unsigned char>(c, row, c.dst_pad, 0xAB), want8 = got8;
      kx::ipf_mean_filter(s8, c.w, c.h, u8.step, c.ch, got8.data(), dstep, cg, cs, c.kw, c.kh, mp);
      kx::box_plain::mean_filter(s8, c.w, c.h, u8.step, c.ch, want8.data(), dstep, cw, cs, c.kw, c.kh, mp);
      ASSERT_EQ(got8, want8) << "u8->u8 mean " << what;
      ASSERT_EQ(cnt_got, cnt_want) << "u8->u8 mean counts " << what;

      std::fill(got.begin(), got.end(), -9);
      std::fill(want.begin(), want.end(), -9);
      kx::ipf_mean_filter(s32, c.w, c.h, i32.step, c.ch, got.data(), dstep, cg, cs, c.kw, c.kh, mp);
      kx::box_plain::mean_filter(s32, c.w, c.h, i32.step, c.ch, want.data(), dstep, cw, cs, c.kw, c.kh, mp);
      ASSERT_EQ(got, want) << "int mean " << what;
      ASSERT_EQ(cnt_got, cnt_want) << "int mean counts " << what;
    }
  });
}

// Whole windows of more than 2047 pixels, and 8-bit windows cut to an even
// number of rows, divide in double precision; int sums over the whole int
// range reach the ends of that division's domain.
TEST(BoxFast, LargeAndEvenCountsMatchThePlainRule) {
  struct Case {
    int w, h, kw, kh;
  };
  const Case cases[] = {{1300, 3, 1025, 1}, {700, 5, 411, 5}, {90, 40, 9, 37}, {64, 9, 7, 6}, {50, 4, 3, 5}};
  for_each_simd_target([&] {
    std::mt19937 rng(103);
    for (const Case& k : cases) {
      for (int ch : {1, 3}) {
        std::vector<unsigned char> u8(static_cast<size_t>(k.w) * ch * k.h);
        for (auto& v : u8) v = static_cast<unsigned char>(rng() & 0xff);
        std::vector<int> i32(u8.size());
        for (auto& v : i32) v = static_cast<int>(rng());
        const int row = k.w * ch;
        std::vector<int> got(u8.size(), -1), want = got;
        std::vector<unsigned char> got8(u8.size(), 1), want8 = got8;
        const std::string what = std::to_string(k.w) + "x" + std::to_string(k.h) + " k=" + std::to_string(k.kw) + "x" +
                                 std::to_string(k.kh) + " ch=" + std::to_string(ch);
        kx::ipf_mean_filter(u8.data(), k.w, k.h, row, ch, got.data(), row, nullptr, 0, k.kw, k.kh, nullptr);
        kx::box_plain::mean_filter(u8.data(), k.w, k.h, row, ch, want.data(), row, nullptr, 0, k.kw, k.kh, nullptr);
        ASSERT_EQ(got, want) << "u8->int " << what;
        kx::ipf_mean_filter(u8.data(), k.w, k.h, row, ch, got8.data(), row, nullptr, 0, k.kw, k.kh, nullptr);
        kx::box_plain::mean_filter(u8.data(), k.w, k.h, row, ch, want8.data(), row, nullptr, 0, k.kw, k.kh, nullptr);
        ASSERT_EQ(got8, want8) << "u8->u8 " << what;
        kx::ipf_mean_filter(i32.data(), k.w, k.h, row, ch, got.data(), row, nullptr, 0, k.kw, k.kh, nullptr);
        kx::box_plain::mean_filter(i32.data(), k.w, k.h, row, ch, want.data(), row, nullptr, 0, k.kw, k.kh, nullptr);
        ASSERT_EQ(got, want) << "int " << what;
      }
    }
    // Sums at and next to the ends of the int range and to multiples of the
    // count: one row of 3-pixel windows (count 3) over chosen triples.
    std::vector<int> src;
    for (long long target : {static_cast<long long>(INT_MAX), static_cast<long long>(INT_MAX) - 1,
                             static_cast<long long>(INT_MIN), static_cast<long long>(INT_MIN) + 1, -1LL, 0LL, 1LL, -2LL,
                             2LL, 3LL * 715827882, -3LL * 715827882, 3LL * 715827882 + 1})
      for (int j = 0; j < 3; ++j) src.push_back(static_cast<int>(j == 0 ? target - 2 * (target / 3) : target / 3));
    std::vector<int> got(src.size(), 0), want = got;
    const int w = static_cast<int>(src.size());
    kx::ipf_mean_filter(src.data(), w, 1, w, 1, got.data(), w, nullptr, 0, 3, 1, nullptr);
    kx::box_plain::mean_filter(src.data(), w, 1, w, 1, want.data(), w, nullptr, 0, 3, 1, nullptr);
    EXPECT_EQ(got, want);
  });
}

// The float division of 8-bit means meets odd counts n up to 2047 and sums
// 0 .. 255 n. Each count here is a whole window of n x 1 pixels over a row
// of 256 n pixels with value i / n at pixel i: from one window to the next
// the sum grows by exactly 1, so the row's whole windows run through every
// sum from 0 to 255 n once.
TEST(BoxFast, FloatDivisionExactForEveryReachableSumAndCount) {
  constexpr int kMaxCount = 2047;
  std::vector<unsigned char> src(256 * kMaxCount);
  std::vector<int> got(src.size());
  std::vector<unsigned char> got8(src.size());
  for_each_simd_target([&] {
    if ((hwy::SupportedTargets() & ~HWY_SCALAR) == 0) return;  // the plain rule, tested above
    for (int n = 1; n <= kMaxCount; n += 2) {
      const int len = 256 * n, r = n / 2;
      for (int v = 0; v < 256; ++v) std::fill_n(src.begin() + v * n, n, static_cast<unsigned char>(v));
      kx::ipf_mean_filter(src.data(), len, 1, len, 1, got.data(), len, nullptr, 0, n, 1, nullptr);
      kx::ipf_mean_filter(src.data(), len, 1, len, 1, got8.data(), len, nullptr, 0, n, 1, nullptr);
      // want = (sum + n / 2) / n for sum = x - r, counted up without dividing.
      int want = 0, until_next = n - r, bad = 0, first_bad = -1;
      for (int x = r; x < len - r; ++x) {
        if (got[x] != want || got8[x] != want) {
          if (bad++ == 0) first_bad = x;
        }
        if (--until_next == 0) {
          ++want;
          until_next = n;
        }
      }
      ASSERT_EQ(bad, 0) << "count " << n << ": first wrong at sum " << first_bad - r << " (got " << got[first_bad]
                        << " and " << int(got8[first_bad]) << ")";
    }
  });
}

// dst sharing memory with src, wholly or shifted by a few elements: the
// result is the plain rule's on the same layout, on every target.
TEST(BoxFast, OverlappingBuffersMatchThePlainRule) {
  const int w = 37, h = 11, ch = 3, step = w * ch + 5;
  for_each_simd_target([&] {
    std::mt19937 rng(104);
    for (int shift : {0, 1, -4, step, -2 * step - 1}) {
      std::vector<int> base(static_cast<size_t>(step) * (h + 6));
      for (auto& v : base) v = static_cast<int>(rng() % 2001) - 1000;
      const int s0 = 3 * step;  // room for shifts both ways
      std::vector<int> a = base, b = base;
      kx::ipf_sum_filter(a.data() + s0, w, h, step, ch, a.data() + s0 + shift, step, 5, 3, nullptr);
      kx::box_plain::sum_filter<int, int, int>(b.data() + s0, w, h, step, ch, b.data() + s0 + shift, step, 5, 3,
                                               nullptr);
      ASSERT_EQ(a, b) << "int sum, shift " << shift;
      a = base, b = base;
      kx::ipf_mean_filter(a.data() + s0, w, h, step, ch, a.data() + s0 + shift, step, nullptr, 0, 7, 5, nullptr);
      kx::box_plain::mean_filter(b.data() + s0, w, h, step, ch, b.data() + s0 + shift, step, nullptr, 0, 7, 5, nullptr);
      ASSERT_EQ(a, b) << "int mean, shift " << shift;

      std::vector<unsigned char> a8(base.size()), b8;
      for (size_t i = 0; i < base.size(); ++i) a8[i] = static_cast<unsigned char>(base[i]);
      b8 = a8;
      kx::ipf_mean_filter(a8.data() + s0, w, h, step, ch, a8.data() + s0 + shift, step, nullptr, 0, 7, 5, nullptr);
      kx::box_plain::mean_filter(b8.data() + s0, w, h, step, ch, b8.data() + s0 + shift, step, nullptr, 0, 7, 5,
                                 nullptr);
      ASSERT_EQ(a8, b8) << "u8 mean, shift " << shift;
    }
    // Output rows closer together than a row: the sums land in the plain
    // rule's order (channel by channel) too.
    std::vector<unsigned char> src(static_cast<size_t>(step) * h);
    for (auto& v : src) v = static_cast<unsigned char>(rng() & 0xff);
    std::vector<int> a(static_cast<size_t>(w * ch) * h, -1), b = a;
    kx::ipf_sum_filter(src.data(), w, h, step, ch, a.data(), w * ch - 5, 3, 3, nullptr);
    kx::box_plain::sum_filter<int, unsigned char, int>(src.data(), w, h, step, ch, b.data(), w * ch - 5, 3, 3,
                                                       nullptr);
    ASSERT_EQ(a, b) << "rows of dst overlapping";
  });
}

}  // namespace
