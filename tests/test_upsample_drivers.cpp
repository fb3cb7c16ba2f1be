// Tests of the up-sampling drivers and down-sampling helpers: each function
// against a plain reference written here on random small inputs, plus the
// rules that show at their edges (thresholds, ties, corners, sizes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "softedge/kx_image.h"
#include "softedge/upsample.h"

namespace {

// A strided interleaved 8-bit image whose padding holds a marker.
struct Img {
  // Bytes per pixel are held in pb and bytes from one row to the next in step, so 3 pixels of 3
  // bytes with a padding of 2 give a step of 11.
  int w = 0, h = 0, pb = 1, step = 0;
  std::vector<unsigned char> px;
  // The members are initialised in declaration order, so step is ready when px is sized from it.
  // The one extra byte lies past the last row: it serves as an end guard that tests read through
  // px.back(), and it keeps the vector non-empty when the height is 0.
  Img(int w_, int h_, int pb_ = 1, int pad = 0, unsigned char fill = 0)
      : w(w_), h(h_), pb(pb_), step(w_ * pb_ + pad), px(std::size_t(step) * std::max(h_, 0) + 1, 0xA5) {
    // The fill covers pixel bytes and leaves padding and end byte at 0xA5. Comparing whole px
    // vectors therefore also catches a write outside the pixels.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * pb; ++x) px[std::size_t(y) * step + x] = fill;
  }
  // Points at the first byte of the pixel; further channels follow at [1], [2] and so on. There is
  // no range check, so callers must clip coordinates themselves.
  unsigned char* at(int x, int y) { return px.data() + std::size_t(y) * step + std::size_t(x) * pb; }
  const unsigned char* at(int x, int y) const { return px.data() + std::size_t(y) * step + std::size_t(x) * pb; }
  unsigned char* data() { return px.data(); }
  const unsigned char* data() const { return px.data(); }
};

// With palette set, bytes come from five values, which makes equal neighbours and equal colour
// distances frequent. Padding is not touched. The generator is passed by reference, so the order
// of the fill calls in a test decides its data.
void fill_random(Img& im, std::mt19937& rng, bool palette = false) {
  static const unsigned char pal[] = {0, 30, 128, 200, 255};
  std::uniform_int_distribution<int> any(0, 255), pick(0, 4);
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w * im.pb; ++x)
      im.px[std::size_t(y) * im.step + x] = palette ? pal[pick(rng)] : static_cast<unsigned char>(any(rng));
}

// A smooth low-resolution alpha with a few hard edges, so that the band
// covers part of the image only.
void fill_alpha(Img& a, std::mt19937& rng) {
  // The left half is 0; on the right about one pixel in six is 128 and the rest 255. For a width
  // of 5, columns 0 and 1 are 0, so there is a hard edge between columns 1 and 2.
  std::uniform_int_distribution<int> coin(0, 5);
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x) *a.at(x, y) = x < a.w / 2 ? 0 : (coin(rng) == 0 ? 128 : 255);
}

// Full-resolution guide that follows the low-resolution one (nearest
// neighbour) with noise, as a photograph and its working copy would.
Img guide_from(const Img& L, int W, int H, std::mt19937& rng, int pad) {
  Img G(W, H, 3, pad);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Integer division picks the source pixel: 3 columns spread over 7 give 0, 0, 0, 1, 1, 2, 2.
      const int xl = std::min(L.w - 1, x * L.w / W), yl = std::min(L.h - 1, y * L.h / H);
      // The sum is clamped as an int before the cast, since 250 + 12 would otherwise wrap round to
      // 6.
      for (int c = 0; c < 3; ++c) G.at(x, y)[c] = static_cast<unsigned char>(std::clamp(L.at(xl, yl)[c] + noise(rng), 0, 255));
    }
  return G;
}

// Compares pixel bytes and ignores padding, so the two images may have different steps. ASSERT_EQ
// needs a void function and leaves this helper at the first mismatch; the calling test goes on.
void expect_plane_eq(const Img& got, const Img& want, const char* what) {
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w * want.pb; ++x)
      ASSERT_EQ(got.px[std::size_t(y) * got.step + x], want.px[std::size_t(y) * want.step + x])
          << what << " byte " << x << " of row " << y;
}

// ---------------------------------------------------------------------------
// merge_c31
// ---------------------------------------------------------------------------

TEST(MergeC31, InterleavesColourAndPlane) {
  std::mt19937 rng(1);
  struct Case {
    int w, h, cPad, pPad, dPad;
  };
  // Width 1 exercises rows made of a single pixel, and the cases with three different paddings
  // reveal a step that is used for the wrong image.
  for (const Case& c : {Case{1, 3, 0, 0, 0}, Case{1, 2, 2, 3, 5}, Case{7, 5, 0, 0, 0}, Case{9, 4, 1, 2, 3}}) {
    Img col(c.w, c.h, 3, c.cPad), pl(c.w, c.h, 1, c.pPad);
    fill_random(col, rng);
    fill_random(pl, rng);
    Img dst(c.w, c.h, 4, c.dPad);
    // Copied before the call, so that the expected image also carries the untouched padding and
    // end byte.
    Img want = dst;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        for (int k = 0; k < 3; ++k) want.at(x, y)[k] = col.at(x, y)[k];
        want.at(x, y)[3] = *pl.at(x, y);
      }
    merge_c31(col.data(), c.w, c.h, col.step, pl.data(), pl.step, dst.data(), dst.step);
    // The whole buffers are compared, padding included.
    EXPECT_EQ(dst.px, want.px) << c.w << "x" << c.h;
  }
}

