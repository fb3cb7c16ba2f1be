// Tests of the typed conversions (element fill, depth conversion, colour to
// gray, gray to colour, channel-count change) over every channel kind and
// channel count, against plain references of the saturation and store rules
// on random padded buffers, plus the worked examples and do-nothing cases.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <type_traits>
#include <vector>

#include "softedge/kx_pixel_ops.h"
#include "strided_buffer.h"

namespace {

using softedge_test::StridedBuffer;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Element size of each kind 0 to 5.
const int kBytes[6] = {1, 1, 2, 2, 4, 4};

// The low four bits hold the kind and the bits above them the element size in bytes, so kind 2
// gives 0x22 and kind 5 gives 0x45.
int depth_code(int kind) { return (kBytes[kind] << 4) | kind; }
// The channel count sits from bit 8 upward: kind 5 with three channels is 0x345.
int type_code(int kind, int channels) { return (channels << 8) | depth_code(kind); }

// Goes through memcpy because a padded row may start at an address that is not aligned for T. Each
// of the element types used here converts to double without loss, so references computed in double
// start from the exact stored value.
template <typename T>
double read_as(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<double>(v);
}
template <typename T>
void write_as(unsigned char* p, long long n, double x) {
  // Float elements take their value from x and integer elements from n. The two arguments exist so
  // that one function signature fits the writer table; the one that does not apply is ignored.
  const T v = std::is_floating_point<T>::value ? static_cast<T>(x) : static_cast<T>(n);
  std::memcpy(p, &v, sizeof v);
}

// Reads the element of `kind` at p as a double.
double read_elem(int kind, const unsigned char* p) {
  // Indexed directly by kind with no range check, so callers must pass 0 to 5. Kinds 0 and 1 share
  // the uint8_t reader.
  static double (*const readers[6])(const unsigned char*) = {&read_as<uint8_t>,  &read_as<uint8_t>,
                                                             &read_as<int16_t>,  &read_as<uint16_t>,
                                                             &read_as<int32_t>,  &read_as<float>};
  return readers[kind](p);
}

// Writes the integer n (already within the kind's range) or, for float, the
// float nearest to x, as an element of `kind` at p.
void write_elem(int kind, unsigned char* p, long long n, double x = 0) {
  // Same order as the reader table, and the two must stay in step. Since x defaults to 0, a kind 5
  // call that leaves it out writes 0.0f whatever n is.
  static void (*const writers[6])(unsigned char*, long long, double) = {
      &write_as<uint8_t>, &write_as<uint8_t>, &write_as<int16_t>, &write_as<uint16_t>, &write_as<int32_t>,
      &write_as<float>};
  writers[kind](p, n, x);
}

// Saturation rule of each kind, written directly from its table.
void ref_saturate(int kind, double v, unsigned char* p) {
  if (kind == 5) {
    // NaN is passed through as it is, while infinities and values beyond the float range clamp to
    // the largest finite float: 3.5e38 and +infinity both become FLT_MAX.
    const double c = std::isnan(v) ? v : std::min(std::max(v, -static_cast<double>(FLT_MAX)), static_cast<double>(FLT_MAX));
    write_elem(5, p, 0, c);
    return;
  }
  const double lo[5] = {0, 0, -32768, 0, -2147483648.0};
  const double hi[5] = {255, 255, 32767, 65535, 2147483647.0};
  // NaN has to leave before the clamp. It compares false with both limits, so min and max would
  // hand it on to the integer cast, which has no defined result for it.
  if (std::isnan(v)) return write_elem(kind, p, 0);
  // The fraction is dropped toward zero and the result is then clamped. For kind 0, 12.9 gives 12,
  // -0.99 gives 0 and 300.7 gives 255; for kind 2, -32768.5 gives -32768.
  const double t = std::min(std::max(std::trunc(v), lo[kind]), hi[kind]);
  write_elem(kind, p, static_cast<long long>(t));
}

// Store without saturation: 32-bit truncation (unsigned for kinds 0, 1, 3),
// low bits kept.
void ref_store_truncated(int kind, double v, unsigned char* p) {
  if (kind == 5) return write_elem(5, p, 0, v);
  // Decides which 32-bit range the value passes through before its low bits are taken. Kind 2 uses
  // the signed range, so its negative values survive, while for kinds 0, 1 and 3 a negative value
  // becomes 0.
  const bool isUnsigned = kind == 0 || kind == 1 || kind == 3;
  long long t = 0;
  if (!std::isnan(v)) {
    // Clamping happens at 32 bits, not at the width of the element, which is how this store
    // differs from ref_saturate. For kind 0, 350 stays 350 here and is cut to its low byte, 94,
    // further down, where saturation would give 255.
    const double lo = isUnsigned ? 0.0 : -2147483648.0, hi = isUnsigned ? 4294967295.0 : 2147483647.0;
    t = static_cast<long long>(std::min(std::max(std::trunc(v), lo), hi));
  }
  const long long mask = kind <= 1 ? 0xff : kind <= 3 ? 0xffff : 0xffffffffLL;
  long long low = t & mask;
  // The masked value is not negative, so the two signed kinds need their sign restored. For kind
  // 2, 40000 has its top bit set and becomes 40000 - 65536 = -25536, while 70000 masks to 4464 and
  // stays.
  if (kind == 2 && low >= 32768) low -= 65536;
  if (kind == 4 && low >= 2147483648LL) low -= 4294967296LL;
  write_elem(kind, p, low);
}

// A random element of `kind` (floats over many magnitudes and edge values).
void random_elem(int kind, std::mt19937& rng, unsigned char* p) {
  if (kind == 5) {
    static const double edgeValues[] = {0.0, -0.0, 0.5, -0.5, 1.2, 255.9, -1e30, 3e38, FLT_MAX, -FLT_MAX,
                                      kInf, -kInf, kNaN, 1e-40, 70000.5, -40000.25};
    // Picks below 16 index the sixteen edge values, so about two floats in three are edge cases.
    // The rest are a fraction between -1 and 1 scaled by a power of two from -40 to 39.
    const unsigned pick = rng() % 24;
    double v;
    if (pick < 16)
      v = edgeValues[pick];
    else
      v = std::ldexp(static_cast<double>(static_cast<int>(rng() % 2000001) - 1000000) / 1e6,
                     static_cast<int>(rng() % 80) - 40);
    write_elem(5, p, 0, v);
    return;
  }
  // Every bit pattern is a valid integer element, so random bytes cover the full range of kinds 0
  // to 4, both extremes included.
  for (int b = 0; b < kBytes[kind]; ++b) p[b] = static_cast<unsigned char>(rng());
}

StridedBuffer random_image(int kind, int channels, int width, int height, int pad, unsigned seed) {
  StridedBuffer b(width * channels * kBytes[kind], height, pad, seed);
  // The element generator gets a seed derived from, but different to, the one handed to the
  // buffer. The loops below overwrite just the width * channels elements of each row and leave the
  // bytes after them as the constructor set them.
  std::mt19937 rng(seed * 7 + 1);
  for (int r = 0; r < height; ++r)
    for (int i = 0; i < width * channels; ++i) random_elem(kind, rng, b.row(r) + i * kBytes[kind]);
  return b;
}

// ---------------------------------------------------------------------------
// zouFillBits
// ---------------------------------------------------------------------------

TEST(FillBitsTest, EveryKindMatchesTheSaturationRule) {
  // Values sit on both sides of the limits of the integer kinds, such as 255.99 and 256.0, or
  // -32768.5 and -32769.0, so that truncating and clamping in the wrong order or at the wrong
  // bound shows up.
  const double values[] = {0.0,    -0.0,        300.7,      -3.0,       12.9,        -1.5,        255.0,
                           255.99, 256.0,       -0.99,      -32768.5,   -32769.0,    32767.9,     65535.5,
                           65536,  -1e10,       1e10,       2147483647.5, -2147483648.9, 3.5e38, -3.5e38,
                           kInf,   -kInf,       kNaN,       1e-45,      FLT_MAX,     -12.7};
  for (int kind = 0; kind < 6; ++kind)
    for (double v : values) {
      // Five elements of the widest kind take 20 bytes and 8 more follow as a guard. Both vectors
      // start as 0xcd and are compared whole, so writing too many elements, or elements of the
      // wrong size, fails as well as a wrong value.
      std::vector<unsigned char> got(4 * 5 + 8, 0xcd), want = got;
      for (int i = 0; i < 5; ++i) ref_saturate(kind, v, want.data() + i * kBytes[kind]);
      kx::zouFillBits(got.data(), depth_code(kind), 5, v);
      EXPECT_EQ(got, want) << "kind " << kind << " value " << v;
    }
}

TEST(FillBitsTest, WorkedExamples) {
  unsigned char u8 = 7;
  kx::zouFillBits(&u8, 0x11, 1, 300.7);
  EXPECT_EQ(u8, 255);
  kx::zouFillBits(&u8, 0x11, 1, -3);
  EXPECT_EQ(u8, 0);
  // Code 0x10 is kind 0, the other 8-bit kind, which truncates in the same way as kind 1.
  kx::zouFillBits(&u8, 0x10, 1, 12.9);
  EXPECT_EQ(u8, 12);
  kx::zouFillBits(&u8, 0x11, 1, kNaN);
  EXPECT_EQ(u8, 0);
  int16_t s16 = 0;
  kx::zouFillBits(&s16, 0x22, 1, -1e9);
  EXPECT_EQ(s16, -32768);
  int32_t s32 = 5;
  kx::zouFillBits(&s32, 0x44, 1, kNaN);
  EXPECT_EQ(s32, 0);
  float f = 1;
  kx::zouFillBits(&f, 0x45, 1, 0.0);
  EXPECT_EQ(f, 0.0f);
  kx::zouFillBits(&f, 0x45, 1, -1.5);
  EXPECT_EQ(f, -1.5f);
  kx::zouFillBits(&f, 0x45, 1, kNaN);
  EXPECT_TRUE(std::isnan(f));
  kx::zouFillBits(&f, 0x45, 1, -kInf);
  EXPECT_EQ(f, -FLT_MAX);
}

TEST(FillBitsTest, OnlyKindBitsMatterAndBadArgumentsWriteNothing) {
  std::vector<unsigned char> a(8, 0xcd), b(8, 0xcd);
  kx::zouFillBits(a.data(), 0x3f02, 2, -5.0);  // kind 2 whatever the other bits
  kx::zouFillBits(b.data(), 0x22, 2, -5.0);
  EXPECT_EQ(a, b);
  std::vector<unsigned char> c(8, 0xcd);
  const std::vector<unsigned char> untouched = c;
  // Kinds 6 to 15 are what remains of the four kind bits. The calls after the loop use a valid
  // kind and break one other argument each: a zero count, a negative count and a null destination.
  for (int kind = 6; kind < 16; ++kind) kx::zouFillBits(c.data(), kind, 2, 1.0);
  kx::zouFillBits(c.data(), 0x11, 0, 1.0);
  kx::zouFillBits(c.data(), 0x11, -3, 1.0);
  kx::zouFillBits(nullptr, 0x11, 3, 1.0);
  EXPECT_EQ(c, untouched);
}

// ---------------------------------------------------------------------------
// zouTransformPixel
// ---------------------------------------------------------------------------

struct LinearMap {
  double scale, shift;
};

// The maps cover identity, negation, widening, shrinking and offsets. The factor 1e10 pushes a
// source value of 1 past the limit of each integer kind, and 0.1 with 0.7 are not exact in binary,
// so rounding steps matter.
const LinearMap kMaps[] = {{1, 0}, {-1, 0}, {255, 0}, {0.5, 3.25}, {1e-3, -7}, {1e10, 0}, {-3.7, 1e5}, {0.1, 0.7}};

class TransformPixelTest : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(TransformPixelTest, EveryElementIsTheFusedMapSaturated) {
  const int sk = std::get<0>(GetParam()), dk = std::get<1>(GetParam()), channels = std::get<2>(GetParam());
  const int width = 5, height = 3;
  // The seed depends on the source and destination kinds, so each pair sees its own data. Source
  // and destination also get different padding, which catches code that uses one step for both
  // buffers.
  const StridedBuffer src = random_image(sk, channels, width, height, 3, 100 + sk * 10 + dk);
  for (const LinearMap& m : kMaps) {
    StridedBuffer dst(width * channels * kBytes[dk], height, 2, 200);
    // Copied before the call, so both buffers begin with the same bytes. Comparing them whole then
    // checks the row padding too.
    StridedBuffer want = dst;
    for (int r = 0; r < height; ++r)
      for (int i = 0; i < width * channels; ++i)
        ref_saturate(dk, std::fma(read_elem(sk, src.row(r) + i * kBytes[sk]), m.scale, m.shift),
                     want.row(r) + i * kBytes[dk]);
    // The destination's channel count and size bits play no part.
    kx::zouTransformPixel(src.data(), width, height, src.step, type_code(sk, channels), dst.data(), dst.step,
                          0x7f00 | dk, m.scale, m.shift);
    EXPECT_EQ(dst.bytes, want.bytes) << "scale " << m.scale << " shift " << m.shift;
  }
}

// Six source kinds, six destination kinds and three channel counts make 108 cases, each of which
// runs all the maps.
INSTANTIATE_TEST_SUITE_P(KindPairs, TransformPixelTest,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Range(0, 6), ::testing::Values(1, 3, 4)));

