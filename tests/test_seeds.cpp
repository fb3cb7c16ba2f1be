// Tests of the seed trimap from a mask: a brute-force window range written
// here on random masks, and the uniform, edge, threshold and window-size
// cases that show the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "softedge/trimap.h"

namespace {

// A strided byte plane; the padding bytes carry a marker so that writes
// outside the rows show.
struct Plane {
  // step must stay declared before px: members are initialized in declaration order, and the size
  // of px is computed from step.
  int w, h, step;
  // Holds one byte more than step * h, so a marker follows the last row even when pad is 0.
  std::vector<unsigned char> px;
  Plane(int w_, int h_, int pad = 0, unsigned char fill = 0)
      : w(w_), h(h_), step(w_ + pad), px(std::size_t(step) * h_ + 1, 0xA5) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) at(x, y) = fill;
  }
  // No bounds check: x from w to step - 1 reaches the padding. The cast makes the offset
  // arithmetic std::size_t rather than int.
  unsigned char& at(int x, int y) { return px[std::size_t(y) * step + x]; }
  unsigned char at(int x, int y) const { return px[std::size_t(y) * step + x]; }
};

// Plain rule: range of the K x K window (clipped) above 127 -> 128, else the
// mask value with 128 moved to 127.
Plane ref_seeds(const Plane& src, int k, int pad) {
  // k | 1 raises an even size to the next odd one, and halving gives the reach on each side: 4 and
  // 5 both give 2, 0 and 1 give 0.
  const int r = (k | 1) / 2;
  // Takes the destination's padding, so that the whole buffer, markers included, can be compared
  // with the result.
  Plane out(src.w, src.h, pad);
  for (int y = 0; y < src.h; ++y)
    for (int x = 0; x < src.w; ++x) {
      // The bounds start reversed; the window contains at least (x, y) itself, so both are set
      // before they are used.
      int lo = 255, hi = 0;
      for (int yy = std::max(0, y - r); yy <= std::min(src.h - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(src.w - 1, x + r); ++xx) {
          lo = std::min<int>(lo, src.at(xx, yy));
          hi = std::max<int>(hi, src.at(xx, yy));
        }
      const unsigned char v = src.at(x, y);
      // 128 is reserved for the unknown mark. Moving a plain 128 to 127 means that 128 in the
      // output can only come from a wide range.
      out.at(x, y) = hi - lo > 127 ? 128 : (v == 128 ? 127 : v);
    }
  return out;
}

void fill_random(Plane& p, std::mt19937& rng) {
  // Values around the threshold make ranges of exactly 127 and 128 common.
  static const unsigned char pal[] = {0, 1, 127, 128, 129, 255};
  // Both ends are inclusive, so pick must stay at 0..5 to match the six entries of pal.
  std::uniform_int_distribution<int> any(0, 255), pick(0, 5), coin(0, 1);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) p.at(x, y) = coin(rng) ? pal[pick(rng)] : static_cast<unsigned char>(any(rng));
}

// Must return void because ASSERT_EQ leaves the function with a plain return; that ends this
// helper, not the calling test.
void expect_same(const Plane& got, const Plane& want) {
  ASSERT_EQ(got.px.size(), want.px.size());
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x) ASSERT_EQ(got.at(x, y), want.at(x, y)) << "at (" << x << ", " << y << ")";
  // Reached only when the pixels inside the rows agree, so a difference here lies in the padding
  // or the extra last byte.
  EXPECT_EQ(got.px, want.px) << "bytes outside the rows changed";
}

struct RandomCase {
  // The two paddings often differ, so mixing up the source and destination steps would show.
  int w, h, k, srcPad, dstPad;
};

class SeedsRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(SeedsRandom, MatchesBruteForceWindowRange) {
  const RandomCase c = GetParam();
  // The seed depends only on the case, so a failure can be repeated; the three rounds share one
  // generator and get different masks.
  std::mt19937 rng(1234u + c.w * 31u + c.h * 7u + c.k);
  for (int rep = 0; rep < 3; ++rep) {
    Plane src(c.w, c.h, c.srcPad);
    fill_random(src, rng);
    Plane dst(c.w, c.h, c.dstPad);
    MakeSeeds(src.px.data(), c.w, c.h, src.step, dst.px.data(), dst.step, c.k);
    expect_same(dst, ref_seeds(src, c.k, c.dstPad));
  }
}

// Includes planes one pixel wide or high, even sizes and sizes 0 and 1. In 8 x 6 with k = 15 the
// reach is 7, so each window covers the whole plane, as with k = 31 on 5 x 4.
INSTANTIATE_TEST_SUITE_P(Sizes, SeedsRandom,
                         ::testing::Values(RandomCase{1, 1, 3, 0, 0}, RandomCase{1, 9, 5, 2, 1},
                                           RandomCase{9, 1, 4, 0, 3}, RandomCase{13, 9, 0, 1, 0},
                                           RandomCase{13, 9, 1, 0, 0}, RandomCase{13, 9, 2, 3, 2},
                                           RandomCase{13, 9, 3, 0, 0}, RandomCase{17, 11, 6, 0, 5},
                                           RandomCase{17, 11, 9, 4, 0}, RandomCase{8, 6, 15, 0, 0},
                                           RandomCase{5, 4, 31, 1, 1}, RandomCase{97, 61, 7, 3, 1}));