TEST(MergeC31, EmptySizesWriteNothing) {
  Img col(3, 2, 3, 0, 7), pl(3, 2, 1, 0, 9), dst(3, 2, 4, 0, 1);
  const std::vector<unsigned char> before = dst.px;
  // Width 0, then height 0, then both negative: each must return before the first write, though
  // the buffers themselves are valid.
  merge_c31(col.data(), 0, 2, col.step, pl.data(), pl.step, dst.data(), dst.step);
  merge_c31(col.data(), 3, 0, col.step, pl.data(), pl.step, dst.data(), dst.step);
  merge_c31(col.data(), -1, -1, col.step, pl.data(), pl.step, dst.data(), dst.step);
  EXPECT_EQ(dst.px, before);
}

// ---------------------------------------------------------------------------
// usam_interpolate_mask_c1
// ---------------------------------------------------------------------------

int ref_blend(int sa, int sb, int t) { return (sb * 4096 + t * (sa - sb)) >> 12; }

// Moves d towards the newly blended value by an amount that depends on how far the two source
// samples moved between the planes. The blend weights the first sample by t / 4096: 150 and 200 at
// t = 2048 give 175.
int ref_refresh(int d, int s0a, int s0b, int s1a, int s1b, int t) {
  const int change = std::abs(s1a - s0a) + std::abs(s1b - s0b);
  // The absolute changes of both samples are added, so two small moves can pass the threshold
  // together even if neither does alone.
  if (change <= 3) return d;
  // The cap makes a change of 32 or more land exactly on v, because (d * 32 + 32 * (v - d)) >> 5
  // is v. At a change of 16, d = 200 and v = 100 give (6400 - 1600) >> 5 = 150.
  const int k = std::min(change, 32);
  const int v = ref_blend(s1a, s1b, t);
  return (d * 32 + k * (v - d)) >> 5;
}

TEST(UsamInterpolateMask, ChangeThresholdAndFraction) {
  // One pixel tied to samples 0 (a) and 1 (b) of a 2-sample plane.
  struct Case {
    // Here d is the value before the call and want the one after it; t is the weight of sample a
    // out of 4096.
    int d, s1a, s1b, t, want;
  };
  // S0 = {50, 60}.
  const Case cases[] = {
      {100, 53, 60, 4096, 100},  // change 3: untouched
      {100, 50, 57, 4096, 100},  // change 3 through b
      {100, 54, 60, 4096, 94},   // change 4: 4/32 of the way to 54, floored
      {100, 52, 62, 4096, 94},   // change 2 + 2
      {100, 46, 60, 4096, 93},   // a move down: (3200 - 216) >> 5
      {0, 54, 60, 4096, 6},      // upwards: 216 >> 5
      {1, 46, 64, 0, 16},        // t = 0 takes b: change 8, (32 + 8 * 63) >> 5
      {100, 82, 60, 4096, 82},   // change 32: exactly the new value
      {100, 150, 60, 4096, 150}, // change above 32: exactly the new value
      {100, 150, 200, 2048, 175},
  };
  for (const Case& c : cases) {
    const unsigned char S0[2] = {50, 60};
    const unsigned char S1[2] = {static_cast<unsigned char>(c.s1a), static_cast<unsigned char>(c.s1b)};
    int idx[2] = {0, 1};
    short wt[1] = {static_cast<short>(c.t)};
    unsigned char D[1] = {static_cast<unsigned char>(c.d)};
    // The map strides count elements, not bytes: one pixel takes two ints in idx and one short in
    // wt.
    usam_interpolate_mask_c1(S0, S1, 2, 1, idx, 2, wt, 1, D, 1, 1, 1);
    EXPECT_EQ(D[0], c.want) << "d " << c.d << " S1 " << c.s1a << "," << c.s1b << " t " << c.t;
  }
}