TEST(TransformPixelTest, WorkedExamples) {
  // 8-bit to 16-bit signed with scale -1: 0 .. 255 -> 0 .. -255.
  unsigned char u8[256];
  for (int i = 0; i < 256; ++i) u8[i] = static_cast<unsigned char>(i);
  int16_t s16[256];
  // The destination step is in bytes: 256 elements of 2 bytes make 512. Source 0 times -1 is
  // negative zero, which still stores as 0.
  kx::zouTransformPixel(u8, 256, 1, 256, 0x111, s16, 512, 0x22, -1.0, 0.0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(s16[i], -i);

  // Float to 8-bit with scale 255: 0.5 -> 127 (truncation), 1.2 -> 255.
  const float f[2] = {0.5f, 1.2f};
  unsigned char out[2];
  // 0.5 x 255 is 127.5 and loses its fraction; 1.2 x 255 is about 306 and clamps.
  kx::zouTransformPixel(f, 2, 1, 8, 0x145, out, 2, 0x11, 255.0, 0.0);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[1], 255);

  // The map is one fused step: 7 x 0.7 + 0.1 is 5 exactly then, 4.999... unfused.
  const unsigned char seven[2] = {7, 3};
  kx::zouTransformPixel(seven, 1, 1, 1, 0x111, out, 1, 0x11, 0.7, 0.1);
  EXPECT_EQ(out[0], 5);
  // The exact sum of 3 times the double 0.3 plus the double 0.1 lies just below 1 and rounds once,
  // up to 1. Rounding the product first gives 0.8999999999999999, and the sum then stays below 1
  // and truncates to 0.
  kx::zouTransformPixel(seven + 1, 1, 1, 1, 0x111, out, 1, 0x11, 0.3, 0.1);
  EXPECT_EQ(out[0], 1);

  // Float to float with scale 1: finite values and NaN copied, infinities clamped.
  const float g[5] = {1.25f, -3e-41f, std::numeric_limits<float>::quiet_NaN(), INFINITY, -INFINITY};
  float h[5];
  // The second value is subnormal, so this also fails if such small floats are flushed to zero on
  // the way through double.
  kx::zouTransformPixel(g, 5, 1, 20, 0x145, h, 20, 0x45, 1.0, 0.0);
  EXPECT_EQ(h[0], 1.25f);
  EXPECT_EQ(h[1], -3e-41f);
  EXPECT_TRUE(std::isnan(h[2]));
  EXPECT_EQ(h[3], FLT_MAX);
  EXPECT_EQ(h[4], -FLT_MAX);
}

