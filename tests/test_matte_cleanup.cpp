// Tests of the trimap and matte clean-up tools against plain references
// written here (windows walked pixel by pixel over an enclosing image,
// regions found by flood fill) and small hand-made planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "softedge/matte_tools.h"

namespace {

// Runs each mat_ function on random planes and compares the outcome byte for byte with a slow,
// direct computation of the same rule. A random test draws its planes from a generator with a
// fixed seed, copies the destination, applies the reference steps to the copy, calls the function
// on the original and then compares the two. Because the copy is taken before anything is written,
// pixels and padding that must stay untouched are checked as well. The threshold tests share a
// window-extremum helper and the region tests share a flood fill. Small planes with written-out
// results cover the limits, such as full-range thresholds and empty sizes.
typedef unsigned char u8;

// A strided byte image; patches are rectangles inside it.
struct Img {
  // step is the distance in bytes from one row to the next, w plus the padding. It is declared
  // before v because v's size is computed from it.
  int w, h, step;
  std::vector<u8> v;
  // One byte more than step * h is allocated, so v is never empty, even for a 0 x 0 image. With w_
  // = 5 and pad = 2 a row takes 7 bytes, and pixel (0, 1) is v[7].
  Img(int w_ = 0, int h_ = 0, int pad = 0, u8 fill = 0) : w(w_), h(h_), step(w_ + pad), v(std::size_t(step) * h_ + 1, fill) {}
  // There is no bounds check. An x from w to step - 1 reaches the padding of the row, which the
  // comparisons use on purpose.
  u8& operator()(int x, int y) { return v[std::size_t(y) * step + x]; }
  u8 operator()(int x, int y) const { return v[std::size_t(y) * step + x]; }
  u8* ptr(int x = 0, int y = 0) { return v.data() + std::size_t(y) * step + x; }
};

// Trimap-like content: rectangles of 0, 255, 128 and arbitrary values laid
// over a random background, so that regions of every kind occur.
Img random_trimap(int w, int h, int pad, std::mt19937& rng) {
  // The filling loop below runs over img.v, so padding and the spare byte also get random content,
  // and a function that reads past a row's end does not find convenient zeros there.
  Img img(w, h, pad);
  std::uniform_int_distribution<int> any(0, 255), pick(0, 5);
  // Of the six equally likely picks, one gives 0, one gives 255, two give 128 and two give an
  // arbitrary byte, so 128 turns up in at least a third of the draws.
  auto value = [&] {
    const int p = pick(rng);
    return u8(p == 0 ? 0 : p == 1 ? 255 : p <= 3 ? 128 : any(rng));
  };
  for (auto& px : img.v) px = value();
  // From here on px names the distribution of the left edge; the px of the loop above ended with
  // that loop.
  std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1), side(1, 5);
  // The number of rectangles grows with the area: a 9 x 7 plane gets 63 / 6 + 1 = 11 of them, and
  // a 1 x 1 plane still gets one. Later rectangles overwrite earlier ones.
  for (int r = 0; r < (w * h) / 6 + 1; ++r) {
    // The corner lies inside the plane and the far edges are cut to w and h, so a rectangle covers
    // at least one pixel and never runs into the padding.
    const int x0 = px(rng), y0 = py(rng), x1 = std::min(w, x0 + side(rng)), y1 = std::min(h, y0 + side(rng));
    const u8 val = value();
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) img(x, y) = val;
  }
  return img;
}

// Extremum of a k x k window (radius k / 2) around every pixel of the
// w x h patch at (px, py) of img, the window clipped to the patch widened by
// the margins {left, top, right, bottom} (negative margins count as 0).
std::vector<u8> ref_extremum(const Img& img, int px, int py, int w, int h, int k, const int* margins, bool maximum) {
  // Integer division makes an even size act like the next odd one: k = 4 gives radius 2 and so
  // covers 5 x 5 pixels. Sizes 0 and 1 give radius 0, where the pixel is its own extremum.
  const int r = k < 1 ? 0 : k / 2;
  // A null margins pointer means that the window stops at the patch edge. The caller must not pass
  // margins wider than what img holds around the patch, as nothing here checks them against img.
  const int ml = margins ? std::max(margins[0], 0) : 0, mt = margins ? std::max(margins[1], 0) : 0;
  const int mr = margins ? std::max(margins[2], 0) : 0, mb = margins ? std::max(margins[3], 0) : 0;
  std::vector<u8> out(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // These start values are neutral for a byte maximum and minimum. The window contains at
      // least the pixel itself, so a real sample replaces or equals them.
      int best = maximum ? 0 : 255;
      // Coordinates are relative to the patch and may be negative within the margins. With y = 0,
      // r = 3 and a top margin of 2 the rows start at -2, which is row py - 2 of img.
      for (int yy = std::max(y - r, -mt); yy <= std::min(y + r, h - 1 + mb); ++yy)
        for (int xx = std::max(x - r, -ml); xx <= std::min(x + r, w - 1 + mr); ++xx) {
          const int s = img(px + xx, py + yy);
          best = maximum ? std::max(best, s) : std::min(best, s);
        }
      out[std::size_t(y) * w + x] = u8(best);
    }
  return out;
}