TEST(UsamInterpolateMask, MatchesReferenceAndSkipsUnweighted) {
  std::mt19937 rng(5);
  // Both map strides exceed what a row needs, 29 ints for 26 and 14 shorts for 13, so code that
  // assumes packed maps reads the wrong entries.
  const int w = 6, h = 5, W = 13, H = 9, idxStride = 2 * W + 3, wtStride = W + 1;
  std::uniform_int_distribution<int> lin(0, w * h - 1), q12(0, 4096), any(0, 255), delta(-20, 20), coin(0, 3);
  std::vector<unsigned char> S0(w * h), S1(w * h);
  for (int i = 0; i < w * h; ++i) {
    S0[i] = static_cast<unsigned char>(any(rng));
    // About three samples in four move by at most 2 (20 / 8 truncates to 2), which puts the sum of
    // two on both sides of the threshold of 3. The others move by up to 60 and reach the cap of
    // 32.
    S1[i] = static_cast<unsigned char>(std::clamp(S0[i] + (coin(rng) ? delta(rng) / 8 : delta(rng) * 3), 0, 255));
  }
  // A negative index marks a pixel without weights. The row padding keeps -1 as well, so an entry
  // read from there cannot pass for a valid one.
  std::vector<int> idx(std::size_t(idxStride) * H, -1);
  std::vector<short> wt(std::size_t(wtStride) * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (coin(rng) == 0) continue;  // stays -1
      // The two sample indices are drawn independently and need not be neighbours; they are linear
      // positions in a packed w * h plane.
      idx[y * idxStride + 2 * x] = lin(rng);
      idx[y * idxStride + 2 * x + 1] = lin(rng);
      wt[y * wtStride + x] = static_cast<short>(q12(rng));
    }
  Img D(W, H, 1, 2);
  fill_random(D, rng);
  // D is input as well as output, so the expected image is worked out from its old contents before
  // the call.
  Img want = D;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int a = idx[y * idxStride + 2 * x], b = idx[y * idxStride + 2 * x + 1];
      // Testing the first index is enough, because both indices of a pair are set together or left
      // at -1.
      if (a < 0) continue;
      *want.at(x, y) = static_cast<unsigned char>(
          ref_refresh(*D.at(x, y), S0[a], S0[b], S1[a], S1[b], wt[y * wtStride + x]));
    }
  usam_interpolate_mask_c1(S0.data(), S1.data(), w, h, idx.data(), idxStride, wt.data(), wtStride, D.data(), W, H,
                           D.step);
  EXPECT_EQ(D.px, want.px);
}

// ---------------------------------------------------------------------------
// usam_masked_c1 and usam_alpha
// ---------------------------------------------------------------------------

// Bilinear reference with the foundation's tables; each step one fused
// multiply-add in single precision.
Img ref_bilinear(const Img& S, int W, int H, int pad) {
  std::vector<int> cx(W), ry(H);
  std::vector<float> fx(W), fy(H);
  // Each table gives the left (or upper) sample position and the fraction towards the next one.
  // Using the library's own tables means these tests check the blending and not the position
  // arithmetic.
  kx::ipf_calc_resize_tab_bl(S.w, W, cx.data(), fx.data(), 1);
  kx::ipf_calc_resize_tab_bl(S.h, H, ry.data(), fy.data(), 1);
  Img D(W, H, 1, pad);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The neighbours at + 1 are read without clipping, so the tables must stop at the last but
      // one sample.
      const float p00 = *S.at(cx[x], ry[y]), p01 = *S.at(cx[x] + 1, ry[y]);
      const float p10 = *S.at(cx[x], ry[y] + 1), p11 = *S.at(cx[x] + 1, ry[y] + 1);
      // Rows are blended first and the two results then blended vertically. This order and the
      // final truncation decide the last bit, so changing either can shift a result by 1.
      const float top = std::fma(fx[x], p01 - p00, p00);
      const float bottom = std::fma(fx[x], p11 - p10, p10);
      *D.at(x, y) = static_cast<unsigned char>(static_cast<int>(std::fma(fy[y], bottom - top, top)));
    }
  return D;
}

// Expected up-sampling: bilinear, then the guided blend of a packed copy of S
// wherever the mask is not 0 and the weight search wrote a map entry.
Img ref_masked(const Img& L, const Img& S, const Img& G, const Img& M, int pad) {
  const int W = G.w, H = G.h;
  // Starts from the plain bilinear result; the guided blend then replaces single pixels, and the
  // others keep it.
  Img D = ref_bilinear(S, W, H, pad);
  // Prefilled with -1 so that pixels the weight search skips can be told from pixels mapped to
  // sample 0.
  std::vector<int> idx(std::size_t(2) * W * H, -1);
  std::vector<short> wt(std::size_t(W) * H, 0);
  usam_calc_weights_8u_c3(G.data(), W, H, G.step, M.data(), M.step, L.data(), L.w, L.h, L.step, idx.data(), 2 * W,
                          wt.data(), W, 3);
  // The map holds linear indices y * w + x, which are valid only in a plane without padding, hence
  // the packed copy.
  std::vector<unsigned char> s(std::size_t(S.w) * S.h);
  for (int y = 0; y < S.h; ++y)
    for (int x = 0; x < S.w; ++x) s[y * S.w + x] = *S.at(x, y);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int a = idx[2 * (y * W + x)], b = idx[2 * (y * W + x) + 1];
      if (*M.at(x, y) == 0) {
        // Also checks the weight search itself: a pixel outside the mask must not receive a map
        // entry.
        EXPECT_LT(a, 0) << "weights outside the mask";
        continue;
      }
      // A masked pixel without an entry falls back to its bilinear value.
      if (a >= 0) *D.at(x, y) = static_cast<unsigned char>(ref_blend(s[a], s[b], wt[y * W + x]));
    }
  return D;
}

// The low-resolution size is in lower case, the full-resolution size in upper case; pad is the row
// padding of the inputs.
struct UpCase {
  int w, h, W, H, pad;
};