TEST(TransformPixelTest, KindsZeroAndOneGiveTheSameBytes) {
  const StridedBuffer src = random_image(0, 3, 6, 4, 1, 300);
  for (int dk = 0; dk < 6; ++dk) {
    // The second buffer is a copy of the first, so their padding is equal from the start and any
    // difference must come from the two calls.
    StridedBuffer a(6 * 3 * kBytes[dk], 4, 0, 301), b = a;
    kx::zouTransformPixel(src.data(), 6, 4, src.step, 0x310, a.data(), a.step, depth_code(dk), 1.5, -20.0);
    kx::zouTransformPixel(src.data(), 6, 4, src.step, 0x311, b.data(), b.step, depth_code(dk), 1.5, -20.0);
    EXPECT_EQ(a.bytes, b.bytes);
  }
}

TEST(TransformPixelTest, UnknownKindsNullBuffersAndEmptySizesDoNothing) {
  const StridedBuffer src = random_image(0, 1, 8, 2, 0, 302);
  // Rows of 32 bytes hold eight 4-byte elements. A call that wrongly went ahead with the float
  // destination would therefore show as changed bytes instead of running past the buffer.
  StridedBuffer dst(32, 2, 0, 303);
  const StridedBuffer before = dst;
  for (int k = 6; k < 16; ++k) {
    kx::zouTransformPixel(src.data(), 8, 2, 8, 0x100 | k, dst.data(), 32, 0x45, 1, 0);
    kx::zouTransformPixel(src.data(), 8, 2, 8, 0x111, dst.data(), 32, k, 1, 0);
  }
  kx::zouTransformPixel(nullptr, 8, 2, 8, 0x111, dst.data(), 32, 0x45, 1, 0);
  kx::zouTransformPixel(src.data(), 8, 2, 8, 0x111, nullptr, 32, 0x45, 1, 0);
  kx::zouTransformPixel(src.data(), 0, 2, 8, 0x111, dst.data(), 32, 0x45, 1, 0);
  kx::zouTransformPixel(src.data(), 8, 0, 8, 0x111, dst.data(), 32, 0x45, 1, 0);
  kx::zouTransformPixel(src.data(), 8, 2, 8, 0x011, dst.data(), 32, 0x45, 1, 0);  // no channels
  EXPECT_EQ(dst.bytes, before.bytes);
}

