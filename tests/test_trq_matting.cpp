// Tests of the public matting object: size checks, the two initialisation
// states, working sizes, the solver's count line, the stored convention,
// thread independence of separate objects, and an end-to-end matte of a
// generated photograph whose edge is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "softedge.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The object holds exactly one field, the pointer to its implementation; the
// tests read the implementation's public fields through it.
TRQMattingImpl& impl_of(TRQMatting& m) { return **reinterpret_cast<TRQMattingImpl**>(&m); }

struct Scene {
  int W, H;
  Bytes rgb;    // packed, 3 W bytes a row
  Bytes seg;    // 255 inside the disc
  Bytes alpha;  // true coverage, 0..255
};

// A disc of one colour over a background of another, with a soft edge of a
// few pixels: I = a F + (1 - a) B exactly, so the true alpha is known.
Scene make_scene(int W, int H, double radius, double softness, unsigned seed = 1) {
  Scene s{W, H, Bytes(static_cast<size_t>(W) * H * 3), Bytes(static_cast<size_t>(W) * H),
          Bytes(static_cast<size_t>(W) * H)};
  const double cx = W / 2.0, cy = H / 2.0;
  const int F[3] = {220, 60, 40}, B[3] = {30, 90, 200};
  unsigned state = seed;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const double a = std::clamp((radius - d) / softness + 0.5, 0.0, 1.0);
      const size_t i = static_cast<size_t>(y) * W + x;
      for (int c = 0; c < 3; ++c) {
        state = state * 1103515245u + 12345u;
        const int noise = static_cast<int>((state >> 28) & 3) - 1;
        const int v = static_cast<int>(std::lround(a * F[c] + (1 - a) * B[c])) + noise;
        s.rgb[i * 3 + c] = static_cast<unsigned char>(std::clamp(v, 0, 255));
      }
      s.alpha[i] = static_cast<unsigned char>(std::lround(a * 255));
      s.seg[i] = a >= 0.5 ? 255 : 0;
    }
  return s;
}

class MattingTest : public ::testing::Test {
 protected:
  Scene scene = make_scene(64, 48, 15.0, 3.0);
  int W = scene.W, H = scene.H;
};

TEST(InvertMatte, MapsEveryValueButTheUnknownOne) {
  Bytes v = {0, 127, 128, 129, 255, 7};
  InvertMatte(v.data(), 3, 2, 3);
  EXPECT_EQ(v, (Bytes{255, 128, 128, 126, 0, 248}));
  Bytes w = {1, 2};
  InvertMatte(w.data(), 0, 1, 2);
  InvertMatte(w.data(), 2, 0, 2);
  EXPECT_EQ(w, (Bytes{1, 2}));
}

TEST(InvertMatte, LeavesBytesBeyondTheRowAlone) {
  Bytes v = {0, 10, 99, 255, 20, 99};
  InvertMatte(v.data(), 2, 2, 3);
  EXPECT_EQ(v, (Bytes{255, 245, 99, 0, 235, 99}));
}

struct WorkSizeCase {
  int W, H, maxSize, ww, wh;
};

class WorkingSize : public ::testing::TestWithParam<WorkSizeCase> {};

TEST_P(WorkingSize, FollowsTheScalingRule) {
  const WorkSizeCase c = GetParam();
  Bytes rgb(static_cast<size_t>(c.W) * c.H * 3, 90);
  TRQMatting m(rgb.data(), c.W, c.H, 3 * c.W, c.maxSize);
  EXPECT_EQ(impl_of(m).work_width, c.ww);
  EXPECT_EQ(impl_of(m).work_height, c.wh);
  EXPECT_EQ(impl_of(m).work_alpha.step, c.ww);  // packed working planes
}

INSTANTIATE_TEST_SUITE_P(Examples, WorkingSize,
                         ::testing::Values(WorkSizeCase{1920, 1080, 640, 640, 360},
                                           WorkSizeCase{801, 1203, 800, 532, 800},
                                           WorkSizeCase{1000, 750, 800, 1000, 750},
                                           WorkSizeCase{1281, 721, 720, 720, 405}, WorkSizeCase{5, 5, 800, 4, 5},
                                           WorkSizeCase{7, 9, 8, 4, 9}, WorkSizeCase{10, 6, 4, 4, 2}));

