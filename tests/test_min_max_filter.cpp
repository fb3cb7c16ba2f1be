// Tests of the min and max filters: the plain line rule against a direct
// scan, the whole filters against a direct window scan on random strided
// images with margins and iterations, the vector passes of every compiled
// target against the plain rule, and the border, margin, channel and
// window-size cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "../image/min_max_kernels.h"
#include "simd_targets.h"
#include "softedge/kx_image.h"

namespace {

using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// Line kernels
// ---------------------------------------------------------------------------

// The extreme of samples x - k/2 .. x + k/2 of a line, outside counting as
// the identity.
Bytes direct_line(const Bytes& s, int k, bool is_min) {
  const int n = static_cast<int>(s.size());
  const int r = k / 2;
  Bytes out(n);
  for (int x = 0; x < n; ++x) {
    int v = is_min ? 255 : 0;
    for (int i = x - r; i <= x + r; ++i)
      if (i >= 0 && i < n) v = is_min ? std::min<int>(v, s[i]) : std::max<int>(v, s[i]);
    out[x] = static_cast<unsigned char>(v);
  }
  return out;
}

template <class Op>
Bytes kernel_line(const Bytes& s, int k) {
  const int n = static_cast<int>(s.size());
  const int r = k / 2;
  Bytes line(kx::line_buffer_len(n, k), Op::kIdentity);
  std::copy(s.begin(), s.end(), line.begin() + r);
  Bytes scratch(2 * k + 1, 0xA5);
  // One spare byte after the outputs shows that nothing past n is written.
  Bytes out(n + 1, 0x5A);
  kx::filter_line<Op>(line.data(), n, k, scratch.data(), out.data());
  EXPECT_EQ(out[n], 0x5A) << "written past the line, n=" << n << " k=" << k;
  out.pop_back();
  return out;
}

TEST(MinMaxKernels, LineMatchesDirectScanForEveryWindow) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> byte(0, 255);
  const int windows[] = {1, 3, 5, 7, 15, 17, 31, 33, 81};
  const int lengths[] = {1, 2, 3, 15, 16, 17, 40, 81, 82, 163, 300};
  for (int k : windows) {
    for (int n : lengths) {
      Bytes s(n);
      for (auto& v : s) v = static_cast<unsigned char>(byte(rng));
      EXPECT_EQ(kernel_line<kx::MinOp>(s, k), direct_line(s, k, true)) << "k=" << k << " n=" << n;
      EXPECT_EQ(kernel_line<kx::MaxOp>(s, k), direct_line(s, k, false)) << "k=" << k << " n=" << n;
    }
  }
}

// ---------------------------------------------------------------------------
// Whole filters against a direct window scan
// ---------------------------------------------------------------------------

// An interleaved 8-bit image with an arbitrary row stride.
struct Image {
  int w = 0, h = 0, ch = 1, step = 0;
  Bytes px;
  Image() = default;
  Image(int w_, int h_, int ch_, int step_, unsigned char fill) : w(w_), h(h_), ch(ch_), step(step_) {
    px.assign(static_cast<size_t>(step) * std::max(h, 1), fill);
  }
  unsigned char& at(int x, int y, int c) { return px[static_cast<size_t>(y) * step + x * ch + c]; }
  unsigned char at(int x, int y, int c) const { return px[static_cast<size_t>(y) * step + x * ch + c]; }
};

Image crop(const Image& src, int x0, int y0, int w, int h) {
  Image out(w, h, src.ch, w * src.ch, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < src.ch; ++c) out.at(x, y, c) = src.at(x0 + x, y0 + y, c);
  return out;
}

// One pass: every pixel becomes the extreme of the square x - k/2 .. x + k/2
// (the pixel alone for k < 1) clipped to the image.
Image direct_pass(const Image& in, int k, bool is_min) {
  const int r = std::max(k, 1) / 2;
  Image out(in.w, in.h, in.ch, in.w * in.ch, 0);
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x)
      for (int c = 0; c < in.ch; ++c) {
        int v = is_min ? 255 : 0;
        for (int yy = std::max(0, y - r); yy <= std::min(in.h - 1, y + r); ++yy)
          for (int xx = std::max(0, x - r); xx <= std::min(in.w - 1, x + r); ++xx)
            v = is_min ? std::min<int>(v, in.at(xx, yy, c)) : std::max<int>(v, in.at(xx, yy, c));
        out.at(x, y, c) = static_cast<unsigned char>(v);
      }
  return out;
}

