// Tests of the colour-correction brush helpers: the hand-worked pixels, and
// whole strided buffers (padding included) against plain per-pixel
// references written here with floor division in place of shifts.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "softedge/colour_tools.h"

namespace {

// A strided interleaved buffer of `ch` bytes per pixel; the padding at the
// end of every row holds random bytes that no function may touch.
struct Buf {
  // The distance in bytes from one row to the next is step, w * ch plus any padding, so a 3-pixel
  // BGR row with pad 2 has step 11.
  int w = 0, h = 0, ch = 1, step = 0;
  std::vector<unsigned char> px;
  Buf(int w_, int h_, int ch_, int pad, std::mt19937& rng) : w(w_), h(h_), ch(ch_), step(w_ * ch_ + pad) {
    // The extra byte after the last row is part of px, so comparing whole px vectors also catches
    // a write one byte past the image.
    px.resize(std::size_t(step) * h + 1);
    for (auto& v : px) v = static_cast<unsigned char>(rng());
  }
  // Takes the pixel bytes row by row with no padding. Bytes left out of the list, and the extra
  // byte at the end, become 0 through the resize.
  Buf(int w_, int h_, int ch_, std::initializer_list<int> values) : w(w_), h(h_), ch(ch_), step(w_ * ch_) {
    for (int v : values) px.push_back(static_cast<unsigned char>(v));
    px.resize(std::size_t(step) * h + 1);
  }
  // There is no bounds check: x and y must lie inside the image, or the result points into padding
  // or outside the vector.
  unsigned char* p(int x, int y) { return px.data() + std::size_t(y) * step + std::size_t(x) * ch; }
  unsigned char* data() { return px.data(); }
};

// Dividing by 256.0 is exact for an int, so this equals an arithmetic right shift by 8. For
// negative n it differs from integer division: -30593 / 256 is about -119.5, giving -120 here
// where truncation would give -119.
int floor_div256(int n) { return static_cast<int>(std::floor(n / 256.0)); }

// Target value of one channel for alpha a: t = (255 - a) / 255 in float,
// then (fused) d * t + I, plus one half, truncated.
int ref_target(int I, int R, bool pull, int a) {
  // t runs from 1 at alpha 0 down to 0 at alpha 255, so opaque pixels keep the image colour as
  // their target.
  const float t = static_cast<float>(255 - a) / 255.0f;
  const float d = static_cast<float>(pull ? R - I : I - R);
  return static_cast<int>(std::trunc(std::fma(d, t, static_cast<float>(I)) + 0.5f));
}

// Moves out, the corrected pixel so far, towards the target with weight w / 256. out is both input
// and output, so it must hold the old pixel on entry. Its fourth byte, the coverage, is left to
// the caller.
void ref_correct(const unsigned char* I, const unsigned char* R, bool pull, int a, int w, unsigned char* out) {
  for (int c = 0; c < 3; ++c) {
    const int v = ref_target(I[c], R[c], pull, a);
    // With w = 255 a difference d moves by d + floor((127 - d) / 256): exact for d from -128 to
    // 127, one level short beyond that. So 0 to 200 ends at 199 and 250 to 0 ends at 1. The clamp
    // must come before the cast, or a push below 0 or above 255 would wrap.
    out[c] = static_cast<unsigned char>(std::clamp(out[c] + floor_div256((v - out[c]) * w + 127), 0, 255));
  }
}

// ---------------------------------------------------------------------------
// mat_merge_f_color
// ---------------------------------------------------------------------------

TEST(MergeFColor, WorkedPixels) {
  struct Case {
    int I, k, coverage, expected;
  };
  // At full coverage 0 to 255 gives (65025 + 127) >> 8 = 254, and 255 to 0 moves by (-65025 + 127)
  // >> 8 = -254 and ends at 1.
  const Case cases[] = {
      {77, 200, 0, 77},   // coverage 0: the image colour
      {0, 255, 255, 254}, // the blend divides by 256
      {255, 0, 255, 1},
      {100, 100, 255, 100},
      {10, 250, 128, 130},  // 10 + ((240 * 128 + 127) >> 8) = 10 + 120
      {250, 10, 128, 130},  // 250 + ((-240 * 128 + 127) >> 8) = 250 - 120
  };
  for (const auto& c : cases) {
    Buf img(1, 1, 3, {c.I, c.I, c.I});
    Buf map(1, 1, 4, {c.k, c.k, c.k, c.coverage});
    // The result is written over the map's own colour bytes; the image is only the background of
    // the blend.
    mat_merge_f_color(img.data(), 1, 1, img.step, map.data(), map.step);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(map.px[ch], c.expected) << c.I << " " << c.k << " " << c.coverage;
    EXPECT_EQ(map.px[3], c.coverage);
  }
}

// The fixed seed makes every run use the same buffers. The width cycles through 9 values and the
// height through 5, so the 40 rounds have 40 different sizes.
TEST(MergeFColor, MatchesReference) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 40; ++iter) {
    const int w = 1 + iter % 9, h = 1 + iter % 5;
    Buf img(w, h, 3, iter % 3, rng), map(w, h, 4, iter % 5, rng);
    // The copy must be taken before the call, since map is changed in place. It carries the same
    // random padding, so the final comparison covers that too.
    Buf want = map;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char* k = want.p(x, y);
        const unsigned char* I = img.p(x, y);
        for (int c = 0; c < 3; ++c) k[c] = static_cast<unsigned char>(I[c] + floor_div256((k[c] - I[c]) * k[3] + 127));
      }
    mat_merge_f_color(img.data(), w, h, img.step, map.data(), map.step);
    ASSERT_EQ(map.px, want.px) << w << " x " << h;
  }
}