// The first case uses the smallest sizes these tests expect to be served, 3 x 3 onto 2 x 2. The
// table also has targets smaller than the source and one with equal widths but different heights.
const UpCase kUpCases[] = {{3, 3, 2, 2, 0}, {3, 3, 7, 5, 1}, {5, 4, 12, 9, 0},
                           {8, 6, 31, 22, 3}, {12, 9, 12, 20, 2}, {10, 10, 6, 7, 0}};

TEST(UsamMasked, BilinearWhereMaskIsZeroAndGuidedInside) {
  std::mt19937 rng(11);
  for (const UpCase& c : kUpCases) {
    Img L(c.w, c.h, 3, c.pad), S(c.w, c.h, 1, c.pad);
    // Palette colours give the guide large steps as well as flat areas, so the weight search meets
    // both.
    fill_random(L, rng, true);
    fill_random(S, rng);
    const Img G = guide_from(L, c.W, c.H, rng, c.pad);
    std::uniform_int_distribution<int> coin(0, 2);
    Img zeros(c.W, c.H, 1, 1, 0), mixed(c.W, c.H, 1, 1, 0);
    // About two thirds of the mask is 0 and the rest holds 1 to 3, since any non-zero value has to
    // count as set.
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) *mixed.at(x, y) = coin(rng) ? 0 : static_cast<unsigned char>(1 + coin(rng));

    Img D(c.W, c.H, 1, 2);
    // An all-zero mask isolates the bilinear stage, so a failure here does not come from the
    // weights.
    usam_masked_c1(L.data(), c.w, c.h, L.step, S.data(), S.step, G.data(), c.W, c.H, G.step, zeros.data(),
                   zeros.step, D.data(), D.step);
    expect_plane_eq(D, ref_bilinear(S, c.W, c.H, 0), "zero mask");

    Img D2(c.W, c.H, 1, 2);
    usam_masked_c1(L.data(), c.w, c.h, L.step, S.data(), S.step, G.data(), c.W, c.H, G.step, mixed.data(),
                   mixed.step, D2.data(), D2.step);
    expect_plane_eq(D2, ref_masked(L, S, G, mixed, 0), "mixed mask");
    // The byte after the last row must survive; the plane comparison above does not look at it.
    EXPECT_EQ(D2.px.back(), 0xA5);
  }
}

TEST(UsamMasked, StridedSourceEqualsPackedAndMaskMayBeDestination) {
  std::mt19937 rng(12);
  const int w = 7, h = 6, W = 20, H = 15;
  Img L(w, h, 3, 2), Sp(w, h, 1, 0), Ss(w, h, 1, 5);
  fill_random(L, rng, true);
  fill_random(Sp, rng);
  // Same pixels under a different step, so the padding of Ss is the only difference between the
  // two calls below.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) *Ss.at(x, y) = *Sp.at(x, y);
  const Img G = guide_from(L, W, H, rng, 1);
  Img M(W, H, 1, 3);
  std::uniform_int_distribution<int> coin(0, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) *M.at(x, y) = static_cast<unsigned char>(coin(rng));

  Img Dp(W, H, 1, 3), Ds(W, H, 1, 3);
  usam_masked_c1(L.data(), w, h, L.step, Sp.data(), Sp.step, G.data(), W, H, G.step, M.data(), M.step, Dp.data(),
                 Dp.step);
  usam_masked_c1(L.data(), w, h, L.step, Ss.data(), Ss.step, G.data(), W, H, G.step, M.data(), M.step, Ds.data(),
                 Ds.step);
  // Both destinations have the same padding, so the whole buffers can be compared.
  EXPECT_EQ(Dp.px, Ds.px);
  expect_plane_eq(Dp, ref_masked(L, Sp, G, M, 0), "packed");

  // The mask copy doubles as destination. The result can match only if a mask value is no longer
  // needed once its pixel has been overwritten. M and Dp share a padding of 3, which allows the
  // full comparison.
  Img inPlace = M;
  usam_masked_c1(L.data(), w, h, L.step, Ss.data(), Ss.step, G.data(), W, H, G.step, inPlace.data(), inPlace.step,
                 inPlace.data(), inPlace.step);
  EXPECT_EQ(inPlace.px, Dp.px);
}

TEST(UsamMasked, BilinearStepsAreFusedMultiplyAdds) {
  // 3 -> 5 puts position 1 at fraction 0.6f between 5 and 0: the fused
  // 5 + 0.6f * -5 is 1.99999988 and truncates to 1, a separately rounded
  // product would give 2. Once along rows, once along columns.
  for (bool alongRows : {true, false}) {
    Img L(3, 3, 3, 0, 100), S(3, 3, 1, 0, 0), G(5, 5, 3, 0, 100), M(5, 5, 1, 0, 0);
    // Sets the first column, or the first row, to 5 and leaves the rest 0. The plane is then
    // constant in the other direction, where the blend adds a zero difference and keeps the
    // fraction intact.
    for (int i = 0; i < 3; ++i) *(alongRows ? S.at(0, i) : S.at(i, 0)) = 5;
    Img D(5, 5, 1);
    usam_masked_c1(L.data(), 3, 3, L.step, S.data(), S.step, G.data(), 5, 5, G.step, M.data(), M.step, D.data(),
                   D.step);
    for (int i = 0; i < 5; ++i) {
      // Position 0 falls exactly on the first sample and must stay 5.
      EXPECT_EQ(*(alongRows ? D.at(0, i) : D.at(i, 0)), 5);
      EXPECT_EQ(*(alongRows ? D.at(1, i) : D.at(i, 1)), 1) << (alongRows ? "row " : "column ") << i;
    }
  }
}