TEST(Seeds, UniformMaskIsCopiedWith128MovedTo127) {
  // The range is 0 everywhere, so nothing is marked and only the input 128 changes.
  for (int v : {0, 1, 127, 128, 129, 255}) {
    Plane src(10, 7, 2, static_cast<unsigned char>(v));
    Plane dst(10, 7, 1);
    MakeSeeds(src.px.data(), 10, 7, src.step, dst.px.data(), dst.step, 5);
    Plane want(10, 7, 1, static_cast<unsigned char>(v == 128 ? 127 : v));
    expect_same(dst, want);
  }
}

TEST(Seeds, VerticalEdgeMarksTwoColumnsOnEachSide) {
  // Columns [0, 6) are 0, [6, 14) are 255. Window 5 (k = 5 or k = 4) reaches
  // two columns, so columns 4..7 become unknown.
  for (int k : {4, 5}) {
    Plane src(14, 6);
    for (int y = 0; y < 6; ++y)
      for (int x = 6; x < 14; ++x) src.at(x, y) = 255;
    Plane dst(14, 6);
    MakeSeeds(src.px.data(), 14, 6, src.step, dst.px.data(), dst.step, k);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 14; ++x) {
        // Column 4 sees columns 2..6 and meets the first 255, while column 3 sees 1..5, all 0. On
        // the other side column 7 still sees column 5, but column 8 starts at 6.
        const int want = (x >= 4 && x <= 7) ? 128 : (x < 6 ? 0 : 255);
        EXPECT_EQ(dst.at(x, y), want) << "k " << k << " at (" << x << ", " << y << ")";
      }
  }
}

TEST(Seeds, RangeMustExceed127) {
  // A step of exactly 127 never marks; a step of 128 marks both sides of the
  // edge (the 128 side elsewhere becomes 127).
  struct Case {
    int lo, hi;
    bool marks;
  };
  // {1, 128} and {128, 255} have a range of 127, so they are not marked, yet their 128 side still
  // turns into 127.
  for (const Case& c : {Case{0, 127, false}, Case{1, 128, false}, Case{0, 128, true}, Case{127, 255, true},
                        Case{128, 255, false}}) {
    Plane src(8, 3, 0, static_cast<unsigned char>(c.lo));
    for (int y = 0; y < 3; ++y)
      for (int x = 4; x < 8; ++x) src.at(x, y) = static_cast<unsigned char>(c.hi);
    Plane dst(8, 3);
    MakeSeeds(src.px.data(), 8, 3, src.step, dst.px.data(), dst.step, 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 8; ++x) {
        const int v = src.at(x, y);
        // With k = 3 the reach is one column, so only columns 3 and 4 see both values.
        const bool nearEdge = x == 3 || x == 4;
        const int want = c.marks && nearEdge ? 128 : (v == 128 ? 127 : v);
        EXPECT_EQ(dst.at(x, y), want) << c.lo << "/" << c.hi << " at (" << x << ", " << y << ")";
      }
  }
}

TEST(Seeds, WindowOfOneOnlyMoves128) {
  std::mt19937 rng(7);
  // k = 0 is a valid size that acts like 1: the window is the pixel itself and its range is 0.
  for (int k : {0, 1}) {
    Plane src(12, 8);
    fill_random(src, rng);
    Plane dst(12, 8);
    MakeSeeds(src.px.data(), 12, 8, src.step, dst.px.data(), dst.step, k);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 12; ++x) {
        const int v = src.at(x, y);
        EXPECT_EQ(dst.at(x, y), v == 128 ? 127 : v);
      }
  }
}

TEST(Seeds, NullDestinationOrEmptyPlaneWritesNothing) {
  Plane src(6, 5, 0, 255);
  // A single 0 among 255s gives a range of 255 near the corner, so a call that did run would have
  // marks to write.
  src.at(0, 0) = 0;
  const std::vector<unsigned char> before = src.px;
  MakeSeeds(src.px.data(), 6, 5, src.step, nullptr, 6, 5);
  EXPECT_EQ(src.px, before);

  // The fill 9 is none of 0, 128 and 255, the values this mask could produce, so any pixel written
  // would show.
  Plane dst(6, 5, 0, 9);
  const std::vector<unsigned char> untouched = dst.px;
  MakeSeeds(src.px.data(), 0, 5, src.step, dst.px.data(), dst.step, 5);
  MakeSeeds(src.px.data(), 6, 0, src.step, dst.px.data(), dst.step, 5);
  MakeSeeds(src.px.data(), -3, 5, src.step, dst.px.data(), dst.step, 5);
  EXPECT_EQ(dst.px, untouched);
}

}  // namespace