// The filter of the rectangle (x0, y0, w, h) of `whole`: margins are clamped
// to [0, window], the rectangle plus its margins is filtered `iterations`
// times (at least once) and the rectangle is cut out.
Image direct_filter(const Image& whole, int x0, int y0, int w, int h, int k, int iterations, const int* margins,
                    bool is_min) {
  const int kw = k < 1 ? 1 : (k | 1);
  int l = 0, t = 0, r = 0, b = 0;
  if (margins) {
    l = std::clamp(margins[0], 0, kw);
    t = std::clamp(margins[1], 0, kw);
    r = std::clamp(margins[2], 0, kw);
    b = std::clamp(margins[3], 0, kw);
  }
  Image work = crop(whole, x0 - l, y0 - t, w + l + r, h + t + b);
  for (int i = 0; i < std::max(iterations, 1); ++i) work = direct_pass(work, k, is_min);
  return crop(work, l, t, w, h);
}

using FilterFn = void (*)(const unsigned char*, int, int, int, int, unsigned char*, int, int, int, int*);

struct Flavour {
  const char* name;
  FilterFn fn;
  bool is_min;
};
const Flavour kFlavours[] = {{"min", kx::ipf_min_filter, true}, {"max", kx::ipf_max_filter, false}};

void fill_random(Image& img, std::mt19937& rng, int levels) {
  // Few levels make ties and flat runs common, which is where an off-by-one
  // in the window shows.
  std::uniform_int_distribution<int> v(0, levels - 1);
  for (auto& p : img.px) p = static_cast<unsigned char>(v(rng) * 255 / std::max(levels - 1, 1));
}

// Runs `fn` on the rectangle of `whole` into a fresh strided destination,
// checks the bytes between rows stay untouched, and returns the result packed.
Image run_filter(FilterFn fn, const Image& whole, int x0, int y0, int w, int h, int k, int iterations, int* margins,
                 int dst_pad) {
  Image dst(w, h, whole.ch, w * whole.ch + dst_pad, 0xCD);
  fn(&whole.px[static_cast<size_t>(y0) * whole.step + x0 * whole.ch], w, h, whole.step, whole.ch, dst.px.data(),
     dst.step, k, iterations, margins);
  for (int y = 0; y < h; ++y)
    for (int i = w * whole.ch; i < dst.step; ++i)
      EXPECT_EQ(dst.px[static_cast<size_t>(y) * dst.step + i], 0xCD) << "row gap written at row " << y;
  return crop(dst, 0, 0, w, h);
}

TEST(MinMaxFilter, RandomImagesMatchDirectScan) {
  std::mt19937 rng(2024);
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int extra_windows[] = {16, 17, 23, 33, 40};
  for (int trial = 0; trial < 300; ++trial) {
    const int w = uni(1, 37), h = uni(1, 37), ch = uni(1, 4);
    const int k = trial % 4 == 3 ? extra_windows[uni(0, 4)] : uni(1, 15);
    const int iterations = uni(0, 3);
    const int border = 20;  // what the enclosing image holds on every side
    Image whole(w + 2 * border, h + 2 * border, ch, (w + 2 * border) * ch + uni(0, 9), 0);
    fill_random(whole, rng, trial % 2 ? 256 : 3);
    int margins[4];
    const bool with_margins = trial % 3 != 0;
    for (int& m : margins) m = uni(-2, std::min(border, k + 3));
    int* mp = with_margins ? margins : nullptr;
    for (const Flavour& f : kFlavours) {
      const Image got = run_filter(f.fn, whole, border, border, w, h, k, iterations, mp, uni(0, 5));
      const Image want = direct_filter(whole, border, border, w, h, k, iterations, mp, f.is_min);
      ASSERT_EQ(got.px, want.px) << f.name << " trial " << trial << ": " << w << "x" << h << " ch=" << ch
                                 << " k=" << k << " it=" << iterations << " margins="
                                 << (mp ? std::to_string(margins[0]) + "," + std::to_string(margins[1]) + "," +
                                              std::to_string(margins[2]) + "," + std::to_string(margins[3])
                                        : std::string("null"));
    }
  }
}