// The same without margins, iterated.
std::vector<u8> ref_extremum_iter(const Img& img, int k, int iterations, bool maximum) {
  // Works on a copy, so the source stays as it was for the caller's next pass.
  Img cur = img;
  // A count of 0 or less still runs one pass. Passes add up their radii: two passes with k = 3
  // equal one 5 x 5 window.
  for (int i = 0; i < std::max(iterations, 1); ++i) {
    // The pass goes into a separate packed plane and is copied back only when complete. Writing
    // into cur directly would let a pixel see neighbours already filtered in the same pass.
    const std::vector<u8> r = ref_extremum(cur, 0, 0, img.w, img.h, k, nullptr, maximum);
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x) cur(x, y) = r[std::size_t(y) * img.w + x];
  }
  std::vector<u8> out(std::size_t(img.w) * img.h);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) out[std::size_t(y) * img.w + x] = cur(x, y);
  return out;
}

// 4-connected regions of equal value of a packed w x h plane, by flood fill.
std::vector<int> flood_labels(const std::vector<u8>& p, int w, int h, int* count) {
  // A label of -1 marks a pixel not yet reached. Labels are numbered from 0 in scan order of each
  // region's first pixel, so they can index arrays of count entries.
  std::vector<int> lab(p.size(), -1), stack;
  int n = 0;
  for (int start = 0; start < w * h; ++start) {
    if (lab[start] >= 0) continue;
    // The label is set when a pixel is pushed, here and in the neighbour loop, not when it is
    // popped. That way a pixel enters the stack once.
    lab[start] = n;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      const int x = i % w, y = i / w;
      const int nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (auto& q : nb) {
        // Neighbours are tested as coordinates before they become an index. In a plane of width 5,
        // the right neighbour of pixel 4 would otherwise be index 5, the start of the next row.
        if (q[0] < 0 || q[1] < 0 || q[0] >= w || q[1] >= h) continue;
        const int j = q[1] * w + q[0];
        // Comparing with the current pixel is the same as comparing with the start, since the
        // whole region has one value.
        if (lab[j] < 0 && p[j] == p[i]) lab[j] = n, stack.push_back(j);
      }
    }
    ++n;
  }
  *count = n;
  return lab;
}

// Runs over step rather than w, so stray writes into the padding are caught too. Both images must
// have the same layout, which holds because want is a copy of the destination. A failed ASSERT
// leaves only this helper; the calling test goes on with its next trial.
void expect_same(const Img& got, const Img& want, const std::string& what) {
  ASSERT_EQ(got.v.size(), want.v.size());
  for (int y = 0; y < got.h; ++y)
    for (int x = 0; x < got.step; ++x)
      ASSERT_EQ(int(got(x, y)), int(want(x, y))) << what << " at " << x << "," << y;
}

// Writes value over the patch pixels whose packed filtered value passes.
template <typename Test>
void ref_mark(Img& dst, int px, int py, const std::vector<u8>& f, int w, int h, u8 value, Test test) {
  // f is packed with w bytes per row, whereas dst has its own step and the patch offset. Pixels
  // that fail the test keep what dst held.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (test(f[std::size_t(y) * w + x])) dst(px + x, py + y) = value;
}

// ---------------------------------------------------------------------------
// mat_shrink_unknown_mm
// ---------------------------------------------------------------------------