// ---------------------------------------------------------------------------
// zouColorToGray
// ---------------------------------------------------------------------------

// Mean of channels 0 to 2: 32-bit signed sum (wrapping) divided by 3 for the
// integer kinds, single-precision ((c0 + c1) + c2) / 3 for float.
void ref_gray_mean(int kind, const unsigned char* px, unsigned char* out) {
  const int e = kBytes[kind];
  if (kind == 5) {
    float c[3];
    for (int k = 0; k < 3; ++k) std::memcpy(&c[k], px + k * e, 4);
    // The grouping of the additions is part of the expected result. With FLT_MAX, FLT_MAX and
    // -FLT_MAX the first sum overflows to infinity and stays there, while adding the last two
    // first would leave FLT_MAX.
    const float m = ((c[0] + c[1]) + c[2]) / 3.0f;
    std::memcpy(out, &m, 4);
    return;
  }
  long long sum = 0;
  for (int k = 0; k < 3; ++k) sum += static_cast<long long>(read_elem(kind, px + k * e));
  // The remainder takes the sign of the dividend in C++, so the modulus is added and reduced again
  // to reach 0 to 2^32 - 1. The next step maps the upper half back to negatives: -1 becomes
  // 4294967295 and then -1 again. Sums of the 8-bit and 16-bit kinds fit in 32 bits and come out
  // unchanged.
  sum = ((sum % 4294967296LL) + 4294967296LL) % 4294967296LL;
  if (sum >= 2147483648LL) sum -= 4294967296LL;
  // Integer division truncates toward zero, so a sum of -4 gives -1, not -2.
  write_elem(kind, out, sum / 3);
}

// The order fixes the rounding. The product of channel 1 is rounded by itself, then channel 0 and
// channel 2 are each added in one fused step. Starting from another channel can move a sum across
// an integer and change the truncated result.
void ref_gray_weighted(int kind, const unsigned char* px, const double w[3], unsigned char* out) {
  const int e = kBytes[kind];
  double v = read_elem(kind, px + e) * w[1];
  v = std::fma(read_elem(kind, px), w[0], v);
  v = std::fma(read_elem(kind, px + 2 * e), w[2], v);
  ref_store_truncated(kind, v, out);
}

bool takes_mean_path(const double w[3]) {
  return w[0] == w[1] && w[1] == w[2] && std::fabs((w[0] + w[1]) + w[2] - 1.0) < 1e-6;
}