TEST(UsamMasked, SizesBelowTheLimitsWriteNothing) {
  // Each of the first four cases puts one dimension just below its limit, 3 for the source and 2
  // for the target; the last has an empty source.
  const UpCase small[] = {{2, 5, 8, 8, 0}, {5, 2, 8, 8, 0}, {5, 5, 1, 8, 0}, {5, 5, 8, 1, 0}, {0, 0, 4, 4, 0}};
  for (const UpCase& c : small) {
    // Buffers get at least one pixel, so the pointers are valid and the size arguments alone have
    // to stop the call.
    Img L(std::max(c.w, 1), std::max(c.h, 1), 3, 0, 50), S(std::max(c.w, 1), std::max(c.h, 1), 1, 0, 50);
    // The mask is set everywhere, so the guided stage would have work to do if the size check let
    // the call through.
    Img G(c.W, c.H, 3, 0, 50), M(c.W, c.H, 1, 0, 1), D(c.W, c.H, 1, 0, 7);
    const std::vector<unsigned char> before = D.px;
    usam_masked_c1(L.data(), c.w, c.h, L.step, S.data(), S.step, G.data(), c.W, c.H, G.step, M.data(), M.step,
                   D.data(), D.step);
    EXPECT_EQ(D.px, before) << c.w << "x" << c.h << " -> " << c.W << "x" << c.H;
    usam_alpha(L.data(), c.w, c.h, L.step, S.data(), S.step, G.data(), c.W, c.H, G.step, D.data(), D.step);
    EXPECT_EQ(D.px, before) << "alpha " << c.w << "x" << c.h << " -> " << c.W << "x" << c.H;
  }
}