TEST(ShrinkUnknownMM, MatchesReferenceOnRandomPlanes) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> size(1, 17), kk(0, 8), it(1, 3), thr(0, 255), coin(0, 3);
  for (int trial = 0; trial < 300; ++trial) {
    const int w = size(rng), h = size(rng), k = kk(rng), iters = it(rng);
    u8 lo = u8(thr(rng)), hi = u8(thr(rng));
    // In a quarter of the trials each threshold is set to its full-range end. No byte is below 0
    // or above 255, so that pass must then write nothing.
    if (coin(rng) == 0) lo = 0;
    if (coin(rng) == 0) hi = 255;
    const bool in_place = coin(rng) == 0;
    const Img src = random_trimap(w, h, 3, rng);
    // The separate destination starts with random content and another padding than the source, so
    // an untouched pixel is recognisable and mixing up the two steps shows.
    Img dst = in_place ? src : random_trimap(w, h, 2, rng);
    Img want = dst;

    const std::vector<u8> mx = ref_extremum_iter(src, k, iters, true);
    // The zeros come before the 255s, so the order matters when a pixel passes both tests. On a
    // plane of 100 throughout with lo = 200 and hi = 50, separate buffers end at 255, because the
    // second mark overwrites the first. In place the minimum is already 0 and the plane stays 0.
    ref_mark(want, 0, 0, mx, w, h, 0, [lo](u8 v) { return v < lo; });
    // In place, the minimum sees the zeros just written.
    const std::vector<u8> mn = ref_extremum_iter(in_place ? want : src, k, iters, false);
    ref_mark(want, 0, 0, mn, w, h, 255, [hi](u8 v) { return v > hi; });

    if (in_place)
      mat_shrink_unknown_mm(dst.ptr(), w, h, dst.step, dst.ptr(), dst.step, k, iters, lo, hi);
    else
      mat_shrink_unknown_mm(src.v.data(), w, h, src.step, dst.ptr(), dst.step, k, iters, lo, hi);
    expect_same(dst, want, "trial " + std::to_string(trial));
  }
}

TEST(ShrinkUnknownMM, TrimapBandNextToZerosBecomesZero) {
  // Columns 0-3 are 0, 4-6 unknown, 7-9 are 255. With lo = 129 a pixel whose
  // 3 x 3 window holds only 0 and 128 becomes 0; next to 255 it stays.
  Img t(10, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x) t(x, y) = x < 4 ? 0 : x < 7 ? 128 : 255;
  Img d = t;
  mat_shrink_unknown_mm(t.v.data(), 10, 4, t.step, d.ptr(), d.step, 3, 1, 129, 255);
  for (int y = 0; y < 4; ++y) {
    // Column 4 sees columns 3 to 5 with maximum 128, below 129, and becomes 0, as does column 5.
    // Column 6 sees the 255 of column 7 and stays. With hi = 255 the second pass is idle.
    const std::array<int, 10> want = {0, 0, 0, 0, 0, 0, 128, 255, 255, 255};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(int(d(x, y)), want[x]) << x << "," << y;
  }
  // Two iterations widen the window to 5 x 5: column 5 now sees the 255s,
  // and with hi = 127 column 6, whose window holds only 128 and 255, becomes
  // 255.
  d = t;
  mat_shrink_unknown_mm(t.v.data(), 10, 4, t.step, d.ptr(), d.step, 3, 2, 129, 127);
  for (int y = 0; y < 4; ++y) {
    // Column 4 sees columns 2 to 6, still at most 128, and becomes 0. Column 5 reaches both a 255
    // and a 0, so neither test passes. Column 6 sees columns 4 to 8 with minimum 128, above 127.
    const std::array<int, 10> want = {0, 0, 0, 0, 0, 128, 255, 255, 255, 255};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(int(d(x, y)), want[x]) << x << "," << y;
  }
}

TEST(ShrinkUnknownMM, FullRangeThresholdsNullsAndEmptySizesChangeNothing) {
  std::mt19937 rng(5);
  const Img src = random_trimap(9, 7, 1, rng);
  const Img before = random_trimap(9, 7, 1, rng);
  Img d = before;
  mat_shrink_unknown_mm(src.v.data(), 9, 7, src.step, d.ptr(), d.step, 5, 2, 0, 255);
  expect_same(d, before, "lo 0 hi 255");
  // With lo = 200 and hi = 50 both passes would be active, so an unchanged d has to come from the
  // null pointer or the empty size and not from the thresholds.
  mat_shrink_unknown_mm(nullptr, 9, 7, src.step, d.ptr(), d.step, 3, 1, 200, 50);
  mat_shrink_unknown_mm(src.v.data(), 9, 7, src.step, nullptr, d.step, 3, 1, 200, 50);
  mat_shrink_unknown_mm(src.v.data(), 0, 7, src.step, d.ptr(), d.step, 3, 1, 200, 50);
  mat_shrink_unknown_mm(src.v.data(), 9, -1, src.step, d.ptr(), d.step, 3, 1, 200, 50);
  expect_same(d, before, "null or empty");
}

