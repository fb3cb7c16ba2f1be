// Colour-correction brushes: pull the colours under a stroke (or under a map
// of painted reference colours) towards a colour or push them away from it,
// the more strongly the lower the alpha, and blend the result back by coverage.
#include <algorithm>
#include <cmath>

#include "softedge/colour_tools.h"

namespace {

using byte = unsigned char;

inline const byte* row_at(const byte* p, int y, int step) { return p + static_cast<long>(y) * step; }
inline byte* row_at(byte* p, int y, int step) { return p + static_cast<long>(y) * step; }

// Moves the three colour bytes of out towards the target colour of a pixel
// with alpha a, image colour I and chosen colour R, with weight w.
inline void correct_pixel(const byte* I, const byte* R, bool pull, int a, int w, byte* out) {
  const float t = static_cast<float>(255 - a) / 255.0f;
  for (int ch = 0; ch < 3; ++ch) {
    const int i = I[ch];
    const int d = pull ? R[ch] - i : i - R[ch];
    // Pull reaches R at alpha 0; push reaches the mirror image of R about I.
    const int v = static_cast<int>(std::fma(static_cast<float>(d), t, static_cast<float>(i)) + 0.5f);
    const int o = out[ch] + (((v - out[ch]) * w + 127) >> 8);
    out[ch] = static_cast<byte>(std::min(255, std::max(0, o)));
  }
}

}  // namespace

void mat_merge_f_color(const unsigned char* image, int W, int H, int imageStep, unsigned char* correctedColorMap,
                       int correctedStep) {
  if (W <= 0 || H <= 0) return;
  for (int y = 0; y < H; ++y) {
    const byte* I = row_at(image, y, imageStep);
    byte* k = row_at(correctedColorMap, y, correctedStep);
    for (int x = 0; x < W; ++x, I += 3, k += 4) {
      // (k - I) * a / 256 stays within (k - I), so no clamp is needed.
      const int a = k[3];
      for (int ch = 0; ch < 3; ++ch) k[ch] = static_cast<byte>(I[ch] + (((k[ch] - I[ch]) * a + 127) >> 8));
    }
  }
}

void mat_update_reference_color(unsigned char* referenceColorMap, int W, int H, int referenceStep,
                                const unsigned char* brushColor, const unsigned char* mask, int maskStep) {
  if (W <= 0 || H <= 0) return;
  const byte flag = brushColor[3] > 128 ? 1 : 0;
  for (int y = 0; y < H; ++y) {
    byte* r = row_at(referenceColorMap, y, referenceStep);
    const byte* m = row_at(mask, y, maskStep);
    for (int x = 0; x < W; ++x, r += 4) {
      if (m[x] <= (r[3] & 0xFE)) continue;
      r[0] = brushColor[0];
      r[1] = brushColor[1];
      r[2] = brushColor[2];
      r[3] = static_cast<byte>((m[x] & 0xFE) | flag);
    }
  }
}

void mat_improve_foreground(const unsigned char* image, int W, int H, int imageStep,
                            const unsigned char* referenceColorMap, int referenceStep, const unsigned char* alpha,
                            int alphaStep, unsigned char* correctedColorMap, int correctedStep,
                            unsigned char minAlpha) {
  if (W <= 0 || H <= 0) return;
  for (int y = 0; y < H; ++y) {
    const byte* I = row_at(image, y, imageStep);
    const byte* ref = row_at(referenceColorMap, y, referenceStep);
    const byte* A = row_at(alpha, y, alphaStep);
    byte* out = row_at(correctedColorMap, y, correctedStep);
    for (int x = 0; x < W; ++x, I += 3, ref += 4, out += 4) {
      const int a = A[x];
      if (a < minAlpha || a == 255) continue;
      const int r = ref[3];
      if (r == 0) continue;
      // The whole control byte, direction bit included, is the weight.
      correct_pixel(I, ref, (r & 1) != 0, a, r, out);
      out[3] = static_cast<byte>(std::max<int>(out[3], r));
    }
  }
}

void mat_improve_foreground(const unsigned char* image, int W, int H, int imageStep, const unsigned char* alpha,
                            int alphaStep, const unsigned char* brush, int brushStep, unsigned char* done,
                            int doneStep, unsigned char* correctedColorMap, int correctedStep,
                            const unsigned char* brushColor, const unsigned char* /*unused*/,
                            unsigned char minAlpha) {
  if (W <= 0 || H <= 0) return;
  const bool pull = brushColor[3] > 128;
  for (int y = 0; y < H; ++y) {
    const byte* I = row_at(image, y, imageStep);
    const byte* A = row_at(alpha, y, alphaStep);
    const byte* B = row_at(brush, y, brushStep);
    byte* dn = row_at(done, y, doneStep);
    byte* out = row_at(correctedColorMap, y, correctedStep);
    for (int x = 0; x < W; ++x, I += 3, out += 4) {
      const int b = B[x];
      // Each strength is applied once: a repeated stroke finds done = brush.
      if (dn[x] >= b) continue;
      const int a = A[x];
      if (a < minAlpha) continue;
      correct_pixel(I, brushColor, pull, a, b, out);
      dn[x] = static_cast<byte>(b);
      out[3] = static_cast<byte>(std::max<int>(out[3], b));
    }
  }
}