TEST_F(MattingTest, EmptyObjectHasNoMatte) {
  TRQMatting m;
  int step = -1;
  EXPECT_EQ(m.GetAlpha(&step), nullptr);
  EXPECT_EQ(step, 0);
  Bytes dst(16, 7);
  EXPECT_FALSE(m.MakeMatte(dst.data(), 0, 0, 4, 3, 1));
  EXPECT_FALSE(m.Refine(dst.data(), 0, 0, 4, 3, 1));
  EXPECT_FALSE(m.MakeMatteFromSegmRes(scene.seg.data(), W, H, W, dst.data(), W, 5, 0.5, 3, 1));
  EXPECT_EQ(dst, Bytes(16, 7));
  EXPECT_EQ(m.GetFImage(&step, 0), nullptr);
  EXPECT_EQ(step, 0);
  m.GetFImage(dst.data(), 4, 0);
  EXPECT_EQ(dst, Bytes(16, 7));
}

TEST_F(MattingTest, EveryMemberChecksTheSize) {
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, 800);
  const Bytes before(m.GetAlpha(static_cast<int*>(nullptr)), m.GetAlpha(static_cast<int*>(nullptr)) + W * H);
  Bytes dst(static_cast<size_t>(W + 1) * (H + 1), 7);
  const struct { int w, h; } wrong[] = {{W - 1, H}, {W, H + 1}, {0, 0}, {H, W}};
  for (const auto& s : wrong) {
    EXPECT_FALSE(m.MakeMatteFromSegmRes(scene.seg.data(), s.w, s.h, W, dst.data(), W, 5, 0.5, 3, 1));
    EXPECT_FALSE(m.MakeMatte(dst.data(), s.w, s.h, W, 3, 1));
    EXPECT_FALSE(m.Refine(dst.data(), s.w, s.h, W, 3, 1));
    m.Refine(scene.seg.data(), s.w, s.h, W, dst.data(), W, 3, 1);
    m.set_alpha(scene.seg.data(), s.w, s.h, W);
  }
  EXPECT_EQ(dst, Bytes(dst.size(), 7));
  int step = 0;
  const unsigned char* a = m.GetAlpha(&step);
  ASSERT_EQ(step, (W + 3) / 4 * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(a[y * step + x], 0);  // no segmentation: matte 0
  (void)before;
}

TEST_F(MattingTest, WithoutSegmentationMakeMatteFailsAndRequestsWork) {
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, 800);
  Bytes dst(static_cast<size_t>(W) * H, 7);
  EXPECT_FALSE(m.MakeMatte(dst.data(), W, H, W, 3, 1));
  EXPECT_EQ(dst, Bytes(dst.size(), 7));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(m.MakeMatteFromSegmRes(scene.seg.data(), W, H, W, dst.data(), W, 6, 0.5, 3, 1));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(out.rfind("\nnp=", 0), 0u) << out;
  EXPECT_GT(std::atoi(out.c_str() + 4), 0);
  EXPECT_EQ(out.find('\n', 1), std::string::npos);  // exactly one line, nothing else
}

TEST_F(MattingTest, WithSegmentationMakeMatteWorksUntilAPlainInit) {
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, scene.seg.data(), W, 800, 6, 0.5, 3, 5, 50, 1);
  TRQMattingImpl& im = impl_of(m);
  ASSERT_EQ(im.trimap.width, W);
  // Stored convention: the segmentation's 255 layer is 0 in the stored trimap.
  const int centre = (H / 2) * im.trimap.step + W / 2;
  EXPECT_EQ(static_cast<unsigned char*>(im.trimap.data)[centre], 0);
  EXPECT_EQ(static_cast<unsigned char*>(im.trimap.data)[0], 255);
  // Weights exist only where the stored trimap is not 0.
  EXPECT_EQ(im.up_index[(H / 2) * 2 * W + 2 * (W / 2)], -1);
  EXPECT_GE(im.up_index[0], 0);

  Bytes dst(static_cast<size_t>(W) * H, 7);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(m.MakeMatte(dst.data(), W, H, W, 3, 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("\nnp=", 0), 0u);
  EXPECT_EQ(dst[(H / 2) * W + W / 2], 255);  // returned in the segmentation's convention
  EXPECT_EQ(dst[0], 0);

  m.Init(scene.rgb.data(), W, H, 3 * W, 800);
  Bytes again(dst.size(), 7);
  EXPECT_FALSE(m.MakeMatte(again.data(), W, H, W, 3, 1));
  EXPECT_EQ(again, Bytes(again.size(), 7));
  EXPECT_TRUE(impl_of(m).trimap.data == nullptr);
}