// ---------------------------------------------------------------------------
// mat_brush_threshold
// ---------------------------------------------------------------------------

TEST(BrushThreshold, MatchesReferenceOnPatchesWithMargins) {
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> size(1, 12), off(0, 4), kk(1, 7), thr(0, 255), coin(0, 3);
  for (int trial = 0; trial < 300; ++trial) {
    const int w = size(rng), h = size(rng), k = kk(rng);
    // The offsets are the true widths of the frame around the patch, 0 to 4 pixels on each side.
    const int l = off(rng), t = off(rng), r = off(rng), b = off(rng);
    Img big = random_trimap(w + l + r, h + t + b, 2, rng);
    // The margins may say less than the enclosing image holds, or nothing.
    int margins[4] = {l - off(rng) / 2, t - off(rng) / 2, r, b - off(rng) / 3};
    // Without margins the function gets a null pointer, and the windows must stop at the patch
    // edge even though big holds more pixels there.
    const bool with_margins = coin(rng) != 0;
    const bool in_place = coin(rng) == 0;
    u8 lo = u8(thr(rng)), hi = u8(thr(rng));
    if (coin(rng) == 0) lo = 0;
    if (coin(rng) == 0) hi = 255;

    Img d1 = random_trimap(w, h, 1, rng), d2 = random_trimap(w, h, 4, rng);
    // All three buffers have an expected copy. In place, d1 is not passed to the function at all,
    // so want1 stays equal to its starting content.
    Img want_big = big, want1 = d1, want2 = d2;
    const int* mg = with_margins ? margins : nullptr;
    // In place the first destination is the patch of the enclosing image.
    Img& ref1 = in_place ? want_big : want1;
    const int x1 = in_place ? l : 0, y1 = in_place ? t : 0;
    // Skipping lo = 0 changes no result, since no byte is below 0; the same goes for hi = 255
    // further down.
    if (lo != 0) {
      // One filtered plane marks both destinations. It is finished before any mark is written, so
      // marks in the same pass do not influence each other, even in place.
      const std::vector<u8> mx = ref_extremum(want_big, l, t, w, h, k, mg, true);
      auto below = [lo](u8 v) { return v < lo; };
      ref_mark(ref1, x1, y1, mx, w, h, 0, below);
      ref_mark(want2, 0, 0, mx, w, h, 0, below);
    }
    if (hi != 255) {
      // Reads want_big again after the zeros were marked. In place those zeros lie inside the
      // patch and can pull the minimum down; otherwise want_big still equals the source.
      const std::vector<u8> mn = ref_extremum(want_big, l, t, w, h, k, mg, false);
      auto above = [hi](u8 v) { return v > hi; };
      ref_mark(ref1, x1, y1, mn, w, h, 255, above);
      ref_mark(want2, 0, 0, mn, w, h, 255, above);
    }

    u8* dst1 = in_place ? big.ptr(l, t) : d1.ptr();
    const int step1 = in_place ? big.step : d1.step;
    mat_brush_threshold(big.ptr(l, t), w, h, big.step, dst1, step1, d2.ptr(), d2.step, k,
                        with_margins ? margins : nullptr, lo, hi);
    const std::string what = "trial " + std::to_string(trial);
    // Comparing the whole enclosing image shows that its margins were only read and, with separate
    // destinations, that the patch was not written either.
    expect_same(big, want_big, what + " source");
    expect_same(d1, want1, what + " first");
    expect_same(d2, want2, what + " second");
  }
}

TEST(BrushThreshold, FullRangeThresholdsWriteNothing) {
  std::mt19937 rng(2);
  const Img src = random_trimap(8, 6, 0, rng);
  const Img before = random_trimap(8, 6, 3, rng);
  Img d1 = before, d2 = before;
  int margins[4] = {0, 0, 0, 0};
  mat_brush_threshold(src.v.data(), 8, 6, src.step, d1.ptr(), d1.step, d2.ptr(), d2.step, 3, margins, 0, 255);
  // The thresholds 90 and 10 would let both passes write, so here it is the zero width that must
  // stop the call.
  mat_brush_threshold(src.v.data(), 0, 6, src.step, d1.ptr(), d1.step, d2.ptr(), d2.step, 3, nullptr, 90, 10);
  expect_same(d1, before, "first");
  expect_same(d2, before, "second");
}

// ---------------------------------------------------------------------------
// mat_erase_unknown_fragment
// ---------------------------------------------------------------------------