// ---------------------------------------------------------------------------
// mat_update_reference_color
// ---------------------------------------------------------------------------

TEST(UpdateReferenceColor, WorkedPixels) {
  struct Case {
    int mask, control, direction;  // direction: the brush colour's fourth byte
    bool painted;
    int control_after;
  };
  const Case cases[] = {
      {7, 6, 200, true, 7},    // 7 > 6: painted, pull
      {7, 6, 128, true, 6},    // 128 is push
      {7, 7, 129, true, 7},    // only the strength bits are compared
      {6, 7, 200, false, 7},   // 6 > 6 is false
      {0, 0, 255, false, 0},
      {1, 0, 255, true, 1},    // strength 0 with the pull bit
      {1, 0, 0, true, 0},      // painted, yet the control byte stays 0
      {255, 100, 0, true, 254},
      {200, 201, 255, false, 201},  // 200 over strength 200: not painted
  };
  for (const auto& c : cases) {
    Buf ref(1, 1, 4, {1, 2, 3, c.control});
    const unsigned char brush[4] = {40, 50, 60, static_cast<unsigned char>(c.direction)};
    const unsigned char mask[1] = {static_cast<unsigned char>(c.mask)};
    // The brush's fourth byte sets the direction, while the mask byte gives the strength in its
    // upper seven bits. A painted control byte is the mask with its low bit replaced by the
    // direction: mask 255 with direction 0 gives 254.
    mat_update_reference_color(ref.data(), 1, 1, ref.step, brush, mask, 1);
    SCOPED_TRACE(testing::Message() << "mask " << c.mask << " control " << c.control << " dir " << c.direction);
    const std::vector<unsigned char> colour(ref.px.begin(), ref.px.begin() + 3);
    const std::vector<unsigned char> painted = {40, 50, 60}, kept = {1, 2, 3};
    EXPECT_EQ(colour, c.painted ? painted : kept);
    EXPECT_EQ(ref.px[3], c.control_after);
  }
}