// Band of the alpha: low-resolution pixels with a non-constant clipped 3 x 3
// window, grown by one pixel, up-sampled by nearest neighbour.
Img ref_band(const Img& A, int W, int H) {
  const int w = A.w, h = A.h;
  // Calls f for the pixels of the 3 x 3 window that lie inside the image. Clipping instead of
  // padding keeps the image border from counting as an edge.
  auto win = [&](int x, int y, auto f) {
    for (int yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
      for (int xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) f(xx, yy);
  };
  std::vector<int> edge(w * h, 0), band(w * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int lo = 255, hi = 0;
      win(x, y, [&](int xx, int yy) {
        lo = std::min<int>(lo, *A.at(xx, yy));
        hi = std::max<int>(hi, *A.at(xx, yy));
      });
      // A step between columns 1 and 2 marks both of these columns as edge, because each sees the
      // other side in its window.
      edge[y * w + x] = lo != hi;
    }
  // Growing needs a second pass and its own array: adding to edge while reading it would let the
  // band spread further than one pixel. The step above gives band columns 0 to 3.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) win(x, y, [&](int xx, int yy) { band[y * w + x] |= edge[yy * w + xx]; });
  std::vector<int> ct(W), rt(H);
  // Nearest-neighbour tables give one source column or row for each target position.
  kx::ipf_calc_resize_tab_nn(w, W, ct.data(), 1);
  kx::ipf_calc_resize_tab_nn(h, H, rt.data(), 1);
  Img M(W, H, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) *M.at(x, y) = static_cast<unsigned char>(band[rt[y] * w + ct[x]]);
  return M;
}

TEST(UsamAlpha, BilinearWithGuidedBandAroundEdges) {
  std::mt19937 rng(21);
  for (const UpCase& c : kUpCases) {
    // Equal sizes take the copying path, tested on its own below, and the blend reference does not
    // describe it.
    if (c.w == c.W && c.h == c.H) continue;
    Img L(c.w, c.h, 3, c.pad), A(c.w, c.h, 1, c.pad);
    fill_random(L, rng, true);
    fill_alpha(A, rng);
    const Img G = guide_from(L, c.W, c.H, rng, c.pad);
    Img D(c.W, c.H, 1, 2);
    usam_alpha(L.data(), c.w, c.h, L.step, A.data(), A.step, G.data(), c.W, c.H, G.step, D.data(), D.step);
    // Ties the two drivers together: the result must be that of the masked up-sampling with the
    // band derived from the alpha as its mask.
    expect_plane_eq(D, ref_masked(L, A, G, ref_band(A, c.W, c.H), 0), "alpha");
    EXPECT_EQ(D.px.back(), 0xA5);
  }
}

TEST(UsamAlpha, ConstantAlphaStaysConstant) {
  std::mt19937 rng(22);
  // With a constant alpha no window has lo != hi, so the band is empty, and the bilinear
  // differences are 0, which returns v exactly even with random guides.
  for (int v : {0, 77, 255}) {
    Img L(6, 5, 3), A(6, 5, 1, 1, static_cast<unsigned char>(v));
    fill_random(L, rng, true);
    const Img G = guide_from(L, 17, 13, rng, 0);
    Img D(17, 13, 1, 1);
    usam_alpha(L.data(), 6, 5, L.step, A.data(), A.step, G.data(), 17, 13, G.step, D.data(), D.step);
    Img want(17, 13, 1, 1, static_cast<unsigned char>(v));
    EXPECT_EQ(D.px, want.px) << v;
  }
}

TEST(UsamAlpha, EqualSizesCopyWithoutReadingGuides) {
  std::mt19937 rng(23);
  // Sizes 1 and 2 lie below the limits for up-sampling but must still be copied, so the equal-size
  // test has to come before the size check.
  for (int s : {1, 2, 9}) {
    Img A(s, s + 1, 1, 3);
    fill_random(A, rng);
    Img D(s, s + 1, 1, 1);
    // Null guides with step 0 would crash the test if they were read.
    usam_alpha(nullptr, s, s + 1, 0, A.data(), A.step, nullptr, s, s + 1, 0, D.data(), D.step);
    expect_plane_eq(D, A, "copy");
    EXPECT_EQ(D.px.back(), 0xA5);
  }
}

// ---------------------------------------------------------------------------
// dsam_image
// ---------------------------------------------------------------------------

Img ref_dsam_image(const Img& S, int w, int h, int pad) {
  const int W = S.w, H = S.h, ch = S.pb;
  Img D(w, h, ch, pad);
  for (int n = 0; n < h; ++n) {
    // Corners map onto corners, and adding 0.5 before truncation rounds to the nearest row. From
    // 12 rows to 4 the ratio is 11 / 3, giving rows 0, 4, 7 and 11. A single target row takes row
    // 0, which also avoids dividing by 0.
    int r = h == 1 ? 0 : static_cast<int>(std::fma(double(n), double(H - 1) / double(h - 1), 0.5));
    if (r >= H) r = H - 1;
    for (int j = 0; j < w; ++j) {
      int c = w == 1 ? 0 : static_cast<int>(std::fma(double(j), double(W - 1) / double(w - 1), 0.5));
      // The last column is set outright and does not depend on how the product rounds. From 16
      // columns to 5 the ratio is 3.75 and the columns are 0, 4, 8, 11 and 15.
      if (w > 1 && j == w - 1) c = W - 1;
      for (int k = 0; k < ch; ++k) D.at(j, n)[k] = S.at(c, r)[k];
    }
  }
  return D;
}

TEST(DsamImage, NearestWithTiedCorners) {
  std::mt19937 rng(31);
  struct Case {
    int W, H, w, h, pad;
  };
  // Covers reduction, equal size, enlargement, a single target column or row, and a source of one
  // pixel.
  const Case cases[] = {{16, 12, 5, 4, 0}, {17, 13, 4, 3, 2}, {7, 5, 7, 5, 1}, {5, 4, 13, 9, 3},
                        {9, 6, 1, 3, 0}, {9, 6, 4, 1, 1},  {1, 1, 3, 2, 0}, {30, 3, 11, 2, 0}};
  for (const Case& c : cases)
    for (int ch : {1, 3, 4}) {
      Img S(c.W, c.H, ch, c.pad);
      fill_random(S, rng);
      // The destination padding differs from the source padding, so mixing up the two steps shows.
      Img D(c.w, c.h, ch, c.pad + 1);
      dsam_image(S.data(), c.W, c.H, S.step, D.data(), c.w, c.h, D.step, ch);
      EXPECT_EQ(D.px, ref_dsam_image(S, c.w, c.h, c.pad + 1).px)
          << c.W << "x" << c.H << " -> " << c.w << "x" << c.h << " ch " << ch;
      // The last destination column always comes from the last source column
      // and, for w = 1, every pixel from column 0.
      for (int n = 0; n < c.h; ++n) {
        const int r = c.h == 1 ? 0 : static_cast<int>(std::fma(double(n), double(c.H - 1) / double(c.h - 1), 0.5));
        const int last = c.w == 1 ? 0 : c.W - 1;
        EXPECT_EQ(D.at(c.w - 1, n)[0], S.at(last, std::min(r, c.H - 1))[0]);
      }
    }
}

TEST(DsamImage, UnservedChannelCountsAndEmptySizesWriteNothing) {
  Img S(8, 8, 4, 0, 9), D(4, 4, 4, 0, 1);
  const std::vector<unsigned char> before = D.px;
  // Served counts are 1, 3 and 4; the values here lie between and around them.
  for (int ch : {0, 2, 5, -1}) dsam_image(S.data(), 8, 8, S.step, D.data(), 4, 4, D.step, ch);
  // An empty source width, a negative source height and an empty target width, each with a channel
  // count that is otherwise served.
  dsam_image(S.data(), 0, 8, S.step, D.data(), 4, 4, D.step, 1);
  dsam_image(S.data(), 8, -2, S.step, D.data(), 4, 4, D.step, 3);
  dsam_image(S.data(), 8, 8, S.step, D.data(), 0, 4, D.step, 3);
  EXPECT_EQ(D.px, before);
}

// ---------------------------------------------------------------------------
// dsam_calc_index and dsam_ui_alpha
// ---------------------------------------------------------------------------

int ref_cell(int x, int full, int low) {
  // Avoids dividing by full - 1 = 0.
  if (full == 1) return 0;
  const int c = static_cast<int>(double(x) * (double(low - 1) / double(full - 1)));
  // The last position would start a cell with no right neighbour, so it moves back by one. With
  // full = 5 and low = 3, x = 0 to 4 gives cells 0, 0, 1, 1, 1. This needs low to be at least 2.
  return c >= low - 1 ? low - 2 : c;
}

std::vector<int> ref_index(const Img& G, const Img& L, int stride) {
  // Entries between the row end and the stride keep -7, so the comparison also covers the map's
  // padding.
  std::vector<int> map(std::size_t(stride) * G.h, -7);
  for (int y = 0; y < G.h; ++y)
    for (int x = 0; x < G.w; ++x) {
      const int xl = ref_cell(x, G.w, L.w), yl = ref_cell(y, G.h, L.h);
      // Offsets and corner pointers share the order TL, TR, BL, BR; the index stored at the end
      // relies on both lists agreeing.
      const int offs[4] = {0, 1, L.w, L.w + 1};
      const unsigned char* corner[4] = {L.at(xl, yl), L.at(xl + 1, yl), L.at(xl, yl + 1), L.at(xl + 1, yl + 1)};
      int best = 0, bestD = -1;
      for (int k = 0; k < 4; ++k) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d += (G.at(x, y)[c] - corner[k][c]) * (G.at(x, y)[c] - corner[k][c]);
        // The strict comparison keeps the earlier corner when distances are equal; a negative
        // bestD means that no corner has been measured yet.
        if (bestD < 0 || d < bestD) bestD = d, best = k;
      }
      map[std::size_t(y) * stride + x] = yl * L.w + xl + offs[best];
    }
  return map;
}