// Direct reading of the rule: an unknown region with inner pixels becomes 0
// when every class beside its inner pixels is "below" (or unknown), 255 when
// every one is "above" (or unknown), otherwise it stays; one without inner
// pixels becomes 0.
void ref_erase_fragment(Img& img, u8 lo, u8 hi) {
  // The classes and labels are computed completely before img is changed. The last loop can
  // therefore rewrite img in place without disturbing the regions.
  const int w = img.w, h = img.h;
  std::vector<u8> cls(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const u8 v = img(x, y);
      // 128 is tested first, so it is unknown whatever the thresholds. When lo exceeds hi a value
      // may be both below lo and above hi, and below wins: 150 with lo = 200 and hi = 100 gets
      // class 1.
      cls[std::size_t(y) * w + x] = v == 128 ? 2 : v < lo ? 1 : v > hi ? 8 : 4;
    }
  int n = 0;
  // Regions are formed over classes, not grey values. As class 2 holds nothing but 128, an unknown
  // region is exactly a 4-connected patch of 128.
  const std::vector<int> lab = flood_labels(cls, w, h, &n);
  std::vector<bool> inner(n, false), below(n, false), between(n, false), above(n, false);
  // Inner pixels are those off the outermost rows and columns, so their four neighbours exist
  // without a bounds check. A plane with a side of 1 or 2 has none, and there every 128 becomes 0,
  // even beside 255.
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      const int i = y * w + x, l = lab[i];
      inner[l] = true;
      // Neighbours of class 2 set no flag. If a region with inner pixels meets nothing else, all
      // three flags stay false and it keeps its 128. The flags are also gathered for known
      // regions, but the loop below reads them only for unknown pixels.
      for (int j : {i - 1, i + 1, i - w, i + w}) {
        below[l] = below[l] || cls[j] == 1;
        between[l] = between[l] || cls[j] == 4;
        above[l] = above[l] || cls[j] == 8;
      }
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (img(x, y) != 128) continue;
      const int l = lab[std::size_t(y) * w + x];
      if (!inner[l])
        img(x, y) = 0;
      else if (below[l] && !between[l] && !above[l])
        img(x, y) = 0;
      else if (above[l] && !between[l] && !below[l])
        img(x, y) = 255;
    }
}

TEST(EraseUnknownFragment, MatchesReferenceOnRandomTrimaps) {
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> size(1, 20), thr(0, 255);
  for (int trial = 0; trial < 400; ++trial) {
    const int w = size(rng), h = size(rng);
    // The thresholds are drawn independently, so trials with lo above hi occur and the order of
    // the class tests matters.
    const u8 lo = u8(thr(rng)), hi = u8(thr(rng));
    Img img = random_trimap(w, h, 3, rng);
    Img want = img;
    ref_erase_fragment(want, lo, hi);
    mat_erase_unknown_fragment(img.ptr(), w, h, img.step, lo, hi);
    expect_same(img, want, "trial " + std::to_string(trial));
  }
}

// One plane before and after the call, both listed row by row without padding. The pixel at index
// i is column i % w of row i / w, so each list needs w * h entries.
struct FragmentCase {
  const char* name;
  int w, h;
  std::vector<int> in, out;
};

class EraseUnknownFragmentCases : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(EraseUnknownFragmentCases, SettlesAsExpected) {
  const FragmentCase& c = GetParam();
  // The two padding bytes per row start at 77, a value that the function never has reason to
  // write; the last loop looks for it in the first padding byte of each row.
  Img img(c.w, c.h, 2, 77);
  for (int i = 0; i < c.w * c.h; ++i) img(i % c.w, i / c.w) = u8(c.in[i]);
  mat_erase_unknown_fragment(img.ptr(), c.w, c.h, img.step, 50, 200);
  for (int i = 0; i < c.w * c.h; ++i) EXPECT_EQ(int(img(i % c.w, i / c.w)), c.out[i]) << c.name << " pixel " << i;
  for (int y = 0; y < c.h; ++y) EXPECT_EQ(int(img(c.w, y)), 77) << c.name << " padding";
}