TEST(UpdateReferenceColor, MatchesReference) {
  std::mt19937 rng(12);
  for (int iter = 0; iter < 40; ++iter) {
    const int w = 1 + iter % 7, h = 1 + iter % 6;
    Buf ref(w, h, 4, iter % 3, rng), mask(w, h, 1, iter % 4, rng);
    const unsigned char brush[4] = {static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng()),
                                    static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng())};
    Buf want = ref;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        unsigned char* r = want.p(x, y);
        const int m = *mask.p(x, y);
        // The control byte loses its low bit before the comparison but the mask does not. An odd
        // mask therefore repaints a pixel of its own strength: 101 against control 101 compares as
        // 101 > 100.
        if (m > r[3] / 2 * 2) {
          std::copy(brush, brush + 3, r);
          r[3] = static_cast<unsigned char>(m / 2 * 2 + (brush[3] > 128));
        }
      }
    mat_update_reference_color(ref.data(), w, h, ref.step, brush, mask.data(), mask.step);
    ASSERT_EQ(ref.px, want.px) << iter;
  }
}

TEST(UpdateReferenceColor, StrongerStrokeOverwritesWeaker) {
  Buf ref(3, 1, 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const unsigned char red_pull[4] = {0, 0, 255, 255}, blue_push[4] = {255, 0, 0, 0};
  const unsigned char weak[3] = {100, 100, 100}, strong[3] = {50, 150, 101};
  // Starting from control 0, mask 100 paints all three pixels and stores 101, strength 100 plus
  // the pull bit.
  mat_update_reference_color(ref.data(), 3, 1, ref.step, red_pull, weak, 3);
  mat_update_reference_color(ref.data(), 3, 1, ref.step, blue_push, strong, 3);
  // Pixel 0: 50 is not above strength 100, red stays; pixel 1: 150 wins with
  // blue push; pixel 2: the whole mask 101 is above strength 100, so blue
  // takes it over at strength 100.
  const std::vector<unsigned char> want = {0, 0, 255, 101, 255, 0, 0, 150, 255, 0, 0, 100};
  // The range stops at 12 to leave out the extra byte that Buf keeps after the last row.
  EXPECT_EQ(std::vector<unsigned char>(ref.px.begin(), ref.px.begin() + 12), want);
}

TEST(ColorCorrection, NonPositiveSizesDoNothing) {
  std::mt19937 rng(13);
  const unsigned char brush[4] = {9, 9, 9, 255};
  // Each pair makes one dimension zero or negative and keeps the other at 3, so each check has to
  // work on its own.
  for (auto wh : {std::array<int, 2>{0, 3}, {3, 0}, {-2, 3}, {3, -1}}) {
    // The buffers are real 3 x 3 images whatever w and h say, so a stray write lands in valid
    // memory and shows up in the comparison.
    Buf img(3, 3, 3, 0, rng), ref(3, 3, 4, 0, rng), map(3, 3, 4, 0, rng), a(3, 3, 1, 0, rng);
    Buf b(3, 3, 1, 0, rng), dn(3, 3, 1, 0, rng);
    const Buf ref0 = ref, map0 = map, dn0 = dn;
    const int w = wh[0], h = wh[1];
    mat_merge_f_color(img.data(), w, h, img.step, map.data(), map.step);
    mat_update_reference_color(ref.data(), w, h, ref.step, brush, a.data(), a.step);
    // Both overloads get minimum alpha 0, so the alpha limit cannot be the reason that nothing is
    // written.
    mat_improve_foreground(img.data(), w, h, img.step, ref.data(), ref.step, a.data(), a.step, map.data(), map.step,
                           0);
    mat_improve_foreground(img.data(), w, h, img.step, a.data(), a.step, b.data(), b.step, dn.data(), dn.step,
                           map.data(), map.step, brush, nullptr, 0);
    EXPECT_EQ(ref.px, ref0.px);
    EXPECT_EQ(map.px, map0.px);
    EXPECT_EQ(dn.px, dn0.px);
  }
}

// ---------------------------------------------------------------------------
// mat_improve_foreground, reference form
// ---------------------------------------------------------------------------

// One pixel: image colour I (grey), reference colour R with control byte,
// alpha, corrected byte before; the expected corrected byte and coverage.
struct OnePixel {
  const char* name;
  int I, R, control, alpha, minAlpha, out, coverage;
  int expected_out, expected_coverage;
};

// Where a pixel is corrected, coverage becomes the larger of its old value and the control byte.
// In the weak push the target is -179, so 10 moves by (-189 * 2 + 127) >> 8 = -1 and ends at 9. In
// the last row 100 moves by (-50 * 11 + 127) >> 8 = -2.
const OnePixel kReferenceCases[] = {
    {"alpha 255 untouched", 10, 200, 255, 255, 0, 10, 3, 10, 3},
    {"alpha below minimum", 10, 200, 255, 19, 20, 10, 3, 10, 3},
    {"alpha at minimum", 10, 200, 255, 20, 20, 10, 3, 184, 255},  // v = 185
    {"nothing painted", 10, 200, 0, 0, 0, 10, 3, 10, 3},
    {"push, clamped to 0", 10, 200, 254, 0, 0, 10, 0, 0, 254},
    {"push, weak", 10, 200, 2, 0, 0, 10, 0, 9, 2},
    {"pull, full strength", 0, 200, 255, 0, 0, 0, 0, 199, 255},
    {"pull to black", 250, 0, 255, 0, 0, 250, 0, 1, 255},  // 250 + ((-250 * 255 + 127) >> 8)
    {"push, clamped to 255", 250, 100, 254, 0, 0, 250, 0, 255, 254},  // v = 400
    {"coverage stays higher", 100, 0, 11, 128, 0, 100, 200, 98, 200},  // v = 50
};

TEST(ImproveForegroundReference, WorkedPixels) {
  for (const auto& c : kReferenceCases) {
    SCOPED_TRACE(c.name);
    Buf img(1, 1, 3, {c.I, c.I, c.I});
    Buf ref(1, 1, 4, {c.R, c.R, c.R, c.control});
    Buf a(1, 1, 1, {c.alpha});
    Buf map(1, 1, 4, {c.out, c.out, c.out, c.coverage});
    mat_improve_foreground(img.data(), 1, 1, img.step, ref.data(), ref.step, a.data(), a.step, map.data(), map.step,
                           static_cast<unsigned char>(c.minAlpha));
    unsigned char want[4] = {static_cast<unsigned char>(c.expected_out), static_cast<unsigned char>(c.expected_out),
                             static_cast<unsigned char>(c.expected_out),
                             static_cast<unsigned char>(c.expected_coverage)};
    // The grey cases must agree with the reference model too.
    if (c.alpha >= c.minAlpha && c.alpha != 255 && c.control != 0) {
      unsigned char model[3] = {static_cast<unsigned char>(c.out), static_cast<unsigned char>(c.out),
                                static_cast<unsigned char>(c.out)};
      // The low bit of the control byte selects the direction, yet the whole byte, that bit
      // included, is the weight.
      ref_correct(img.data(), ref.data(), c.control & 1, c.alpha, c.control, model);
      EXPECT_EQ(model[0], c.expected_out);
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(map.px[k], want[k]) << "byte " << k;
  }
}

// Checks the reference model itself, not the library, because the comparison tests below rest on
// it.
TEST(ImproveForegroundReference, TargetOfPushAtAlphaZero) {
  // I = 10, R = 200: push goes to the mirror image 10 - 190 = -180, so
  // v = (int)(-180 + 0.5) = -179 and a corrected byte of 10 moves by
  // ((-189 * w + 127) >> 8).
  EXPECT_EQ(ref_target(10, 200, false, 0), -179);
  EXPECT_EQ(ref_target(10, 200, true, 0), 200);
  EXPECT_EQ(ref_target(10, 200, true, 255), 10);
}

TEST(ImproveForegroundReference, MatchesReference) {
  std::mt19937 rng(14);
  for (int iter = 0; iter < 60; ++iter) {
    const int w = 1 + iter % 8, h = 1 + iter % 5;
    Buf img(w, h, 3, iter % 3, rng), ref(w, h, 4, iter % 2, rng), a(w, h, 1, iter % 4, rng);
    Buf map(w, h, 4, iter % 3, rng);
    // Some unpainted pixels and some alpha 255.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // A random byte is 0 or 255 just once in 256 draws, so both skip cases are planted to make
        // sure they occur often.
        if (rng() % 5 == 0) ref.p(x, y)[3] = 0;
        if (rng() % 6 == 0) *a.p(x, y) = 255;
      }
    const unsigned char minAlpha = static_cast<unsigned char>(iter % 4 == 0 ? 0 : rng());
    Buf want = map;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int alpha = *a.p(x, y), r = ref.p(x, y)[3];
        // A skipped pixel keeps its colour and its coverage. Alpha equal to the minimum is still
        // corrected.
        if (alpha < minAlpha || alpha == 255 || r == 0) continue;
        unsigned char* o = want.p(x, y);
        ref_correct(img.p(x, y), ref.p(x, y), r % 2 == 1, alpha, r, o);
        o[3] = std::max<unsigned char>(o[3], static_cast<unsigned char>(r));
      }
    mat_improve_foreground(img.data(), w, h, img.step, ref.data(), ref.step, a.data(), a.step, map.data(), map.step,
                           minAlpha);
    ASSERT_EQ(map.px, want.px) << iter;
  }
}