struct Weights {
  double w[3];
};

// Besides the two sides of the mean test, the sets reach the edges of the store. With 2e9 a
// channel 0 value of 3 gives 6e9, which clamps to 4294967295 and leaves 255 in an 8-bit element;
// the negative weights can produce sums below zero.
const Weights kWeights[] = {{{1.0 / 3, 1.0 / 3, 1.0 / 3}}, {{0.299, 0.587, 0.114}}, {{1, 1, 1}},
                            {{0.3333333, 0.3333333, 0.3333333}},  // within 1e-6 of 1: mean
                            {{0.33333, 0.33333, 0.33333}},        // not within: weighted
                            {{-0.5, 1.25, 0.25}}, {{100, -3, 0.5}}, {{0, 0, 0}}, {{kNaN, kNaN, kNaN}},
                            {{2e9, 1, 1}}};

class ColorToGrayTest : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ColorToGrayTest, MatchesReferenceForEveryWeightSet) {
  const int kind = std::get<0>(GetParam()), channels = std::get<1>(GetParam());
  const int width = 6, height = 3, e = kBytes[kind];
  const StridedBuffer src = random_image(kind, channels, width, height, 2, 400 + kind * 5 + channels);
  for (const Weights& ws : kWeights) {
    StridedBuffer dst(width * e, height, 3, 401);
    StridedBuffer want = dst;
    for (int r = 0; r < height; ++r)
      for (int x = 0; x < width; ++x) {
        // Pixels advance by the full channel count while the references read channels 0 to 2, so a
        // fourth channel is stepped over and must not affect the gray value.
        const unsigned char* px = src.row(r) + x * channels * e;
        if (takes_mean_path(ws.w))
          ref_gray_mean(kind, px, want.row(r) + x * e);
        else
          ref_gray_weighted(kind, px, ws.w, want.row(r) + x * e);
      }
    kx::zouColorToGray(src.data(), width, height, src.step, type_code(kind, channels), dst.data(), dst.step, ws.w[0],
                       ws.w[1], ws.w[2]);
    EXPECT_EQ(dst.bytes, want.bytes) << "weights " << ws.w[0] << " " << ws.w[1] << " " << ws.w[2];
  }
}

INSTANTIATE_TEST_SUITE_P(KindsAndChannels, ColorToGrayTest,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Values(3, 4)));

TEST(ColorToGrayTest, WorkedExamples) {
  const unsigned char px[3] = {1, 1, 2};
  unsigned char g = 0;
  kx::zouColorToGray(px, 1, 1, 3, 0x311, &g, 1, 1.0 / 3, 1.0 / 3, 1.0 / 3);
  EXPECT_EQ(g, 1);  // (1 + 1 + 2) / 3

  const unsigned char c[3] = {200, 100, 50};
  kx::zouColorToGray(c, 1, 1, 3, 0x311, &g, 1, 0.299, 0.587, 0.114);
  // The sum is about 124.2, so 124 is stored. The expected value is built in the same order as the
  // weighted reference, channel 1 first.
  EXPECT_EQ(g, static_cast<unsigned char>(std::fma(50, 0.114, std::fma(200, 0.299, 100 * 0.587))));
  // Each addition is fused with its product: these sums land just below (or
  // on) an integer, where unfused steps would round the other way.
  const unsigned char near63[3] = {0, 78, 151};
  // In decimal, 78 x 0.587 + 151 x 0.114 is 45.786 + 17.214 = 63, but the fused result in double
  // falls just short and truncates to 62.
  kx::zouColorToGray(near63, 1, 1, 3, 0x311, &g, 1, 0.299, 0.587, 0.114);
  EXPECT_EQ(g, 62);
  const unsigned char near10[3] = {0, 1, 14};
  kx::zouColorToGray(near10, 1, 1, 3, 0x311, &g, 1, 0.1, 0.2, 0.7);
  EXPECT_EQ(g, 10);
  const unsigned char near29[3] = {7, 27, 97};  // the first fused step decides
  // The decimal sum is 2.093 + 15.849 + 11.058 = 29. The fused steps end slightly below that,
  // hence 28.
  kx::zouColorToGray(near29, 1, 1, 3, 0x311, &g, 1, 0.299, 0.587, 0.114);
  EXPECT_EQ(g, 28);
  const unsigned char threes[3] = {3, 3, 3};
  // These weights sum to 1 but are not equal, so this goes through the weighted path and must
  // still reach 3.
  kx::zouColorToGray(threes, 1, 1, 3, 0x311, &g, 1, 0.7, 0.1, 0.2);
  EXPECT_EQ(g, 3);
  // Equal weights that sum to 3 do not qualify for the mean, so the full sum 200 + 100 + 50 is
  // formed and stored without saturation.
  kx::zouColorToGray(c, 1, 1, 3, 0x311, &g, 1, 1, 1, 1);
  EXPECT_EQ(g, 94);  // 350 mod 256
  kx::zouColorToGray(c, 1, 1, 3, 0x311, &g, 1, -1, 0, 0);
  EXPECT_EQ(g, 0);  // negative: 0 through the unsigned form

  // The path tells 3 from 2: equal weights near 1/3 average exactly, others truncate.
  const unsigned char three[3] = {3, 3, 3};
  kx::zouColorToGray(three, 1, 1, 3, 0x311, &g, 1, 0.3333333, 0.3333333, 0.3333333);
  EXPECT_EQ(g, 3);
  // Three weights of 0.33333 sum to 0.99999, which is 1e-5 away from 1 and outside the tolerance.
  // The weighted sum is 2.99997 and truncates to 2.
  kx::zouColorToGray(three, 1, 1, 3, 0x311, &g, 1, 0.33333, 0.33333, 0.33333);
  EXPECT_EQ(g, 2);

  // The int kind's mean wraps its sum.
  const int32_t big[3] = {2147483647, 2147483647, 3};
  int32_t gi = 0;
  // The true sum is 4294967297. Wrapped to 1 and divided by 3 it gives 0, where a 64-bit sum would
  // give 1431655765.
  kx::zouColorToGray(big, 1, 1, 12, 0x344, &gi, 4, 1.0 / 3, 1.0 / 3, 1.0 / 3);
  EXPECT_EQ(gi, static_cast<int32_t>(1u) / 3);  // 2^31 - 1 + 2^31 - 1 + 3 wraps to 1
}