TEST(MinMaxFilter, InPlaceWithoutMarginsMatchesSeparateOutput) {
  std::mt19937 rng(5);
  for (const Flavour& f : kFlavours) {
    for (int ch = 1; ch <= 4; ++ch) {
      Image img(29, 23, ch, 29 * ch + 3, 0);
      fill_random(img, rng, 256);
      const Image want = direct_filter(img, 0, 0, img.w, img.h, 5, 2, nullptr, f.is_min);
      f.fn(img.px.data(), img.w, img.h, img.step, ch, img.px.data(), img.step, 5, 2, nullptr);
      EXPECT_EQ(crop(img, 0, 0, img.w, img.h).px, want.px) << f.name << " ch=" << ch;
    }
  }
}

// A large plane with a large window runs the vector block combination on
// long blocks, in both directions.
TEST(MinMaxFilter, LargeWindowOnLargePlane) {
  std::mt19937 rng(9);
  Image img(131, 97, 1, 135, 0);
  fill_random(img, rng, 256);
  for (const Flavour& f : kFlavours) {
    for (int k : {33, 81}) {
      const Image got = run_filter(f.fn, img, 0, 0, img.w, img.h, k, 1, nullptr, 4);
      EXPECT_EQ(got.px, direct_filter(img, 0, 0, img.w, img.h, k, 1, nullptr, f.is_min).px) << f.name << " k=" << k;
    }
  }
}

// ---------------------------------------------------------------------------
// Vector passes of every target against the plain rule
// ---------------------------------------------------------------------------

using PlainFn = void (*)(const unsigned char*, int, int, int, int, unsigned char*, int, int, int, const int*);

struct Pair {
  const char* name;
  FilterFn fast;
  PlainFn plain;
};
const Pair kPairs[] = {{"min", kx::ipf_min_filter, kx::plain_min_max_filter<kx::MinOp>},
                       {"max", kx::ipf_max_filter, kx::plain_min_max_filter<kx::MaxOp>}};

struct Trial {
  int w, h, ch, k, iterations;
  int border;   // valid pixels of the enclosing image on every side
  int src_pad;  // bytes after each row of the enclosing image
  int dst_pad;  // bytes after each row of a separate destination
  bool in_place;
  bool with_margins;
  int margins[4];
};

std::string describe(const Trial& s) {
  std::string m = s.with_margins ? std::to_string(s.margins[0]) + "," + std::to_string(s.margins[1]) + "," +
                                       std::to_string(s.margins[2]) + "," + std::to_string(s.margins[3])
                                 : std::string("null");
  return std::to_string(s.w) + "x" + std::to_string(s.h) + " ch=" + std::to_string(s.ch) + " k=" + std::to_string(s.k) +
         " it=" + std::to_string(s.iterations) + " margins=" + m + (s.in_place ? " in place" : "") + " pads " +
         std::to_string(s.src_pad) + "/" + std::to_string(s.dst_pad);
}

// Runs the dispatched filter and the plain rule on copies of the same buffers
// and compares every byte of them, so that bytes outside the rectangle count
// too.
void expect_plain_bytes(const Pair& p, const Trial& s, const Image& whole) {
  Image fast_src = whole, plain_src = whole;
  Image fast_dst(s.w, s.h, s.ch, s.w * s.ch + s.dst_pad, 0xCD), plain_dst = fast_dst;
  const size_t origin = static_cast<size_t>(s.border) * whole.step + s.border * s.ch;
  auto run = [&](auto fn, Image& src, Image& dst, int* margins) {
    unsigned char* in = src.px.data() + origin;
    unsigned char* out = s.in_place ? in : dst.px.data();
    fn(in, s.w, s.h, src.step, s.ch, out, s.in_place ? src.step : dst.step, s.k, s.iterations, margins);
  };
  int fast_margins[4], plain_margins[4];
  std::copy(s.margins, s.margins + 4, fast_margins);
  std::copy(s.margins, s.margins + 4, plain_margins);
  run(p.fast, fast_src, fast_dst, s.with_margins ? fast_margins : nullptr);
  run(p.plain, plain_src, plain_dst, s.with_margins ? plain_margins : nullptr);
  ASSERT_EQ(fast_src.px, plain_src.px) << p.name << " " << describe(s);
  ASSERT_EQ(fast_dst.px, plain_dst.px) << p.name << " " << describe(s);
}

// Sizes around the vector lengths (16 and 32 bytes) and the window sizes, as
// widths, heights and windows.
const int kSizes[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 15, 16, 17, 21, 31, 32, 33, 45, 64, 65, 100};