TEST_F(MattingTest, SegmentationWithoutForegroundGivesAnEmptySystem) {
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, 800);
  Bytes seg(static_cast<size_t>(W) * H, 0), dst(seg.size(), 7);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(m.MakeMatteFromSegmRes(seg.data(), W, H, W, dst.data(), W, 6, 0.5, 3, 0));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nnp=0");
  EXPECT_EQ(dst, Bytes(dst.size(), 0));  // stored 255 everywhere, returned inverted
}

TEST_F(MattingTest, SetAlphaAndGetAlphaKeepTheStoredMatte) {
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, 800);
  impl_of(m).alpha_dirty = false;
  m.set_alpha(scene.alpha.data(), W, H, W);
  EXPECT_FALSE(impl_of(m).alpha_dirty);
  Bytes got(static_cast<size_t>(W + 2) * H, 9);
  m.GetAlpha(got.data(), W + 2);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) ASSERT_EQ(got[y * (W + 2) + x], scene.alpha[y * W + x]);
    ASSERT_EQ(got[y * (W + 2) + W], 9);
  }
  int step = 0;
  EXPECT_EQ(m.GetAlpha(&step), m.GetAlpha(static_cast<int*>(nullptr)));
  m.set_alpha(nullptr, W, H, W);  // ignored
  m.GetAlpha(got.data(), W + 2);
  EXPECT_EQ(got[W + 2 + 1], scene.alpha[W + 1]);
}

TEST_F(MattingTest, RefineWithTrimapMattesTheKnownEdge) {
  // The generated photograph is exactly I = aF + (1 - a)B: inside the band the
  // solved matte must follow the true alpha closely.
  const Scene big = make_scene(160, 120, 40.0, 4.0, 7);
  const int BW = big.W, BH = big.H;
  TRQMatting m(big.rgb.data(), BW, BH, 3 * BW, 800);
  Bytes tri(static_cast<size_t>(BW) * BH);
  for (int y = 0; y < BH; ++y)
    for (int x = 0; x < BW; ++x) {
      const double d = std::hypot(x + 0.5 - BW / 2.0, y + 0.5 - BH / 2.0);
      tri[y * BW + x] = d < 34 ? 255 : (d > 46 ? 0 : 128);
    }
  InvertMatte(tri.data(), BW, BH, BW);
  Bytes dst(tri.size());
  testing::internal::CaptureStdout();
  m.Refine(tri.data(), BW, BH, BW, dst.data(), BW, 1, 0);
  testing::internal::GetCapturedStdout();
  InvertMatte(dst.data(), BW, BH, BW);
  double err = 0;
  int n = 0;
  for (int i = 0; i < BW * BH; ++i) {
    if (tri[i] != 128) continue;
    err += std::abs(dst[i] - big.alpha[i]);
    ++n;
  }
  ASSERT_GT(n, 0);
  EXPECT_LT(err / n, 12.0) << "mean absolute alpha error in the band";
}

TEST_F(MattingTest, MakeMatteFromSegmentationFindsTheEdge) {
  const Scene big = make_scene(160, 120, 40.0, 4.0, 3);
  TRQMatting m(big.rgb.data(), big.W, big.H, 3 * big.W, 800);
  Bytes dst(static_cast<size_t>(big.W) * big.H);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.MakeMatteFromSegmRes(big.seg.data(), big.W, big.H, big.W, dst.data(), big.W, 8, 0.5, 3, 1));
  testing::internal::GetCapturedStdout();
  double err = 0;
  for (size_t i = 0; i < dst.size(); ++i) err += std::abs(dst[i] - big.alpha[i]);
  EXPECT_LT(err / dst.size(), 6.0);
  EXPECT_EQ(dst[(big.H / 2) * big.W + big.W / 2], 255);
  EXPECT_EQ(dst[0], 0);
}