TEST(ColorToGrayTest, FewChannelsUnknownKindsAndNullDoNothing) {
  const StridedBuffer src = random_image(0, 4, 4, 2, 0, 410);
  StridedBuffer dst(16, 2, 0, 411);
  const StridedBuffer before = dst;
  // This call and the next have one and two channels, too few for a gray value, although kind and
  // buffers are valid.
  kx::zouColorToGray(src.data(), 4, 2, 16, 0x111, dst.data(), 16, 0.2, 0.3, 0.5);
  kx::zouColorToGray(src.data(), 4, 2, 16, 0x211, dst.data(), 16, 0.2, 0.3, 0.5);
  kx::zouColorToGray(src.data(), 4, 2, 16, 0x316, dst.data(), 16, 0.2, 0.3, 0.5);
  // The unknown kind is tried here with weights that qualify for the mean, and in the call before
  // with weights that do not, so both paths are covered.
  kx::zouColorToGray(src.data(), 4, 2, 16, 0x31f, dst.data(), 16, 1.0 / 3, 1.0 / 3, 1.0 / 3);
  kx::zouColorToGray(nullptr, 4, 2, 16, 0x311, dst.data(), 16, 0.2, 0.3, 0.5);
  kx::zouColorToGray(src.data(), 4, 2, 16, 0x311, nullptr, 16, 0.2, 0.3, 0.5);
  EXPECT_EQ(dst.bytes, before.bytes);
}

// ---------------------------------------------------------------------------
// zouGrayToColor and the exported kernels
// ---------------------------------------------------------------------------

// Reference: dstChannels copies of the first element, the last replaced by
// the saturated alpha for 2 and 4 channels.
StridedBuffer ref_gray_to_color(const StridedBuffer& src, int kind, int srcChannels, int width, int height,
                                StridedBuffer dst, int dstChannels, double alpha) {
  // The destination comes in by value, so the returned buffer keeps the caller's starting bytes
  // and padding outside the written elements, and the caller's own buffer is not changed.
  const int e = kBytes[kind];
  unsigned char a[4] = {};
  ref_saturate(kind, alpha, a);
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < dstChannels; ++c) {
        // Counts 3 and 5 have no alpha: each of their elements is a copy of the source value and
        // the alpha argument has no effect.
        const bool isAlpha = (dstChannels == 2 || dstChannels == 4) && c == dstChannels - 1;
        std::memcpy(dst.row(r) + (x * dstChannels + c) * e, isAlpha ? a : src.row(r) + x * srcChannels * e, e);
      }
  return dst;
}