// lo = 50, hi = 200.
INSTANTIATE_TEST_SUITE_P(
    Cases, EraseUnknownFragmentCases,
    ::testing::Values(
        FragmentCase{"BlobAmongLowValues", 5, 4,
                     {10, 10, 10, 10, 10, 10, 128, 128, 128, 10, 10, 128, 128, 10, 10, 10, 10, 10, 10, 10},
                     {10, 10, 10, 10, 10, 10, 0, 0, 0, 10, 10, 0, 0, 10, 10, 10, 10, 10, 10, 10}},
        FragmentCase{"BlobAmongHighValues", 4, 4,
                     {250, 250, 250, 250, 250, 128, 128, 250, 250, 128, 250, 250, 250, 250, 250, 250},
                     {250, 250, 250, 250, 250, 255, 255, 250, 250, 255, 250, 250, 250, 250, 250, 250}},
        FragmentCase{"BlobTouchingLowAndHigh", 5, 3,
                     {0, 0, 0, 255, 255, 0, 128, 128, 128, 255, 0, 0, 255, 255, 255},
                     {0, 0, 0, 255, 255, 0, 128, 128, 128, 255, 0, 0, 255, 255, 255}},
        FragmentCase{"BlobTouchingBetweenValues", 4, 3,
                     {0, 0, 0, 0, 0, 128, 128, 100, 0, 0, 0, 0},
                     {0, 0, 0, 0, 0, 128, 128, 100, 0, 0, 0, 0}},
        // Only the inner pixels' neighbours count: the strip on the first
        // row has no inner pixel and becomes 0 beside 255.
        FragmentCase{"StripOnFirstRow", 5, 3,
                     {128, 128, 128, 128, 128, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                     {0, 0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255}},
        FragmentCase{"TwoByTwoPlane", 2, 2, {128, 255, 128, 128}, {0, 255, 0, 0}},
        FragmentCase{"AllUnknownStays", 3, 3, {128, 128, 128, 128, 128, 128, 128, 128, 128},
                     {128, 128, 128, 128, 128, 128, 128, 128, 128}},
        // The border pixel (0, 1) sits beside a between value, but only the
        // inner pixel's neighbours (all below) decide.
        FragmentCase{"BorderNeighboursIgnored", 3, 3, {0, 0, 0, 128, 128, 0, 100, 0, 0},
                     {0, 0, 0, 0, 0, 0, 100, 0, 0}},
        FragmentCase{"SingleRow", 4, 1, {128, 0, 128, 255}, {0, 0, 0, 255}}),
    [](const ::testing::TestParamInfo<FragmentCase>& i) { return std::string(i.param.name); });

TEST(EraseUnknownFragment, UnknownIsTestedBeforeThresholds) {
  // lo = 200 and hi = 100 would class 128 as below; it stays unknown and the
  // blob settles by its neighbours (150: below lo, so 0).
  Img img(3, 3, 0, 150);
  // The centre is the only inner pixel of a 3 x 3 plane, and its four neighbours are all 150.
  img(1, 1) = 128;
  mat_erase_unknown_fragment(img.ptr(), 3, 3, img.step, 200, 100);
  EXPECT_EQ(int(img(1, 1)), 0);
  // No assertion follows; the null call passes by returning.
  mat_erase_unknown_fragment(nullptr, 3, 3, 3, 50, 200);
}

// ---------------------------------------------------------------------------
// mat_rectify_uialpha
// ---------------------------------------------------------------------------

TEST(RectifyUiAlpha, MatchesReferenceOnRandomPlanes) {
  std::mt19937 rng(7);
  // The range includes negative thresholds, which can never exceed an absolute difference and so
  // must change nothing.
  std::uniform_int_distribution<int> size(1, 15), tt(-3, 40);
  for (int trial = 0; trial < 100; ++trial) {
    const int w = size(rng), h = size(rng), t = tt(rng);
    const Img tri = random_trimap(w, h, 1, rng), ui = random_trimap(w, h, 2, rng);
    Img a = random_trimap(w, h, 3, rng);
    // Bring some alpha values close to the user's.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; x += 2) a(x, y) = u8(std::clamp(int(ui(x, y)) + int(rng() % 21) - 10, 0, 255));
    Img want = a;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The values are widened to int so that their difference can be negative. The comparison
        // with t is strict, and a 128 on either side exempts the pixel even when the two alphas
        // are close.
        const int u = ui(x, y), v = a(x, y);
        if (tri(x, y) == 128 && u != 128 && v != 128 && std::abs(u - v) < t) want(x, y) = 128;
      }
    mat_rectify_uialpha(tri.v.data(), w, h, tri.step, ui.v.data(), ui.step, a.ptr(), a.step, t);
    expect_same(a, want, "trial " + std::to_string(trial));
  }
}