// ---------------------------------------------------------------------------
// mat_improve_foreground, brush form
// ---------------------------------------------------------------------------

// Random image, alpha, brush, done plane and corrected map, with some
// untouched (done 0) and some opaque (alpha 255) pixels.
struct BrushScene {
  // rng must stay declared ahead of the buffers: members are initialised in declaration order, and
  // each Buf draws its bytes from it.
  std::mt19937 rng;
  int w, h;
  Buf img, a, brush, done, map;
  BrushScene(int w_, int h_, unsigned seed)
      : rng(seed), w(w_), h(h_), img(w_, h_, 3, 2, rng), a(w_, h_, 1, 1, rng), brush(w_, h_, 1, 3, rng),
        done(w_, h_, 1, 0, rng), map(w_, h_, 4, 1, rng) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // With done at 0 any stroke above 0 gets through, whereas a random done value blocks about
        // half of the random strokes.
        if (rng() % 4 == 0) *done.p(x, y) = 0;
        if (rng() % 6 == 0) *a.p(x, y) = 255;
      }
  }
  // Changes map and done in place, so a second call continues from the state the first one left.
  void run(const unsigned char* colour, unsigned char minAlpha) {
    mat_improve_foreground(img.data(), w, h, img.step, a.data(), a.step, brush.data(), brush.step, done.data(),
                           done.step, map.data(), map.step, colour, nullptr, minAlpha);
  }
};

