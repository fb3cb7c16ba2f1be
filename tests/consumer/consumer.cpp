// An application's view of an installed softedge: it includes only the
// umbrella header, mattes a generated photograph (a disc with a soft rim on a
// graded background) through TRQMatting and checks that the result is a matte.
#include <softedge.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kW = 161, kH = 123;
constexpr double kCx = 83.5, kCy = 60.25, kR = 38.0;

// Coverage of the disc at a pixel: a linear rim three pixels wide.
double coverage(int x, int y) {
  const double d = std::hypot(x - kCx, y - kCy);
  const double a = (kR + 1.5 - d) / 3.0;
  return a < 0 ? 0 : a > 1 ? 1 : a;
}

unsigned char to_byte(double v) { return static_cast<unsigned char>(std::lround(v < 0 ? 0 : v > 255 ? 255 : v)); }

}  // namespace

int main() {
  std::vector<unsigned char> rgb(static_cast<size_t>(kW) * kH * 3), seg(static_cast<size_t>(kW) * kH);
  std::vector<double> truth(seg.size());
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const size_t i = static_cast<size_t>(y) * kW + x;
      const double a = coverage(x, y);
      const double fg[3] = {220, 150 + 0.3 * y, 40};
      const double bg[3] = {30 + 0.5 * x, 60, 170 - 0.4 * y};
      for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = to_byte(a * fg[c] + (1 - a) * bg[c]);
      truth[i] = 255 * a;
      seg[i] = a >= 0.5 ? 255 : 0;
    }
  }

  TRQMatting matting(rgb.data(), kW, kH, 3 * kW, 800);
  std::vector<unsigned char> alpha(seg.size(), 7);
  if (!matting.MakeMatteFromSegmRes(seg.data(), kW, kH, kW, alpha.data(), kW, 12, 0.1, 5, 1)) {
    std::fprintf(stderr, "consumer: MakeMatteFromSegmRes refused a %d x %d request\n", kW, kH);
    return 1;
  }
  std::printf("\n");

  // Far from the rim the matte must be the segmentation; across it, soft.
  int wrong = 0, soft = 0, rim = 0;
  double rim_error = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const size_t i = static_cast<size_t>(y) * kW + x;
      const double d = std::hypot(x - kCx, y - kCy);
      const int a = alpha[i];
      if (d < kR - 8 && a != 255) ++wrong;
      if (d > kR + 8 && a != 0) ++wrong;
      if (a > 0 && a < 255) ++soft;
      if (std::fabs(d - kR) < 3) {
        ++rim;
        rim_error += std::fabs(a - truth[i]);
      }
    }
  }
  rim_error /= rim;
  std::printf("consumer: %d soft pixels, mean error %.1f over the rim, %d pixels wrong away from it\n", soft,
              rim_error, wrong);
  const bool ok = wrong == 0 && soft > 2 * kR && rim_error < 32;
  std::printf("consumer: %s\n", ok ? "the result is a matte" : "the result is NOT a matte");
  return ok ? 0 : 1;
}
