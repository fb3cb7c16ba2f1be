// Tests of the single-pixel BGR <-> Lab and BGR <-> YUV conversions: the
// hand-worked pixels, exact integer references for YUV over every input,
// a long-double reference for Lab on a grid, and the round trips that hold.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "softedge/kx_colour_space.h"

namespace {

using Pixel = std::array<unsigned char, 3>;
using Convert = void (*)(const unsigned char*, unsigned char*);

Pixel convert(Convert f, Pixel src) {
  Pixel dst{7, 7, 7};
  f(src.data(), dst.data());
  return dst;
}

struct WorkedCase {
  const char* name;
  Convert f;
  Pixel src, expected;
};

const WorkedCase kWorked[] = {
    {"bgr2lab white", kx::ipf_bgr2lab, {255, 255, 255}, {255, 128, 128}},
    {"bgr2lab black", kx::ipf_bgr2lab, {0, 0, 0}, {0, 128, 128}},
    {"bgr2lab 50,100,150", kx::ipf_bgr2lab, {50, 100, 150}, {120, 148, 173}},
    {"bgr2lab red", kx::ipf_bgr2lab, {0, 0, 255}, {138, 231, 214}},
    {"bgr2lab blue (b8 negative)", kx::ipf_bgr2lab, {255, 0, 0}, {82, 228, 0}},
    {"lab2bgr white", kx::ipf_lab2bgr, {255, 128, 128}, {255, 255, 255}},
    {"lab2bgr black", kx::ipf_lab2bgr, {0, 128, 128}, {0, 0, 0}},
    {"lab2bgr 120,148,173", kx::ipf_lab2bgr, {120, 148, 173}, {50, 100, 150}},
    {"bgr2yuv white", kx::ipf_bgr2yuv, {255, 255, 255}, {255, 128, 128}},
    {"bgr2yuv blue", kx::ipf_bgr2yuv, {255, 0, 0}, {29, 255, 107}},
    {"yuv2bgr blue", kx::ipf_yuv2bgr, {29, 255, 107}, {254, 0, 0}},
    {"yuv2bgr red wraps", kx::ipf_yuv2bgr, {255, 128, 255}, {255, 164, 177}},
    {"yuv2bgr red negative", kx::ipf_yuv2bgr, {0, 128, 0}, {0, 91, 0}},
};

TEST(ColourSpace, WorkedPixels) {
  for (const auto& c : kWorked) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert(c.f, c.src), c.expected);
  }
}

TEST(ColourSpace, NullPointersDoNothing) {
  for (Convert f : {kx::ipf_bgr2lab, kx::ipf_lab2bgr, kx::ipf_bgr2yuv, kx::ipf_yuv2bgr}) {
    Pixel src{10, 20, 30}, dst{1, 2, 3};
    f(nullptr, dst.data());
    EXPECT_EQ(dst, (Pixel{1, 2, 3}));
    f(src.data(), nullptr);
    EXPECT_EQ(src, (Pixel{10, 20, 30}));
  }
}

// floor(n / d) for d > 0.
long floor_div(long n, long d) { return n >= 0 ? n / d : -((-n + d - 1) / d); }

// The truncating byte store applied to the exact rational n / d. Where n / d
// is an integer the computed double may fall just below it, so the tests
// also accept the store of a value just below.
int store_exact(long n, long d) { return n <= 0 ? 0 : static_cast<int>(floor_div(n, d) & 0xFF); }

// BGR -> YUV in exact integer arithmetic (the coefficients are decimal), so
// that only exact ties, where rounding error may fall either way, may differ.
TEST(ColourSpace, Bgr2YuvMatchesExactArithmetic) {
  long ties = 0;
  for (int B = 0; B < 256; ++B)
    for (int G = 0; G < 256; ++G)
      for (int R = 0; R < 256; ++R) {
        const Pixel out = convert(kx::ipf_bgr2yuv, {Pixel::value_type(B), Pixel::value_type(G), Pixel::value_type(R)});
        const long y1000 = 299L * R + 587L * G + 114L * B;            // 1000 Y
        const long yn = y1000 + 500, un = (1000L * B - y1000) * 564 + 128500000,
                   vn = (1000L * R - y1000) * 713 + 128500000;         // scaled by 1e3, 1e6, 1e6
        const long ns[3] = {yn, un, vn}, ds[3] = {1000, 1000000, 1000000};
        for (int c = 0; c < 3; ++c) {
          const int want = store_exact(ns[c], ds[c]);
          if (ns[c] % ds[c] == 0) {
            ++ties;
            const int below = store_exact(ns[c] - 1, ds[c]);
            ASSERT_TRUE(out[c] == want || out[c] == below) << B << " " << G << " " << R << " ch " << c;
          } else {
            ASSERT_EQ(out[c], want) << B << " " << G << " " << R << " ch " << c;
          }
        }
      }
  EXPECT_GT(ties, 0);  // the tie branch was exercised
}