TEST(DsamCalcIndex, NearestCornerOfTheCell) {
  std::mt19937 rng(41);
  struct Case {
    int W, H, w, h;
  };
  // Includes a full-resolution side of 1, the smallest low resolution of 2 x 2, and a low
  // resolution larger than the full one.
  for (const Case& c : {Case{13, 9, 5, 4}, Case{16, 16, 2, 2}, Case{1, 7, 3, 3}, Case{7, 1, 3, 2},
                        Case{4, 4, 8, 6}, Case{25, 19, 9, 7}})
    for (bool palette : {true, false}) {
      Img L(c.w, c.h, 3, 1), G(c.W, c.H, 3, 2);
      fill_random(L, rng, palette);
      fill_random(G, rng, palette);
      const int stride = c.W + 2;
      std::vector<int> map(std::size_t(stride) * c.H, -7);
      dsam_calc_index(G.data(), c.W, c.H, G.step, L.data(), c.w, c.h, L.step, map.data(), stride);
      EXPECT_EQ(map, ref_index(G, L, stride)) << c.W << "x" << c.H << " / " << c.w << "x" << c.h;
    }
}

TEST(DsamCalcIndex, TiesKeepTheEarlierCorner) {
  // L: 3 x 2 grey pixels; the cell at 0 has corners TL, TR, BL, BR.
  Img L(3, 2, 3);
  auto set = [&](int x, int y, int v) {
    for (int c = 0; c < 3; ++c) L.at(x, y)[c] = static_cast<unsigned char>(v);
  };
  struct Case {
    int tl, tr, bl, br, g, wantIndex;  // TL 0, TR 1, BL 3, BR 4 (w = 3)
  };
  // In {40, 60, 40, 60, 50} all four corners are 10 away per channel, a squared distance of 300
  // each, so TL wins. In {30, 60, 60, 60, 60} the last three match exactly and TR comes first.
  const Case cases[] = {{50, 50, 50, 50, 90, 0}, {40, 60, 40, 60, 50, 0}, {30, 60, 60, 60, 60, 1},
                        {30, 30, 60, 60, 60, 3}, {30, 30, 30, 60, 60, 4}, {60, 30, 60, 30, 30, 1},
                        {60, 60, 30, 30, 30, 3}};
  for (const Case& c : cases) {
    set(0, 0, c.tl);
    set(1, 0, c.tr);
    set(0, 1, c.bl);
    set(1, 1, c.br);
    // W = 5, w = 3: x = 0 lies in cell 0.
    Img G(5, 2, 3, 0, static_cast<unsigned char>(c.g));
    std::vector<int> map(10, -7);
    dsam_calc_index(G.data(), 5, 2, G.step, L.data(), 3, 2, L.step, map.data(), 5);
    // Only pixel 0 is checked, as the corner colours are set for its cell.
    EXPECT_EQ(map[0], c.wantIndex) << c.tl << "," << c.tr << "," << c.bl << "," << c.br << " g " << c.g;
  }
}

