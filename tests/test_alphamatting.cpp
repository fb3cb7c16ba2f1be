// End-to-end mattes of real photographs: the benchmark photographs of the
// shared data folder (photograph, trimap, ground-truth alpha) go through the
// matting object's trimap request, and the matte must stay close to the
// ground truth in the unknown band. Skipped when the photographs or the PNG
// reader are not available.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "softedge.h"
#ifdef SOFTEDGE_HAVE_PNG
#include "png_io.h"
#endif

namespace {

struct PhotoCase {
  const char* name;
  double max_band_error;  // mean absolute alpha error over the unknown band, in levels
};

class AlphaMattingPhotographs : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(AlphaMattingPhotographs, MatteFollowsTheGroundTruth) {
#ifndef SOFTEDGE_HAVE_PNG
  GTEST_SKIP() << "built without the PNG reader";
#else
  const std::string dir = SOFTEDGE_SHARED_DATA "/alphamatting/";
  const std::string name = GetParam().name;
  softedge_tools::PngImage img, tri, gt;
  std::string err;
  if (!softedge_tools::read_png(dir + "input/" + name, 3, img, err) ||
      !softedge_tools::read_png(dir + "trimap/" + name, 1, tri, err) ||
      !softedge_tools::read_png(dir + "gt/" + name, 1, gt, err))
    GTEST_SKIP() << "benchmark photographs not available: " << err;
  const int W = img.width, H = img.height;
  ASSERT_EQ(tri.width, W);
  ASSERT_EQ(gt.height, H);

  // A small working size keeps the solve quick; the guided up-sampling brings
  // the alpha back to full size.
  TRQMatting m(img.pixels.data(), W, H, 3 * W, 400);
  std::vector<unsigned char> stored = tri.pixels, matte(static_cast<size_t>(W) * H);
  InvertMatte(stored.data(), W, H, W);
  testing::internal::CaptureStdout();
  m.Refine(stored.data(), W, H, W, matte.data(), W, 3, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("\nnp=", 0), 0u);
  InvertMatte(matte.data(), W, H, W);

  double band = 0;
  long n = 0;
  for (size_t i = 0; i < matte.size(); ++i) {
    if (tri.pixels[i] != 128) continue;
    band += std::fabs(static_cast<double>(matte[i]) - gt.pixels[i]);
    ++n;
  }
  ASSERT_GT(n, 0);
  const double mean = band / n;
  std::printf("%s: mean band error %.2f over %ld pixels\n", name.c_str(), mean, n);
  EXPECT_LT(mean, GetParam().max_band_error);
#endif
}

INSTANTIATE_TEST_SUITE_P(Benchmark, AlphaMattingPhotographs,
                         // Bounds about 1.5 times the errors measured when the
                         // test was written (10.3, 34.1, 31.5, 19.6, 53.3): the
                         // wire-mesh basket of GT25 is the hardest case.
                         ::testing::Values(PhotoCase{"GT01.png", 16}, PhotoCase{"GT04.png", 50},
                                           PhotoCase{"GT11.png", 47}, PhotoCase{"GT18.png", 30},
                                           PhotoCase{"GT25.png", 80}),
                         [](const ::testing::TestParamInfo<PhotoCase>& info) {
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