// YUV -> BGR likewise, including the wrap above 255 and the zero below 0.
TEST(ColourSpace, Yuv2BgrMatchesExactArithmetic) {
  for (int Y = 0; Y < 256; ++Y)
    for (int U = 0; U < 256; ++U)
      for (int V = 0; V < 256; ++V) {
        const Pixel out = convert(kx::ipf_yuv2bgr, {Pixel::value_type(Y), Pixel::value_type(U), Pixel::value_type(V)});
        const long u = U - 128, v = V - 128;
        const long bn = 1000L * Y + 1773L * u + 500;               // B scaled by 1e3
        const long gn = 10000L * Y - 3443L * u - 7144L * v + 5000;  // G scaled by 1e4
        const long rn = 10000L * Y + 14025L * v + 5000;             // R scaled by 1e4
        const long ns[3] = {bn, gn, rn}, ds[3] = {1000, 10000, 10000};
        for (int c = 0; c < 3; ++c) {
          const int want = store_exact(ns[c], ds[c]);
          if (ns[c] % ds[c] == 0) {
            const int below = store_exact(ns[c] - 1, ds[c]);
            ASSERT_TRUE(out[c] == want || out[c] == below) << Y << " " << U << " " << V << " ch " << c;
          } else {
            ASSERT_EQ(out[c], want) << Y << " " << U << " " << V << " ch " << c;
          }
        }
      }
}

// Where nothing wraps or clips, BGR -> YUV -> BGR is off by at most one.
TEST(ColourSpace, YuvRoundTripWithinOne) {
  for (int B = 2; B < 254; B += 3)
    for (int G = 2; G < 254; G += 3)
      for (int R = 2; R < 254; R += 3) {
        const Pixel s{Pixel::value_type(B), Pixel::value_type(G), Pixel::value_type(R)};
        const Pixel e = convert(kx::ipf_yuv2bgr, convert(kx::ipf_bgr2yuv, s));
        for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(e[c] - s[c]), 1) << B << " " << G << " " << R;
      }
}

// Long-double evaluation of the Lab formulas, without fused steps, giving
// the value just before each byte store.
struct LabRef {
  static long double lin(long double v) {
    return v > 0.03928L ? std::pow((v + 0.055L) / 1.055L, 2.4L) : v / 12.92L;
  }
  static long double f(long double v) {
    return v > 0.008856L ? std::cbrt(v) : v * 7.78L + 16.0L / 116.0L;
  }
  static std::array<long double, 3> forward(Pixel p) {
    const long double b = lin(p[0] / 255.0L), g = lin(p[1] / 255.0L), r = lin(p[2] / 255.0L);
    const long double X = 0.431L * r + 0.342L * g + 0.178L * b;
    const long double Y = 0.222L * r + 0.707L * g + 0.071L * b;
    const long double Z = 0.020L * r + 0.130L * g + 0.939L * b;
    const long double L = Y > 0.008856L ? 116.0L * std::cbrt(Y) - 16.0L : 903.3L * Y;
    const long double fX = f(X / 0.951L), fY = f(Y), fZ = f(Z / 1.089L);
    return {L * 2.5599L, 128.0L + 635.0L * (fX - fY), 128.0L + 254.0L * (fY - fZ)};
  }
  // Encoded sRGB values of B, G, R before the clamp and the scale by 255.999.
  static std::array<long double, 3> backward(Pixel p) {
    const long double L = p[0] / 2.55L, a = (p[1] - 128.0L) / 1.27L, b = (p[2] - 128.0L) / 1.27L;
    const long double fy = (L + 16.0L) / 116.0L;
    long double Y = fy * fy * fy, fx, fz;
    if (Y > 0.008856L) {
      fx = fy + a / 500.0L;
      fz = fy - b / 200.0L;
    } else {
      Y = L / 903.3L;
      fx = std::cbrt(Y) + a / 500.0L / 7.787L;
      fz = std::cbrt(Y) - b / 200.0L / 7.787L;
    }
    const long double X = 0.951L * fx * fx * fx, Z = 1.089L * fz * fz * fz;
    const long double lin[3] = {0.068L * X - 0.229L * Y + 1.069L * Z, -0.969L * X + 1.876L * Y + 0.042L * Z,
                                3.063L * X - 1.393L * Y - 0.476L * Z};
    std::array<long double, 3> out{};
    for (int c = 0; c < 3; ++c)
      out[c] = lin[c] > 0.00304L ? 1.055L * std::pow(lin[c], 1.0L / 2.4L) - 0.055L : lin[c] * 12.92L;
    return out;
  }
};