TEST(ImproveForegroundBrush, MatchesReference) {
  std::mt19937 rng(15);
  for (int iter = 0; iter < 60; ++iter) {
    BrushScene s(1 + iter % 9, 1 + iter % 4, iter);
    // The direction byte rotates through 128, 129 and a random value, which keeps both sides of
    // the push and pull threshold in play.
    const unsigned char colour[4] = {static_cast<unsigned char>(rng()), static_cast<unsigned char>(rng()),
                                     static_cast<unsigned char>(rng()),
                                     static_cast<unsigned char>(iter % 3 == 0 ? 128 : iter % 3 == 1 ? 129 : rng())};
    const unsigned char minAlpha = static_cast<unsigned char>(iter % 4 == 0 ? 0 : rng());
    Buf want_map = s.map, want_done = s.done;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        const int b = *s.brush.p(x, y), alpha = *s.a.p(x, y);
        // A pixel is corrected only if the stroke exceeds what done records, so a brush value of 0
        // has no effect. Pixels below the minimum alpha leave done alone as well, and alpha 255 is
        // not skipped here, unlike in the reference form.
        if (*want_done.p(x, y) >= b || alpha < minAlpha) continue;
        unsigned char* o = want_map.p(x, y);
        ref_correct(s.img.p(x, y), colour, colour[3] > 128, alpha, b, o);
        o[3] = std::max<unsigned char>(o[3], static_cast<unsigned char>(b));
        *want_done.p(x, y) = static_cast<unsigned char>(b);
      }
    s.run(colour, minAlpha);
    ASSERT_EQ(s.map.px, want_map.px) << iter;
    // done is compared as well as the map, since a wrong value there would not show until a later
    // stroke.
    ASSERT_EQ(s.done.px, want_done.px) << iter;
  }
}