class GrayToColorTest : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(GrayToColorTest, ReplicatesTheFirstElement) {
  const int kind = std::get<0>(GetParam()), srcChannels = std::get<1>(GetParam()),
            dstChannels = std::get<2>(GetParam());
  const int width = 5, height = 3;
  const StridedBuffer src = random_image(kind, srcChannels, width, height, 2, 500 + kind);
  // The alphas separate the kinds: 300 becomes 255 in 8 bits but stays 300 in 16, -7.5 becomes 0
  // when unsigned and -7 when signed, and NaN becomes 0 for the integer kinds but stays NaN for
  // float.
  for (double alpha : {300.0, -7.5, 1234.5, kNaN}) {
    StridedBuffer dst(width * dstChannels * kBytes[kind], height, 3, 501);
    const StridedBuffer want = ref_gray_to_color(src, kind, srcChannels, width, height, dst, dstChannels, alpha);
    kx::zouGrayToColor(src.data(), width, height, src.step, type_code(kind, srcChannels), dst.data(), dst.step,
                       dstChannels, alpha);
    EXPECT_EQ(dst.bytes, want.bytes) << "alpha " << alpha;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, GrayToColorTest,
                         ::testing::Combine(::testing::Range(0, 6), ::testing::Values(1, 3),
                                            ::testing::Values(1, 2, 3, 4, 5)));

TEST(GrayToColorTest, WorkedExamples) {
  const unsigned char g[2] = {9, 40};
  unsigned char out[8];
  // The fill marks the bytes the first call must leave alone. Two pixels of three channels use six
  // bytes, so the last two keep 0xee.
  std::memset(out, 0xee, sizeof out);
  kx::zouGrayToColor(g, 2, 1, 2, 0x111, out, 8, 3, 300.0);  // no alpha for three channels
  EXPECT_EQ(std::vector<unsigned char>(out, out + 8), (std::vector<unsigned char>{9, 9, 9, 40, 40, 40, 0xee, 0xee}));
  kx::zouGrayToColor(g, 2, 1, 2, 0x111, out, 8, 4, 300.0);  // alpha saturated to 255
  EXPECT_EQ(std::vector<unsigned char>(out, out + 8), (std::vector<unsigned char>{9, 9, 9, 255, 40, 40, 40, 255}));
}

TEST(GrayToColorTest, UnsupportedElementSizesKindsAndNullDoNothing) {
  const StridedBuffer src = random_image(4, 1, 4, 2, 0, 510);
  StridedBuffer dst(64, 2, 0, 511);
  const StridedBuffer before = dst;
  // The kind bits are 0 here, a known kind, so it is the element size that must be refused. The
  // call after the loop does the reverse, with size 4 and the unknown kind 6.
  for (int e : {0, 3, 5, 8, 15}) kx::zouGrayToColor(src.data(), 4, 2, 16, 0x100 | (e << 4), dst.data(), 64, 3, 0);
  kx::zouGrayToColor(src.data(), 4, 2, 16, 0x146, dst.data(), 64, 3, 0);
  kx::zouGrayToColor(nullptr, 4, 2, 16, 0x144, dst.data(), 64, 3, 0);
  kx::zouGrayToColor(src.data(), 4, 2, 16, 0x144, nullptr, 64, 3, 0);
  // All else is valid in this call; zero destination channels by themselves must make it do
  // nothing.
  kx::zouGrayToColor(src.data(), 4, 2, 16, 0x144, dst.data(), 64, 0, 0);
  EXPECT_EQ(dst.bytes, before.bytes);
}

TEST(GrayToColorTest, ExportedKernelsTakeAnAlphaPointerOrNull) {
  const uint16_t src[3] = {1, 2, 3};
  const uint16_t alpha = 0xabcd;
  uint16_t out[9];
  // The template argument is the element size in bytes. Unlike zouGrayToColor, the kernel puts the
  // alpha in the last channel whenever the pointer is not null, even with three channels.
  kx::_zouiGrayToColor<2>(src, 3, 1, 6, 1, out, 18, 3, &alpha);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 9), (std::vector<uint16_t>{1, 1, 0xabcd, 2, 2, 0xabcd, 3, 3, 0xabcd}));
  kx::_zouiGrayToColor<2>(src, 3, 1, 6, 1, out, 18, 3, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 9), (std::vector<uint16_t>{1, 1, 1, 2, 2, 2, 3, 3, 3}));

  const unsigned char s8[4] = {5, 6, 7, 8};  // two 2-channel pixels: only channel 0 read
  unsigned char o8[4];
  kx::_zouiGrayToColor<1>(s8, 2, 1, 4, 2, o8, 4, 2, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(o8, o8 + 4), (std::vector<unsigned char>{5, 5, 7, 7}));

  const float sf[2] = {0.25f, -2.0f};
  const float af = 1.0f;
  float of[4];
  // Two rows of one pixel with steps of 4 and 8 bytes, so the alpha has to be written on each row.
  kx::_zouiGrayToColor<4>(sf, 1, 2, 4, 1, of, 8, 2, &af);
  EXPECT_EQ(std::vector<float>(of, of + 4), (std::vector<float>{0.25f, 1.0f, -2.0f, 1.0f}));

  // Null buffers do nothing.
  kx::_zouiGrayToColor<4>(nullptr, 1, 2, 4, 1, of, 8, 2, &af);
  kx::_zouiGrayToColor<4>(sf, 1, 2, 4, 1, nullptr, 8, 2, &af);
  EXPECT_EQ(of[0], 0.25f);
}

// ---------------------------------------------------------------------------
// zouConvertRGBChannels
// ---------------------------------------------------------------------------