TEST_F(MattingTest, TwoObjectsOnTwoThreadsGiveIdenticalMattes) {
  const Scene big = make_scene(200, 150, 50.0, 4.0, 11);
  auto run = [&](Bytes& out) {
    TRQMatting m(big.rgb.data(), big.W, big.H, 3 * big.W, 120);
    out.assign(static_cast<size_t>(big.W) * big.H, 0);
    m.MakeMatteFromSegmRes(big.seg.data(), big.W, big.H, big.W, out.data(), big.W, 8, 0.5, 3, 1);
  };
  Bytes serial, a, b;
  testing::internal::CaptureStdout();
  run(serial);
  std::thread t1([&] { run(a); });
  std::thread t2([&] { run(b); });
  t1.join();
  t2.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(a, serial);
  EXPECT_EQ(b, serial);
}

TEST_F(MattingTest, TinyImagesDoNotCrash) {
  for (int w : {1, 2, 3, 4, 5})
    for (int h : {1, 2, 3}) {
      const Scene s = make_scene(w, h, 1.0, 1.0);
      TRQMatting m(s.rgb.data(), w, h, 3 * w, s.seg.data(), w, 800, 2, 0.5, 3, 5, 50, 1);
      Bytes dst(static_cast<size_t>(w) * h, 7);
      testing::internal::CaptureStdout();
      EXPECT_TRUE(m.MakeMatte(dst.data(), w, h, w, 3, 1));
      EXPECT_TRUE(m.MakeMatteFromSegmRes(s.seg.data(), w, h, w, dst.data(), w, 2, 0.5, 3, 1));
      testing::internal::GetCapturedStdout();
    }
}

TEST_F(MattingTest, RepeatedMakeMatteSmoothsAgain) {
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, scene.seg.data(), W, 800, 6, 0.5, 3, 5, 50, 0);
  Bytes first(static_cast<size_t>(W) * H), second(first.size());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.MakeMatte(first.data(), W, H, W, 5, 0));
  ASSERT_TRUE(m.MakeMatte(second.data(), W, H, W, 5, 0));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);  // one count line per request
  // The second request starts from the first one's stored matte.
  Bytes stored(first.size());
  m.GetAlpha(stored.data(), W);
  InvertMatte(stored.data(), W, H, W);
  EXPECT_EQ(stored, second);
}

// The stored matte that a request must leave, stated directly: `pre` (the
// stored matte when the request began, or its new trimap) receives the
// up-sampled working alpha at every pixel where the guide is 128 and weights
// exist, (s[b] * 4096 + w * (s[a] - s[b])) >> 12, and is then smoothed.
Bytes expected_stored(TRQMattingImpl& im, Bytes pre, const Bytes& guide, int smoothWindow) {
  const int W = im.width, H = im.height;
  const unsigned char* s = static_cast<const unsigned char*>(im.work_alpha.data);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int a = im.up_index[y * 2 * W + 2 * x], b = im.up_index[y * 2 * W + 2 * x + 1];
      if (guide[y * W + x] != 128 || a < 0) continue;
      const int w = im.up_weights[y * W + x];
      pre[y * W + x] = static_cast<unsigned char>((s[b] * 4096 + w * (s[a] - s[b])) >> 12);
    }
  mat_smooth_boundary(pre.data(), W, H, W, pre.data(), W, smoothWindow);
  return pre;
}

Bytes stored_matte(TRQMatting& m, int W, int H) {
  Bytes a(static_cast<size_t>(W) * H);
  m.GetAlpha(a.data(), W);
  return a;
}

Bytes stored_trimap(TRQMattingImpl& im) {
  Bytes t(static_cast<size_t>(im.width) * im.height);
  kx::ipf_memcpy_2d(im.trimap.data, im.width, im.height, im.trimap.step, t.data(), im.width);
  return t;
}