TEST(DsamCalcIndex, LastColumnAndRowBelongToTheLastCell) {
  // W = 5 onto w = 3: x = 4 reaches xl = 2 and is moved back to cell 1, so
  // only indices of the cell at 1 can appear; the one exact match is BL (4).
  Img L(3, 2, 3, 0, 200);
  // Pixel (1, 1) has index 1 * 3 + 1 = 4 and is the lower left corner of cell 1.
  for (int c = 0; c < 3; ++c) L.at(1, 1)[c] = 10;
  Img G(5, 3, 3, 0, 10);
  std::vector<int> map(15, -7);
  dsam_calc_index(G.data(), 5, 3, G.step, L.data(), 3, 2, L.step, map.data(), 5);
  EXPECT_EQ(map[4], 4);   // last column, first row
  EXPECT_EQ(map[14], 4);  // last column, last row: yl = 1 moved back to 0
}

TEST(DsamCalcIndex, ScaleIsDividedBeforeTheProduct) {
  // 99 -> 3: 49 * (2 / 98.0) is just below 1 and keeps pixel 49 in cell 0,
  // where 49 * 2 / 98.0 would be exactly 1. L(0, 0) is the one exact match.
  Img L(3, 2, 3, 0, 250), G(99, 2, 3, 0, 10);
  for (int c = 0; c < 3; ++c) L.at(0, 0)[c] = 10;
  std::vector<int> map(99 * 2, -7);
  dsam_calc_index(G.data(), 99, 2, G.step, L.data(), 3, 2, L.step, map.data(), 99);
  // In cell 0 the exact match gives index 0. If pixel 49 fell into cell 1, its four corners would
  // tie at 250 and the result would be 1.
  EXPECT_EQ(map[49], 0);
  EXPECT_EQ(map[50], 1);  // cell 1: its TL is column 1
}

TEST(DsamCalcIndex, LowResolutionBelowTwoWritesNothing) {
  Img L(3, 3, 3), G(6, 6, 3);
  // A cell needs two columns and two rows, so a low-resolution side below 2 must leave the whole
  // map at -7.
  std::vector<int> map(36, -7);
  dsam_calc_index(G.data(), 6, 6, G.step, L.data(), 1, 3, L.step, map.data(), 6);
  dsam_calc_index(G.data(), 6, 6, G.step, L.data(), 3, 1, L.step, map.data(), 6);
  dsam_calc_index(G.data(), 6, 6, G.step, L.data(), 0, 0, L.step, map.data(), 6);
  EXPECT_EQ(map, std::vector<int>(36, -7));
}

TEST(DsamUiAlpha, CarriesMarksLastInRasterOrderWins) {
  std::mt19937 rng(51);
  const int W = 14, H = 10, w = 5, h = 4, stride = W + 3;
  std::uniform_int_distribution<int> lin(0, w * h - 1), coin(0, 3), any(0, 255);
  std::vector<int> map(std::size_t(stride) * H, 0);
  // The value 128 stands for no mark, so the image starts out unmarked.
  Img U(W, H, 1, 2, 128);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      map[std::size_t(y) * stride + x] = lin(rng);
      // Marks about a quarter of the 140 pixels, some 35 marks for 20 low-resolution pixels, so
      // several land on the same one. A random value of 128 simply counts as no mark.
      if (coin(rng) == 0) *U.at(x, y) = static_cast<unsigned char>(any(rng));
    }
  std::vector<unsigned char> want(w * h + 1, 128), low(w * h + 1, 3);
  // One element past the plane keeps its old value in both vectors and shows a write beyond the
  // end.
  want[w * h] = 3;
  // Later marks overwrite earlier ones, so the loop must run row by row from the top left.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (*U.at(x, y) != 128) want[map[std::size_t(y) * stride + x]] = *U.at(x, y);
  dsam_ui_alpha(U.data(), W, H, U.step, map.data(), stride, low.data(), w, h, 0, 0);
  EXPECT_EQ(low, want);
}

TEST(DsamUiAlpha, UnreachedStay128AndLaterMarkWins) {
  // Three full-resolution pixels all map to low pixel 1: 40, then no mark
  // (128), then 200; pixel 0 gets a mark of 128, which cannot be carried.
  Img U(4, 1, 1);
  *U.at(0, 0) = 128;
  *U.at(1, 0) = 40;
  *U.at(2, 0) = 128;
  *U.at(3, 0) = 200;
  const int map[4] = {0, 1, 1, 1};
  // The plane has three pixels; the fourth byte is a guard. Starting from 9 shows that unreached
  // pixels are really written with 128 and not just left alone.
  unsigned char low[4] = {9, 9, 9, 9};
  dsam_ui_alpha(U.data(), 4, 1, U.step, map, 4, low, 3, 1, 5, 6);
  EXPECT_EQ(low[0], 128);
  EXPECT_EQ(low[1], 200);
  EXPECT_EQ(low[2], 128);
  EXPECT_EQ(low[3], 9);

  unsigned char untouched[2] = {9, 9};
  // With a width of 0 even the reset to 128 must not happen.
  dsam_ui_alpha(U.data(), 4, 1, U.step, map, 4, untouched, 0, 1, 0, 0);
  EXPECT_EQ(untouched[0], 9);
}

}  // namespace