TEST(RectifyUiAlpha, WorkedExample) {
  // Pixels: {trimap, user alpha, alpha} -> alpha after, with t = 5.
  const int cases[][4] = {{128, 200, 196, 128}, {128, 200, 195, 195}, {128, 200, 204, 128}, {128, 200, 205, 205},
                          {255, 200, 200, 200}, {128, 128, 128, 128}, {128, 128, 127, 127}, {128, 129, 128, 128},
                          {0, 10, 10, 10},      {128, 0, 0, 128}};
  const int n = int(sizeof cases / sizeof cases[0]);
  Img tri(n, 1), ui(n, 1), a(n, 1);
  for (int i = 0; i < n; ++i) tri(i, 0) = u8(cases[i][0]), ui(i, 0) = u8(cases[i][1]), a(i, 0) = u8(cases[i][2]);
  // Taken before the first call, since that call rewrites a.
  Img a0 = a;
  mat_rectify_uialpha(tri.v.data(), n, 1, tri.step, ui.v.data(), ui.step, a.ptr(), a.step, 5);
  for (int i = 0; i < n; ++i) EXPECT_EQ(int(a(i, 0)), cases[i][3]) << "case " << i;
  // A threshold of 0 or less changes nothing.
  mat_rectify_uialpha(tri.v.data(), n, 1, tri.step, ui.v.data(), ui.step, a0.ptr(), a0.step, 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(int(a0(i, 0)), cases[i][2]) << "case " << i;
}

// Every threshold of 0 or less leaves the alpha alone, down to the lowest
// int, whose negation does not exist.
TEST(RectifyUiAlpha, NonPositiveThresholdsChangeNothing) {
  std::mt19937 rng(19);
  // The trimap is 128 everywhere, so it excludes no pixel and only the threshold can hold the
  // function back.
  const Img tri(6, 5, 1, 128), ui = random_trimap(6, 5, 2, rng);
  // Differences of two bytes lie between -255 and 255, so the list goes just past that range and
  // then to the end of int. INT_MIN + 1 is the lowest value that can still be negated.
  for (int t : {0, -1, -255, -256, INT_MIN + 1, INT_MIN}) {
    Img a = ui;  // the user alpha agrees everywhere
    const Img before = a;
    mat_rectify_uialpha(tri.v.data(), 6, 5, tri.step, ui.v.data(), ui.step, a.ptr(), a.step, t);
    expect_same(a, before, "t " + std::to_string(t));
  }
}

// ---------------------------------------------------------------------------
// mat_remove_isolated
// ---------------------------------------------------------------------------

void ref_remove_isolated(const Img& alpha, const Img& ref, Img& dst, int t) {
  // Splits the plane into regions on either side of t, counts the reference pixels that vouch for
  // each, and copies or zeroes whole regions. Low regions are treated like high ones and can be
  // kept too.
  const int w = alpha.w, h = alpha.h;
  std::vector<u8> level(std::size_t(w) * h);
  // Alpha is compared as int, because t may lie outside the byte range. With t = 0 or less every
  // pixel has level 1 and the plane is one region; from t = 256 on every pixel has level 0.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) level[std::size_t(y) * w + x] = int(alpha(x, y)) >= t;
  int n = 0;
  const std::vector<int> lab = flood_labels(level, w, h, &n);
  // One counter per region. A reference pixel counts for the region at its own position if it is
  // not 128 and strictly above t; one such pixel is enough to keep the region.
  std::vector<int> hits(n, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (ref(x, y) != 128 && int(ref(x, y)) > t) ++hits[lab[std::size_t(y) * w + x]];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) dst(x, y) = hits[lab[std::size_t(y) * w + x]] > 0 ? alpha(x, y) : 0;
}

TEST(RemoveIsolated, MatchesReferenceOnRandomMattes) {
  std::mt19937 rng(13);
  // Reaches below 0 and above 255 to include the thresholds at which the plane no longer splits.
  std::uniform_int_distribution<int> size(1, 18), tt(-5, 300), coin(0, 2);
  for (int trial = 0; trial < 300; ++trial) {
    const int w = size(rng), h = size(rng), t = tt(rng);
    const Img alpha = random_trimap(w, h, 2, rng);
    Img ref = random_trimap(w, h, 1, rng);
    // A sparse reference, so that many regions go without a vouching pixel.
    for (auto& v : ref.v)
      if (coin(rng) != 0) v = u8(rng() % 2 ? 0 : 128);
    const bool in_place = coin(rng) == 0;
    // In place, dst is a copy of alpha, so the reference can go on reading the untouched alpha
    // while want is written.
    Img dst = in_place ? alpha : random_trimap(w, h, 3, rng);
    Img want = dst;
    ref_remove_isolated(alpha, ref, want, t);
    if (in_place)
      mat_remove_isolated(dst.ptr(), w, h, dst.step, ref.v.data(), ref.step, dst.ptr(), dst.step, t);
    else
      mat_remove_isolated(alpha.v.data(), w, h, alpha.step, ref.v.data(), ref.step, dst.ptr(), dst.step, t);
    expect_same(dst, want, "trial " + std::to_string(trial) + " t " + std::to_string(t));
  }
}

// A threshold with its three packed planes. The size is fixed at 4 x 3, so each list must have 12
// entries.
struct IsolatedCase {
  const char* name;
  int t;
  std::vector<int> alpha, ref, out;  // 4 x 3 planes
};

class RemoveIsolatedCases : public ::testing::TestWithParam<IsolatedCase> {};

TEST_P(RemoveIsolatedCases, KeepsVouchedRegions) {
  const IsolatedCase& c = GetParam();
  // The destination starts at 9, which is not among the expected results, so a pixel left
  // unwritten fails. It also has one padding byte per row that must keep the 9.
  Img a(4, 3), r(4, 3), d(4, 3, 1, 9);
  for (int i = 0; i < 12; ++i) a(i % 4, i / 4) = u8(c.alpha[i]), r(i % 4, i / 4) = u8(c.ref[i]);
  mat_remove_isolated(a.v.data(), 4, 3, a.step, r.v.data(), r.step, d.ptr(), d.step, c.t);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(int(d(i % 4, i / 4)), c.out[i]) << c.name << " pixel " << i;
  for (int y = 0; y < 3; ++y) EXPECT_EQ(int(d(4, y)), 9) << c.name << " padding";
}

// The alpha has a left region of 200s, a right region of 90s and a lone 220
// at the bottom right, split from the 200s by the 90s.
const std::vector<int> kIsoAlpha = {200, 200, 90, 90, 200, 200, 90, 90, 90, 90, 90, 220};

// At t = 100 the plane has three regions: the 200s, the 90s and the 220, whose left and upper
// neighbours are both 90. A reference of 255 at pixel 0 therefore keeps the 200s but not the 220.
// At t = 0 all pixels form one region, and the single reference value 1, being above 0, keeps
// everything.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveIsolatedCases,
    ::testing::Values(
        IsolatedCase{"UnvouchedHighRegionDropped", 100, kIsoAlpha,
                     {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                     {200, 200, 0, 0, 200, 200, 0, 0, 0, 0, 0, 0}},
        IsolatedCase{"LowRegionWithReferenceKept", 100, kIsoAlpha,
                     {0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0},
                     {0, 0, 90, 90, 0, 0, 90, 90, 90, 90, 90, 0}},
        IsolatedCase{"UnknownReferenceNeverQualifies", 100, kIsoAlpha,
                     {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128},
                     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        IsolatedCase{"ReferenceMustExceedThreshold", 100, kIsoAlpha,
                     {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 101},
                     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 220}},
        IsolatedCase{"ThresholdZeroIsOneRegion", 0, kIsoAlpha,
                     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                     {200, 200, 90, 90, 200, 200, 90, 90, 90, 90, 90, 220}},
        IsolatedCase{"ThresholdFrom256GivesZero", 256, kIsoAlpha,
                     {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
                     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        IsolatedCase{"NegativeThresholdAnyKnownReference", -1, kIsoAlpha,
                     {128, 128, 128, 128, 128, 0, 128, 128, 128, 128, 128, 128},
                     {200, 200, 90, 90, 200, 200, 90, 90, 90, 90, 90, 220}}),
    [](const ::testing::TestParamInfo<IsolatedCase>& i) { return std::string(i.param.name); });

TEST(RemoveIsolated, NullAlphaOrEmptySizeWritesNothing) {
  // The reference is 255 throughout and would vouch for any region at t = 100, so a call that did
  // run would put 200 into d.
  Img r(4, 3, 0, 255), d(4, 3, 0, 9);
  Img a(4, 3, 0, 200);
  mat_remove_isolated(nullptr, 4, 3, 4, r.v.data(), r.step, d.ptr(), d.step, 100);
  mat_remove_isolated(a.v.data(), 0, 3, 4, r.v.data(), r.step, d.ptr(), d.step, 100);
  mat_remove_isolated(a.v.data(), 4, -2, 4, r.v.data(), r.step, d.ptr(), d.step, 100);
  for (u8 v : d.v) EXPECT_EQ(int(v), 9);
}

}  // namespace