TEST_F(MattingTest, SecondMakeMatteStartsFromTheFirstSmoothedMatte) {
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, scene.seg.data(), W, 800, 6, 0.5, 3, 5, 50, 0);
  TRQMattingImpl& im = impl_of(m);
  const Bytes tri = stored_trimap(im);
  Bytes first(static_cast<size_t>(W) * H), second(first.size());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.MakeMatte(first.data(), W, H, W, 5, 0));
  const Bytes afterFirst = stored_matte(m, W, H);
  EXPECT_EQ(afterFirst, expected_stored(im, tri, tri, 5));
  ASSERT_TRUE(m.MakeMatte(second.data(), W, H, W, 5, 0));
  testing::internal::GetCapturedStdout();
  const Bytes afterSecond = stored_matte(m, W, H);
  EXPECT_EQ(afterSecond, expected_stored(im, afterFirst, tri, 5));
  // Outside the band the smoothing acted a second time.
  int changed = 0;
  for (size_t i = 0; i < tri.size(); ++i) changed += tri[i] != 128 && afterSecond[i] != afterFirst[i];
  EXPECT_GT(changed, 0);
  EXPECT_NE(first, second);
}

TEST_F(MattingTest, BandPixelsWithoutWeightsKeepTheNewTrimapValue) {
  // Weights exist only where Init's stored trimap is not 0, i.e. off the
  // first disc. A later, smaller disc puts its band well inside the first one.
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, scene.seg.data(), W, 800, 3, 0.5, 3, 5, 50, 1);
  TRQMattingImpl& im = impl_of(m);
  const Bytes initTri = stored_trimap(im);
  const Scene small = make_scene(W, H, 7.0, 1.0, 3);
  Bytes tmp(static_cast<size_t>(W) * H);
  MakeTrimapFromSegRes(small.seg.data(), W, H, W, tmp.data(), W, 3, 0.5);
  InvertMatte(tmp.data(), W, H, W);
  int bandWithout = 0;
  for (size_t i = 0; i < tmp.size(); ++i) {
    if (tmp[i] != 128) continue;
    ASSERT_EQ(initTri[i], 0) << "band pixel " << i << " lies off the first disc";
    ASSERT_LT(im.up_index[2 * i], 0);
    ++bandWithout;
  }
  ASSERT_GT(bandWithout, 0);
  Bytes dst(tmp.size());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(m.MakeMatteFromSegmRes(small.seg.data(), W, H, W, dst.data(), W, 3, 0.5, 3, 0));
  testing::internal::GetCapturedStdout();
  // No band pixel is up-sampled: the stored matte is the smoothed new trimap.
  Bytes smoothed = tmp;
  mat_smooth_boundary(smoothed.data(), W, H, W, smoothed.data(), W, 3);
  EXPECT_EQ(stored_matte(m, W, H), smoothed);
  EXPECT_EQ(stored_matte(m, W, H), expected_stored(im, tmp, tmp, 3));
}