// The byte the reference gives, and whether it sits so close to a byte
// boundary that the double computation may land on the other side.
struct RefByte {
  int value;
  bool near_boundary;
};

RefByte truncating_store(long double v) {
  const long double fl = std::floor(v);
  const bool near = v - fl < 1e-9L || fl + 1 - v < 1e-9L;
  return {v <= 0 ? 0 : static_cast<int>(static_cast<std::int64_t>(fl) & 0xFF), near};
}

RefByte clamped_store(long double v) {
  if (v <= 0) return {0, v > -1e-12L};
  if (v >= 1) return {255, v < 1 + 1e-12L};
  return truncating_store(v * 255.999L);
}

void expect_near_ref(const Pixel& out, const RefByte (&ref)[3], const Pixel& src) {
  for (int c = 0; c < 3; ++c) {
    if (ref[c].near_boundary)
      EXPECT_LE(std::abs(out[c] - ref[c].value), 1) << int(src[0]) << " " << int(src[1]) << " " << int(src[2]);
    else
      EXPECT_EQ(out[c], ref[c].value) << int(src[0]) << " " << int(src[1]) << " " << int(src[2]) << " ch " << c;
  }
}

TEST(ColourSpace, Bgr2LabMatchesReference) {
  for (int B = 0; B < 256; B += 5)
    for (int G = 0; G < 256; G += 5)
      for (int R = 0; R < 256; R += 5) {
        const Pixel s{Pixel::value_type(B), Pixel::value_type(G), Pixel::value_type(R)};
        const auto v = LabRef::forward(s);
        const RefByte ref[3] = {truncating_store(v[0]), truncating_store(v[1]), truncating_store(v[2])};
        // Over all inputs the values stay below 256: nothing wraps.
        for (int c = 0; c < 3; ++c) ASSERT_LT(v[c], 256.0L);
        expect_near_ref(convert(kx::ipf_bgr2lab, s), ref, s);
      }
}

TEST(ColourSpace, Lab2BgrMatchesReference) {
  for (int L = 0; L < 256; L += 3)
    for (int a = 0; a < 256; a += 3)
      for (int b = 0; b < 256; b += 3) {
        const Pixel s{Pixel::value_type(L), Pixel::value_type(a), Pixel::value_type(b)};
        const auto v = LabRef::backward(s);
        const RefByte ref[3] = {clamped_store(v[0]), clamped_store(v[1]), clamped_store(v[2])};
        expect_near_ref(convert(kx::ipf_lab2bgr, s), ref, s);
        if (HasFailure()) return;
      }
}

// The Lab round trips are close, not exact: L8 steps by 1/2.56 of L*, the
// matrix leaves greys a trace of b*, and the dark branches of the two ways
// differ. Greys come back within 3 levels, and the grey axis of Lab (a8 = b8
// = 128) comes back within one L8 step.
TEST(ColourSpace, LabRoundTripsOfGreysStayClose) {
  for (int v = 0; v < 256; ++v) {
    const Pixel grey{Pixel::value_type(v), Pixel::value_type(v), Pixel::value_type(v)};
    const Pixel back = convert(kx::ipf_lab2bgr, convert(kx::ipf_bgr2lab, grey));
    for (int c = 0; c < 3; ++c) ASSERT_LE(std::abs(back[c] - v), 3) << v;

    const Pixel lab{Pixel::value_type(v), 128, 128};
    const Pixel again = convert(kx::ipf_bgr2lab, convert(kx::ipf_lab2bgr, lab));
    ASSERT_LE(std::abs(again[0] - v), 1) << v;
  }
}

}  // namespace