Trial random_trial(std::mt19937& rng) {
  auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto size = [&] { return kSizes[uni(0, static_cast<int>(std::size(kSizes)) - 1)]; };
  Trial s{};
  s.w = size();
  s.h = size();
  s.ch = uni(1, 4);
  const int reach = 2 * std::max(s.w, s.h);
  // Small (also even and non-positive), large, about the whole image, far
  // beyond it.
  const int kind = uni(0, 3);
  s.k = kind == 0   ? uni(-2, 20)
        : kind == 1 ? uni(21, 100)
        : kind == 2 ? reach + uni(-3, 3)
                    : (uni(0, 1) ? 1000001 : 2147483647);
  s.iterations = uni(0, 3);
  s.border = uni(0, 12);
  s.src_pad = uni(0, 9);
  s.dst_pad = uni(0, 5);
  s.in_place = uni(0, 2) == 0;
  s.with_margins = uni(0, 2) != 0;
  for (int& m : s.margins) m = uni(-2, s.border);
  return s;
}

TEST(MinMaxFilter, VectorPassesMatchPlainRuleOnEveryTarget) {
  for_each_simd_target([&] {
    std::mt19937 rng(77);
    for (int trial = 0; trial < 700; ++trial) {
      const Trial s = random_trial(rng);
      Image whole(s.w + 2 * s.border, s.h + 2 * s.border, s.ch, (s.w + 2 * s.border) * s.ch + s.src_pad, 0);
      fill_random(whole, rng, trial % 2 ? 256 : 3);
      for (const Pair& p : kPairs) expect_plain_bytes(p, s, whole);
      if (HasFatalFailure()) return;
    }
  });
}

// Planes wide and tall enough for many vector groups per row and many blocks
// of rows, with the windows the library uses most.
TEST(MinMaxFilter, VectorPassesMatchPlainRuleOnLargePlanes) {
  for_each_simd_target([&] {
    std::mt19937 rng(78);
    for (int ch : {1, 3})
      for (int k : {3, 5, 9, 15, 31, 81})
        for (bool in_place : {false, true}) {
          Trial s{};
          s.w = 301;
          s.h = 203;
          s.ch = ch;
          s.k = k;
          s.iterations = 2;
          s.src_pad = 7;
          s.dst_pad = 3;
          s.in_place = in_place;
          Image whole(s.w, s.h, ch, s.w * ch + s.src_pad, 0);
          fill_random(whole, rng, k % 2 ? 256 : 4);
          for (const Pair& p : kPairs) expect_plain_bytes(p, s, whole);
        }
  });
}

// Vertical windows from about half the height to beyond twice it: one or two
// blocks of rows, a last block of a few rows, and the rows that the second
// block reads after the first has overwritten them in place.
TEST(MinMaxFilter, VectorPassesMatchPlainRuleForWindowsNearTheHeight) {
  for_each_simd_target([&] {
    std::mt19937 rng(80);
    const int h = 57;
    for (int k : {27, 29, 31, 45, 53, 55, 57, 59, 61, 113, 115, 301})
      for (bool in_place : {false, true}) {
        Trial s{};
        s.w = 23;
        s.h = h;
        s.ch = 2;
        s.k = k;
        s.iterations = 3;
        s.src_pad = 5;
        s.dst_pad = 1;
        s.in_place = in_place;
        Image whole(s.w, s.h, s.ch, s.w * s.ch + s.src_pad, 0);
        fill_random(whole, rng, 256);
        for (const Pair& p : kPairs) expect_plain_bytes(p, s, whole);
      }
  });
}

// A destination that shares some bytes of the source without being the same
// image gives what the plain rule gives, channel after channel.
TEST(MinMaxFilter, PartlyOverlappingBuffersFollowThePlainRule) {
  std::mt19937 rng(79);
  for (const Pair& p : kPairs) {
    for (int shift : {1, 3, 40}) {
      Bytes fast(64 * 40 + 200), plain;
      for (auto& v : fast) v = static_cast<unsigned char>(rng() & 0xff);
      plain = fast;
      p.fast(fast.data(), 20, 30, 64, 3, fast.data() + shift, 61, 5, 2, nullptr);
      p.plain(plain.data(), 20, 30, 64, 3, plain.data() + shift, 61, 5, 2, nullptr);
      EXPECT_EQ(fast, plain) << p.name << " shift " << shift;
    }
  }
}