TEST_F(MattingTest, WorkingGridBelowFourByThreeSolvesNothing) {
  struct Case {
    int w, h, maxSize, ww, wh;
  };
  const Case cases[] = {{3, 3, 800, 0, 3}, {2, 5, 800, 0, 5}, {10, 6, 4, 4, 2},
                        {9, 9, 2, 0, 2},   {9, 9, 0, 0, 0},   {9, 9, -100, 0, 0}};
  for (const Case& c : cases) {
    const Scene s = make_scene(c.w, c.h, 2.0, 1.0);
    TRQMatting m(s.rgb.data(), c.w, c.h, 3 * c.w, s.seg.data(), c.w, c.maxSize, 2, 0.5, 3, 5, 50, 1);
    TRQMattingImpl& im = impl_of(m);
    ASSERT_EQ(im.work_width, c.ww) << c.w << "x" << c.h;
    ASSERT_EQ(im.work_height, c.wh) << c.w << "x" << c.h;
    for (int i = 0; i < 2 * c.w * c.h; ++i) ASSERT_EQ(im.up_index[i], -1) << c.w << "x" << c.h;
    Bytes tri = stored_trimap(im);
    Bytes dst(tri.size(), 7);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(m.MakeMatte(dst.data(), c.w, c.h, c.w, 3, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nnp=0") << c.w << "x" << c.h;
    mat_smooth_boundary(tri.data(), c.w, c.h, c.w, tri.data(), c.w, 3);
    EXPECT_EQ(stored_matte(m, c.w, c.h), tri) << c.w << "x" << c.h;
  }
}

TEST_F(MattingTest, EmptyObjectTakesOnlyTheEmptySize) {
  TRQMatting m;
  Bytes dst(4, 7);
  const unsigned char seg[4] = {255, 0, 0, 255};
  testing::internal::CaptureStdout();
  EXPECT_TRUE(m.MakeMatteFromSegmRes(seg, 0, 0, 2, dst.data(), 2, 3, 0.5, 3, 1));
  m.Refine(seg, 0, 0, 2, dst.data(), 2, 3, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nnp=0\nnp=0");
  m.set_alpha(seg, 0, 0, 2);
  m.SmoothBoundary(3, 1);
  m.GetAlpha(dst.data(), 2);
  EXPECT_EQ(dst, Bytes(4, 7));
  EXPECT_EQ(m.GetAlpha(static_cast<int*>(nullptr)), nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Colour estimate cache (GetFImage)
// ---------------------------------------------------------------------------

namespace {

// The estimate that the object must hand out for its current image and
// stored matte, computed directly.
Bytes direct_estimate(TRQMatting& m) {
  TRQMattingImpl& im = impl_of(m);
  Bytes f(static_cast<size_t>(im.width) * im.height * 3, 0);
  mat_estimate_fb_color(static_cast<const unsigned char*>(im.image.data), im.width, im.height, im.image.step,
                        static_cast<const unsigned char*>(im.alpha.data), im.alpha.step, f.data(), 3 * im.width,
                        nullptr, 0, 1, 253);
  return f;
}

Bytes copy_estimate(const unsigned char* p, int step, int W, int H) {
  Bytes f(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y) std::copy(p + y * step, p + y * step + 3 * W, f.begin() + y * 3 * W);
  return f;
}

// The estimate handed out for a mode, read with the step that came with it.
Bytes estimate_of(TRQMatting& m, int mode) {
  int step = 0;
  const unsigned char* p = m.GetFImage(&step, mode);
  return copy_estimate(p, step, impl_of(m).width, impl_of(m).height);
}

// A soft disc matte in the stored convention, offset by dx.
Bytes disc_matte(int W, int H, int dx) {
  Bytes a(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double d = std::hypot(x - W / 2.0 - dx, y - H / 2.0);
      a[y * W + x] = static_cast<unsigned char>(std::clamp((14.0 - d) * 40.0 + 128.0, 0.0, 255.0));
    }
  return a;
}

}  // namespace

TEST_F(MattingTest, FirstEstimateIsComputedWhateverTheMode) {
  for (int mode : {0, -1, 1}) {
    TRQMatting m(scene.rgb.data(), W, H, 3 * W, 800);
    m.set_alpha(disc_matte(W, H, 0).data(), W, H, W);
    int step = 0;
    const unsigned char* p = m.GetFImage(&step, mode);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(step, (3 * W + 3) / 4 * 4);
    EXPECT_FALSE(impl_of(m).alpha_dirty);
    EXPECT_EQ(copy_estimate(p, step, W, H), direct_estimate(m)) << "mode " << mode;
  }
}

TEST_F(MattingTest, EstimateCacheFollowsTheModes) {
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, 800);
  m.set_alpha(disc_matte(W, H, 0).data(), W, H, W);
  int step = 0;
  unsigned char* p = m.GetFImage(&step, 1);
  const Bytes first = copy_estimate(p, step, W, H);

  // set_alpha leaves the cache clean: -1 and 0 hand out the earlier estimate.
  m.set_alpha(disc_matte(W, H, 6).data(), W, H, W);
  const Bytes moved = direct_estimate(m);
  ASSERT_NE(moved, first);
  EXPECT_EQ(estimate_of(m, -1), first);
  EXPECT_EQ(estimate_of(m, 0), first);
  // A positive mode always recomputes, into the same buffer.
  EXPECT_EQ(m.GetFImage(&step, 1), p);
  EXPECT_EQ(copy_estimate(p, step, W, H), moved);
  EXPECT_EQ(m.GetFImage(nullptr, 1), p);

  // Smoothing marks the matte changed: -1 recomputes, then 0 keeps it.
  m.SmoothBoundary(5, 0);
  EXPECT_TRUE(impl_of(m).alpha_dirty);
  const Bytes smoothed = direct_estimate(m);
  EXPECT_EQ(estimate_of(m, -1), smoothed);
  EXPECT_FALSE(impl_of(m).alpha_dirty);
  m.set_alpha(disc_matte(W, H, -6).data(), W, H, W);
  EXPECT_EQ(estimate_of(m, 0), smoothed);

  // The copying overload hands out the same estimate.
  Bytes out(static_cast<size_t>(3 * W + 4) * H, 7);
  m.GetFImage(out.data(), 3 * W + 4, 0);
  for (int y = 0; y < H; ++y) {
    ASSERT_TRUE(std::equal(out.begin() + y * (3 * W + 4), out.begin() + y * (3 * W + 4) + 3 * W,
                           smoothed.begin() + y * 3 * W));
    ASSERT_EQ(out[y * (3 * W + 4) + 3 * W], 7);
  }
}

TEST_F(MattingTest, EstimateIsRecomputedOnlyAfterTheMatteWasRefined) {
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, 800);
  m.set_alpha(disc_matte(W, H, 0).data(), W, H, W);
  const Bytes first = estimate_of(m, -1);  // dirty since construction: computed
  // A change behind the object's back (through the matte pointer) is not seen
  // by mode -1: the second call hands out the cached estimate.
  int step = 0;
  unsigned char* a = m.GetAlpha(&step);
  const Bytes moved = disc_matte(W, H, 6);
  for (int y = 0; y < H; ++y) std::copy(&moved[y * W], &moved[y * W] + W, a + y * step);
  ASSERT_NE(direct_estimate(m), first);
  EXPECT_EQ(estimate_of(m, -1), first);
  // A Refine marks the matte changed: -1 computes again, then 0 keeps it.
  Bytes tri = disc_matte(W, H, 3), dst(tri.size());
  for (auto& v : tri) v = v == 0 || v == 255 ? v : 128;
  testing::internal::CaptureStdout();
  m.Refine(tri.data(), W, H, W, dst.data(), W, 3, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(impl_of(m).alpha_dirty);
  const Bytes refined = direct_estimate(m);
  EXPECT_EQ(estimate_of(m, -1), refined);
  m.set_alpha(disc_matte(W, H, -6).data(), W, H, W);
  EXPECT_EQ(estimate_of(m, 0), refined);
  // set_alpha leaves a dirty flag as it was, too.
  impl_of(m).alpha_dirty = true;
  m.set_alpha(moved.data(), W, H, W);
  EXPECT_TRUE(impl_of(m).alpha_dirty);
}

TEST_F(MattingTest, EstimateSurvivesInitAndFollowsASizeChange) {
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, 800);
  m.set_alpha(disc_matte(W, H, 0).data(), W, H, W);
  int step = 0;
  const Bytes first = estimate_of(m, 1);

  // Same size, another photograph: the cached estimate of the earlier one stays.
  const Scene other = make_scene(W, H, 10.0, 2.0, 99);
  m.Init(other.rgb.data(), W, H, 3 * W, 800);
  EXPECT_EQ(estimate_of(m, 0), first);

  // Another size: computed again whatever the mode.
  const Scene bigger = make_scene(W + 8, H + 4, 12.0, 2.0, 5);
  m.Init(bigger.rgb.data(), W + 8, H + 4, 3 * (W + 8), 800);
  m.set_alpha(disc_matte(W + 8, H + 4, 0).data(), W + 8, H + 4, W + 8);
  impl_of(m).alpha_dirty = false;
  const unsigned char* p = m.GetFImage(&step, 0);
  EXPECT_EQ(impl_of(m).fimage.width, W + 8);
  EXPECT_EQ(copy_estimate(p, step, W + 8, H + 4), direct_estimate(m));
}

TEST_F(MattingTest, EstimateKeepsTheImageWhereTheMatteIsNotMixed) {
  TRQMatting m(scene.rgb.data(), W, H, 3 * W, 800);
  Bytes a = disc_matte(W, H, 0);
  a[0] = 254;  // opaque in the stored convention
  m.set_alpha(a.data(), W, H, W);
  int step = 0;
  const unsigned char* p = m.GetFImage(&step, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const unsigned char v = a[y * W + x];
      if (v != 0 && v != 254 && v != 255) continue;
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(p[y * step + 3 * x + c], scene.rgb[(y * W + x) * 3 + c]) << x << "," << y;
    }
}