// Reference of the channel-count change, case by case from its table; false
// when the pair writes nothing.
bool ref_convert(const StridedBuffer& src, int kind, int cs, int width, int height, StridedBuffer& dst, int cd,
                 double fill) {
  const int e = kBytes[kind];
  auto srcPx = [&](int r, int x) { return src.row(r) + x * cs * e; };
  auto dstPx = [&](int r, int x) { return dst.row(r) + x * cd * e; };
  unsigned char f[4] = {};
  ref_saturate(kind, fill, f);
  // Equal counts copy whole rows for any channel count, 5 included. With zero channels the copy
  // length is 0, so nothing is written and the result is false.
  if (cs == cd) {
    for (int r = 0; r < height; ++r) std::memcpy(dst.row(r), src.row(r), cs * e * width);
    return cs > 0;
  }
  for (int r = 0; r < height; ++r)
    for (int x = 0; x < width; ++x) {
      // Reducing to one channel takes the plain mean of channels 0 to 2; a fourth channel is
      // dropped.
      if ((cs == 3 || cs == 4) && cd == 1) {
        ref_gray_mean(kind, srcPx(r, x), dstPx(r, x));
      } else if ((cs == 4 && cd == 3) || (cs == 2 && cd == 1) || (cs == 1 && cd == 2) || (cs == 3 && cd == 4)) {
        // The smaller count is what both layouts share. Going from 4 to 3 or from 2 to 1 just
        // drops the last channel; going from 1 to 2 or from 3 to 4 copies all source channels and
        // puts the fill value after them.
        const int keep = cs < cd ? cs : cd;
        std::memcpy(dstPx(r, x), srcPx(r, x), keep * e);
        if (cd > cs) std::memcpy(dstPx(r, x) + cs * e, f, e);
      } else if (cs == 1 && (cd == 3 || cd == 4)) {
        for (int c = 0; c < 3; ++c) std::memcpy(dstPx(r, x) + c * e, srcPx(r, x), e);
        if (cd == 4) std::memcpy(dstPx(r, x) + 3 * e, f, e);
      } else {
        // The branch depends on the two counts alone, so an unsupported pair leaves on the first
        // pixel with the destination still untouched.
        return false;
      }
    }
  return true;
}

class ConvertChannelsTest : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(ConvertChannelsTest, MatchesTheTableOfPairs) {
  const int kind = std::get<0>(GetParam()), cs = std::get<1>(GetParam()), cd = std::get<2>(GetParam());
  const int width = 4, height = 3, e = kBytes[kind];
  const StridedBuffer src = random_image(kind, cs, width, height, 2, 600 + kind * 36 + cs * 6 + cd);
  // The destination count can be 0 in this suite, so the buffer is sized for at least one channel.
  // There is then real memory in which an unwanted write would show.
  StridedBuffer dst(width * (cd > 0 ? cd : 1) * e, height, 3, 601);
  StridedBuffer want = dst;
  // A fill of 1e6 lies above the 8-bit and 16-bit ranges, so it must saturate to 255, 32767 or
  // 65535, while float stores it as it is.
  const bool writes = ref_convert(src, kind, cs, width, height, want, cd, 1e6);
  kx::zouConvertRGBChannels(src.data(), width, height, src.step, type_code(kind, cs), dst.data(), dst.step, cd, 1e6);
  EXPECT_EQ(dst.bytes, want.bytes);
  if (!writes) {
    // Built with the same sizes and seed as the destination, to stand for its contents before the
    // call. This checks the pairs that write nothing without relying on the reference buffer.
    StridedBuffer untouched(width * (cd > 0 ? cd : 1) * e, height, 3, 601);
    EXPECT_EQ(dst.bytes, untouched.bytes);
  }
}

// Four kinds with six source and six destination counts make 144 cases, among them the counts 0
// and 5 outside the usual layouts.
INSTANTIATE_TEST_SUITE_P(ChannelPairs, ConvertChannelsTest,
                         ::testing::Combine(::testing::Values(0, 2, 3, 5), ::testing::Range(0, 6),
                                            ::testing::Range(0, 6)));

TEST(ConvertChannelsTest, WorkedExamples) {
  const unsigned char rgb[6] = {1, 2, 3, 4, 5, 6};
  unsigned char rgba[8];
  kx::zouConvertRGBChannels(rgb, 2, 1, 6, 0x311, rgba, 8, 4, 255.0);
  EXPECT_EQ(std::vector<unsigned char>(rgba, rgba + 8), (std::vector<unsigned char>{1, 2, 3, 255, 4, 5, 6, 255}));

  unsigned char two[4] = {9, 9, 9, 9};
  const unsigned char bgra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  kx::zouConvertRGBChannels(bgra, 2, 1, 8, 0x411, two, 4, 2, 0.0);  // 4 -> 2 writes nothing
  EXPECT_EQ(std::vector<unsigned char>(two, two + 4), (std::vector<unsigned char>{9, 9, 9, 9}));
}

TEST(ConvertChannelsTest, NullDestinationDoesNothingAndCalleesTestTheSource) {
  unsigned char dst[8];
  std::memset(dst, 0xee, sizeof dst);
  // The source is valid here and the destination null, so the call must return without writing,
  // and the fill bytes in the array are still there for the next check.
  kx::zouConvertRGBChannels(dst, 2, 1, 6, 0x311, nullptr, 8, 4, 255.0);
  // Adding a channel from a null source: the fill step still runs, the copy
  // of the colour channels is skipped.
  kx::zouConvertRGBChannels(nullptr, 2, 1, 6, 0x311, dst, 8, 4, 7.0);
  EXPECT_EQ(std::vector<unsigned char>(dst, dst + 8),
            (std::vector<unsigned char>{0xee, 0xee, 0xee, 7, 0xee, 0xee, 0xee, 7}));
  unsigned char gray[2] = {1, 1};
  // Three channels to one goes through the gray conversion, which does nothing for a null source,
  // so the starting value 1 remains.
  kx::zouConvertRGBChannels(nullptr, 2, 1, 6, 0x311, gray, 2, 1, 0.0);
  EXPECT_EQ(gray[0], 1);
}

}  // namespace