// ---------------------------------------------------------------------------
// Edge cases
// ---------------------------------------------------------------------------

Image constant_plane(int w, int h, int ch, unsigned char v) { return Image(w, h, ch, w * ch, v); }

TEST(MinMaxFilter, WindowOneCopies) {
  std::mt19937 rng(3);
  Image whole(14, 12, 3, 14 * 3 + 2, 0);
  fill_random(whole, rng, 256);
  int margins[4] = {2, 1, 3, 2};
  for (const Flavour& f : kFlavours) {
    for (int* mp : {static_cast<int*>(nullptr), margins}) {
      const Image got = run_filter(f.fn, whole, 3, 2, 8, 7, 1, 3, mp, 1);
      EXPECT_EQ(got.px, crop(whole, 3, 2, 8, 7).px) << f.name << (mp ? " with margins" : "");
    }
  }
}

TEST(MinMaxFilter, SingleDarkPixelGrowsUnderMinAndVanishesUnderMax) {
  struct Case {
    int iterations;
    int half;  // half side of the dark square under the minimum
  };
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{0, 1}}) {
    Image img = constant_plane(11, 11, 1, 255);
    img.at(5, 5, 0) = 0;
    const Image mn = run_filter(kx::ipf_min_filter, img, 0, 0, 11, 11, 3, c.iterations, nullptr, 0);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 11; ++x) {
        const bool inside = std::abs(x - 5) <= c.half && std::abs(y - 5) <= c.half;
        EXPECT_EQ(mn.at(x, y, 0), inside ? 0 : 255) << "it=" << c.iterations << " at " << x << "," << y;
      }
    const Image mx = run_filter(kx::ipf_max_filter, img, 0, 0, 11, 11, 3, c.iterations, nullptr, 0);
    EXPECT_EQ(mx.px, constant_plane(11, 11, 1, 255).px) << "it=" << c.iterations;
  }
}

TEST(MinMaxFilter, CornerWindowIsClippedToFourPixels) {
  // Pixel (2, 2) lies outside the corner's 3 x 3 window, (1, 1) inside it.
  Image img = constant_plane(6, 5, 1, 200);
  img.at(2, 2, 0) = 0;
  Image out = run_filter(kx::ipf_min_filter, img, 0, 0, 6, 5, 3, 1, nullptr, 0);
  EXPECT_EQ(out.at(0, 0, 0), 200);
  img.at(1, 1, 0) = 10;
  out = run_filter(kx::ipf_min_filter, img, 0, 0, 6, 5, 3, 1, nullptr, 0);
  EXPECT_EQ(out.at(0, 0, 0), 10);
  // Outside counts as the identity for the maximum too: a dark corner stays dark.
  const Image dark = constant_plane(6, 5, 1, 0);
  EXPECT_EQ(run_filter(kx::ipf_max_filter, dark, 0, 0, 6, 5, 3, 1, nullptr, 0).at(5, 4, 0), 0);
}

TEST(MinMaxFilter, MarginsOfOneEqualFilteringTheEnclosingImage) {
  std::mt19937 rng(8);
  Image whole(16, 13, 1, 19, 0);
  fill_random(whole, rng, 256);
  int ones[4] = {1, 1, 1, 1};
  for (const Flavour& f : kFlavours) {
    const Image got = run_filter(f.fn, whole, 1, 1, 14, 11, 3, 1, ones, 2);
    const Image full = run_filter(f.fn, whole, 0, 0, 16, 13, 3, 1, nullptr, 0);
    EXPECT_EQ(got.px, crop(full, 1, 1, 14, 11).px) << f.name;
    // Null margins filter the rectangle alone.
    const Image alone = run_filter(f.fn, whole, 1, 1, 14, 11, 3, 1, nullptr, 0);
    EXPECT_EQ(alone.px, run_filter(f.fn, crop(whole, 1, 1, 14, 11), 0, 0, 14, 11, 3, 1, nullptr, 0).px) << f.name;
  }
}