TEST(ImproveForegroundBrush, RepeatedStrokeChangesNothingStrongerOneApplies) {
  const unsigned char colour[4] = {30, 200, 90, 255};
  BrushScene s(7, 5, 99);
  // Clearing done and passing minimum alpha 0 lets the first run correct every pixel with a
  // nonzero brush value and leaves done equal to the brush. The second run then finds done >=
  // brush everywhere.
  for (auto& v : s.done.px) v = 0;
  s.run(colour, 0);
  Buf map1 = s.map, done1 = s.done;
  s.run(colour, 0);
  EXPECT_EQ(s.map.px, map1.px);
  EXPECT_EQ(s.done.px, done1.px);

  // Raise the stroke where it was below 250: those pixels are corrected again.
  Buf stronger = s.brush;
  int raised = 0;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      if (*stronger.p(x, y) < 250) {
        *stronger.p(x, y) = 250;
        ++raised;
      }
  // Without a raised pixel the checks below would pass without testing a stronger stroke.
  ASSERT_GT(raised, 0);
  s.brush = stronger;
  s.run(colour, 0);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      // Raised pixels record 250; those already at 250 or more are skipped and keep their old
      // value.
      EXPECT_EQ(*s.done.p(x, y), std::max<unsigned char>(*done1.p(x, y), 250));
      if (*done1.p(x, y) < 250) EXPECT_GE(s.map.p(x, y)[3], 250);
    }
}

TEST(ImproveForegroundBrush, WorkedPixels) {
  struct Case {
    const char* name;
    int I, out, alpha, brush, done, minAlpha, direction;
    int expected_out, expected_done;
  };
  const Case cases[] = {
      {"pull from 0 to 200", 0, 0, 0, 255, 0, 0, 255, 199, 255},  // colour 200
      {"alpha 255 pulled to its image colour", 90, 20, 255, 255, 0, 0, 255, 90, 255},
      {"done at brush: skipped", 0, 0, 0, 100, 100, 0, 255, 0, 100},
      {"done above brush: skipped", 0, 0, 0, 100, 101, 0, 255, 0, 101},
      {"alpha below minimum", 0, 0, 9, 255, 0, 10, 255, 0, 0},
      {"direction 128 pushes", 100, 100, 0, 255, 0, 0, 128, 0, 255},
      {"direction 129 pulls", 100, 100, 0, 255, 0, 0, 129, 200, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buf img(1, 1, 3, {c.I, c.I, c.I});
    Buf a(1, 1, 1, {c.alpha}), b(1, 1, 1, {c.brush}), dn(1, 1, 1, {c.done});
    Buf map(1, 1, 4, {c.out, c.out, c.out, 0});
    const unsigned char colour[4] = {200, 200, 200, static_cast<unsigned char>(c.direction)};
    mat_improve_foreground(img.data(), 1, 1, img.step, a.data(), a.step, b.data(), b.step, dn.data(), dn.step,
                           map.data(), map.step, colour, nullptr, static_cast<unsigned char>(c.minAlpha));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(map.px[k], c.expected_out);
    EXPECT_EQ(dn.px[0], c.expected_done);
    // An unchanged done value stands for a skipped pixel, whose coverage stays at its initial 0.
    // This works because every corrected case in the table starts with done different from brush.
    EXPECT_EQ(map.px[3], c.expected_done == c.done ? 0 : c.brush);
  }
}

}  // namespace