TEST(MinMaxFilter, MarginsAreClampedToWindowAndZero) {
  std::mt19937 rng(10);
  // The enclosing image has 12 valid pixels on every side; margins above the
  // window must act as the window (they matter with several iterations).
  Image whole(40, 40, 2, 83, 0);
  fill_random(whole, rng, 256);
  struct Case {
    int given[4];
    int same_as[4];
  };
  const Case cases[] = {
      {{9, 12, 7, 8}, {3, 3, 3, 3}},
      {{-1, -5, 2, -3}, {0, 0, 2, 0}},
      {{0, 4, -2, 3}, {0, 3, 0, 3}},
  };
  for (const Flavour& f : kFlavours) {
    for (const Case& c : cases) {
      int given[4], same[4];
      std::copy(c.given, c.given + 4, given);
      std::copy(c.same_as, c.same_as + 4, same);
      const Image a = run_filter(f.fn, whole, 12, 12, 16, 16, 3, 3, given, 0);
      const Image b = run_filter(f.fn, whole, 12, 12, 16, 16, 3, 3, same, 0);
      EXPECT_EQ(a.px, b.px) << f.name << " margins " << c.given[0] << "," << c.given[1] << "," << c.given[2] << ","
                            << c.given[3];
    }
  }
}

TEST(MinMaxFilter, ChannelsAreFilteredIndependently) {
  // One bright red pixel in a dark three-channel image.
  Image img = constant_plane(7, 7, 3, 0);
  img.at(3, 3, 0) = 255;
  const Image out = run_filter(kx::ipf_max_filter, img, 0, 0, 7, 7, 3, 1, nullptr, 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) {
      const bool near = std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1;
      EXPECT_EQ(out.at(x, y, 0), near ? 255 : 0);
      EXPECT_EQ(out.at(x, y, 1), 0);
      EXPECT_EQ(out.at(x, y, 2), 0);
    }
}

TEST(MinMaxFilter, EvenAndNonPositiveWindows) {
  std::mt19937 rng(13);
  Image whole(20, 18, 2, 43, 0);
  fill_random(whole, rng, 256);
  int margins[4] = {2, 5, 1, 4};
  struct Case {
    int k;
    int same_as;
  };
  const Case cases[] = {{2, 3}, {4, 5}, {14, 15}, {0, 1}, {-1, 1}, {-6, 1}};
  for (const Flavour& f : kFlavours) {
    for (const Case& c : cases) {
      for (int* mp : {static_cast<int*>(nullptr), margins}) {
        const Image a = run_filter(f.fn, whole, 5, 5, 10, 8, c.k, 2, mp, 1);
        const Image b = run_filter(f.fn, whole, 5, 5, 10, 8, c.same_as, 2, mp, 1);
        EXPECT_EQ(a.px, b.px) << f.name << " k=" << c.k << (mp ? " with margins" : "");
      }
    }
  }
}

// Windows far larger than the image reach every pixel: each output is the
// extreme of the whole (work) image, and the margins count up to the window.
TEST(MinMaxFilter, WindowsLargerThanTheImage) {
  std::mt19937 rng(16);
  Image whole(30, 26, 2, 61, 0);
  fill_random(whole, rng, 256);
  int margins[4] = {3, 2, 4, 1};
  for (const Flavour& f : kFlavours) {
    for (int k : {41, 101, 100001, 2147483647}) {
      for (int* mp : {static_cast<int*>(nullptr), margins}) {
        const Image got = run_filter(f.fn, whole, 5, 6, 11, 9, k, 2, mp, 2);
        const Image want = direct_filter(whole, 5, 6, 11, 9, std::min(k, 99), 2, mp, f.is_min);
        EXPECT_EQ(got.px, want.px) << f.name << " k=" << k << (mp ? " with margins" : "");
      }
    }
  }
}

TEST(MinMaxFilter, NullBuffersAndEmptySizesWriteNothing) {
  Image img = constant_plane(5, 5, 1, 9);
  Bytes dst(25, 0xEE);
  for (const Flavour& f : kFlavours) {
    f.fn(nullptr, 5, 5, 5, 1, dst.data(), 5, 3, 1, nullptr);
    f.fn(img.px.data(), 5, 5, 5, 1, nullptr, 5, 3, 1, nullptr);
    f.fn(img.px.data(), 0, 5, 5, 1, dst.data(), 5, 3, 1, nullptr);
    f.fn(img.px.data(), 5, 0, 5, 1, dst.data(), 5, 3, 1, nullptr);
    f.fn(img.px.data(), -3, 5, 5, 1, dst.data(), 5, 3, 1, nullptr);
    EXPECT_EQ(dst, Bytes(25, 0xEE)) << f.name;
  }
}

}  // namespace
