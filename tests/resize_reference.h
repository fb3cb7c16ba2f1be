// Plain reference of kx::zouResize for the resize and cubic tests: guarded
// strided images of every channel kind, the corner-anchored coordinate maps,
// and a per-pixel reference loop into which each test plugs the sampling rule
// it checks (nearest, bilinear, cubic), with 64-bit integer arithmetic.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "simd_targets.h"
#include "softedge/kx_memory.h"
#include "softedge/kx_resample.h"

namespace resize_ref {

// Releases at the end of the program the cubic weight tables that its
// resizes caused to be built.
class ReleaseRegistry : public ::testing::Environment {
 public:
  void TearDown() override { kx::kx_gfree_all(); }
};

// Element size of each kind 0 to 5.
inline int kind_bytes(int kind) {
  static const int kBytes[6] = {1, 1, 2, 2, 4, 4};
  return kBytes[kind];
}
inline int type_code(int kind, int channels) { return (channels << 8) | (kind_bytes(kind) << 4) | kind; }

// A strided image inside a guarded byte buffer; rows are padded by `pad`
// elements (three unless asked) and the guard band around the image catches
// stray writes.
struct Image {
  static constexpr int kGuard = 64;
  int kind = 0, channels = 1, width = 0, height = 0, step = 0;
  std::vector<unsigned char> buf;

  Image() = default;
  Image(int kind_, int channels_, int width_, int height_, unsigned char fill = 0xA5, int pad = 3)
      : kind(kind_), channels(channels_), width(width_), height(height_) {
    const int eb = kind_bytes(kind);
    step = (std::max(width, 0) * channels + pad) * eb;
    buf.assign(2 * kGuard + static_cast<std::size_t>(step) * std::max(height, 1), fill);
  }
  unsigned char* data() { return buf.data() + kGuard; }
  const unsigned char* data() const { return buf.data() + kGuard; }
  unsigned char* elem_ptr(int x, int y, int k) {
    return data() + static_cast<std::ptrdiff_t>(y) * step +
           (static_cast<std::ptrdiff_t>(x) * channels + k) * kind_bytes(kind);
  }
  const unsigned char* elem_ptr(int x, int y, int k) const { return const_cast<Image*>(this)->elem_ptr(x, y, k); }

  // Integer kinds as int64, float widened to double (both exact).
  int64_t geti(int x, int y, int k) const {
    const unsigned char* p = elem_ptr(x, y, k);
    switch (kind) {
      case 0:
      case 1:
        return *p;
      case 2: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
      }
      case 3: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
      }
      default: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
    }
  }
  double getf(int x, int y, int k) const {
    float v;
    std::memcpy(&v, elem_ptr(x, y, k), 4);
    return v;
  }
  // Stores the low bits of v (integer kinds).
  void seti(int x, int y, int k, int64_t v) {
    unsigned char* p = elem_ptr(x, y, k);
    switch (kind) {
      case 0:
      case 1:
        *p = static_cast<unsigned char>(v);
        break;
      case 2:
      case 3: {
        uint16_t u = static_cast<uint16_t>(v);
        std::memcpy(p, &u, 2);
        break;
      }
      default: {
        uint32_t u = static_cast<uint32_t>(v);
        std::memcpy(p, &u, 4);
        break;
      }
    }
  }
  void setf(int x, int y, int k, float v) { std::memcpy(elem_ptr(x, y, k), &v, 4); }
  void copy_pixel_from(const Image& s, int sx, int sy, int x, int y) {
    std::memcpy(elem_ptr(x, y, 0), s.elem_ptr(sx, sy, 0), static_cast<std::size_t>(channels) * kind_bytes(kind));
  }
};

// Random contents. `smooth` keeps neighbouring elements of the 16- and 32-bit
// kinds within +-1000 of a common base (the range in which the 32-bit
// bilinear arithmetic is exact); otherwise the whole range of the kind (int:
// +-2^20, float: +-1000).
inline void fill_random(Image& im, unsigned seed, bool smooth) {
  std::mt19937 rng(seed);
  auto uni = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  int64_t base = 0;
  switch (im.kind) {
    case 2:
      base = uni(-30000, 30000);
      break;
    case 3:
      base = uni(2000, 63000);
      break;
    case 4:
      base = uni(-(1 << 20) + 2000, (1 << 20) - 2000);
      break;
    default:
      break;
  }
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x)
      for (int k = 0; k < im.channels; ++k) {
        switch (im.kind) {
          case 0:
          case 1:
            im.seti(x, y, k, uni(0, 255));
            break;
          case 2:
            im.seti(x, y, k, smooth ? base + uni(-1000, 1000) : uni(-32768, 32767));
            break;
          case 3:
            im.seti(x, y, k, smooth ? base + uni(-1000, 1000) : uni(0, 65535));
            break;
          case 4:
            im.seti(x, y, k, smooth ? base + uni(-1000, 1000) : uni(-(1 << 20), 1 << 20));
            break;
          default:
            im.setf(x, y, k, std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng));
            break;
        }
      }
}

// Coordinate maps: entry i = i (s - 1) / (d - 1), entry 0 alone for d = 1;
// in 1/1024 of a pixel truncated for the integer kinds.
inline std::vector<int> int_map(int s, int d) {
  std::vector<int> m(std::max(d, 0), 0);
  if (d > 1) {
    const double r = (static_cast<double>(s - 1) * 1024.0) / static_cast<double>(d - 1);
    for (int i = 0; i < d; ++i) m[i] = static_cast<int>(static_cast<double>(i) * r);
  }
  return m;
}
inline std::vector<double> double_map(int s, int d) {
  std::vector<double> m(std::max(d, 0), 0.0);
  if (d > 1) {
    const double r = static_cast<double>(s - 1) / static_cast<double>(d - 1);
    for (int i = 0; i < d; ++i) m[i] = static_cast<double>(i) * r;
  }
  return m;
}

inline int64_t tdiv1024(int64_t a) { return a / 1024; }  // truncation toward zero

// The mode that zouResize runs: shrinking in both directions is nearest.
inline int effective_mode(const Image& s, int dw, int dh, int mode) {
  return (dw < s.width && dh < s.height) ? 1 : mode;
}

// Sampling rule of one destination pixel: given the source, the destination
// and the map entries (integer entries for kinds 0-4, double ones for float),
// writes the pixel into `dst` or leaves it.
struct SampleAt {
  int j, i;
  int ex, ey;       // integer maps
  double fxm, fym;  // double maps
};
using Rule = std::function<void(const Image& src, Image& dst, const SampleAt& at)>;

// Runs `rule` over every destination pixel with the reference maps.
inline void reference_resize(const Image& src, Image& dst, const Rule& rule) {
  const bool dbl = src.kind == 5;
  const std::vector<int> xi = int_map(src.width, dst.width), yi = int_map(src.height, dst.height);
  const std::vector<double> xd = double_map(src.width, dst.width), yd = double_map(src.height, dst.height);
  for (int i = 0; i < dst.height; ++i)
    for (int j = 0; j < dst.width; ++j) {
      SampleAt at{j, i, dbl ? 0 : xi[j], dbl ? 0 : yi[i], dbl ? xd[j] : 0.0, dbl ? yd[i] : 0.0};
      rule(src, dst, at);
    }
}

// The nearest source pixel, halves rounded up; copied when inside.
inline void nearest_rule(const Image& s, Image& d, const SampleAt& at) {
  int x, y;
  if (s.kind == 5) {
    x = static_cast<int>(at.fxm + 0.5);
    y = static_cast<int>(at.fym + 0.5);
  } else {
    x = static_cast<int>(std::floor((at.ex + 512) / 1024.0));
    y = static_cast<int>(std::floor((at.ey + 512) / 1024.0));
  }
  if (x >= 0 && x < s.width && y >= 0 && y < s.height) d.copy_pixel_from(s, x, y, at.j, at.i);
}

inline void run_library(const Image& src, Image& dst, int mode) {
  kx::zouResize(src.data(), src.width, src.height, src.step, type_code(src.kind, src.channels), dst.data(), dst.width,
                dst.height, dst.step, mode);
}

// Guard bands and untouched padding are compared too, byte for byte.
inline ::testing::AssertionResult same_bytes(const Image& got, const Image& want) {
  if (got.buf.size() != want.buf.size()) return ::testing::AssertionFailure() << "buffer sizes differ";
  for (std::size_t b = 0; b < got.buf.size(); ++b) {
    if (got.buf[b] != want.buf[b]) {
      const long off = static_cast<long>(b) - Image::kGuard;
      return ::testing::AssertionFailure()
             << "byte " << off << " (row " << (off >= 0 ? off / got.step : -1) << ", byte in row "
             << (off >= 0 ? off % got.step : off) << ") is " << int(got.buf[b]) << ", expected " << int(want.buf[b]);
    }
  }
  return ::testing::AssertionSuccess();
}

// One size pair of the sweeps.
struct Sizes {
  int sw, sh, dw, dh;
};

// Upscaling, one-way shrinking, shrinking in both directions, equal sizes,
// one-pixel sources and destinations, the 2 -> 50 map that ends short of
// the last column, sources narrower than a cubic window, and strong one-way
// shrinks whose rows or columns skip source pixels.
inline std::vector<Sizes> sweep_sizes() {
  return {{3, 2, 7, 5}, {5, 5, 11, 3}, {4, 6, 2, 9},     {9, 7, 4, 3},    {6, 4, 6, 4},   {1, 1, 3, 3},
          {5, 1, 9, 2}, {1, 5, 2, 9},  {7, 6, 1, 8},     {7, 6, 9, 1},    {2, 2, 50, 3},  {8, 8, 29, 29},
          {4, 4, 7, 7}, {3, 3, 8, 5},  {13, 11, 40, 17}, {16, 9, 16, 20}, {9, 30, 12, 7}, {30, 9, 7, 12}};
}

inline std::string describe(int kind, int channels, const Sizes& s) {
  return "kind " + std::to_string(kind) + " channels " + std::to_string(channels) + " " + std::to_string(s.sw) + "x" +
         std::to_string(s.sh) + " -> " + std::to_string(s.dw) + "x" + std::to_string(s.dh);
}

// Float elements of `got` within a relative tolerance of `want` (NaN
// matching NaN) count as equal; every other byte must match exactly.
inline ::testing::AssertionResult close_floats(const Image& got, const Image& want, double tol) {
  Image g = got;
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      for (int k = 0; k < want.channels; ++k) {
        const double a = got.getf(x, y, k), b = want.getf(x, y, k);
        if ((std::isnan(a) && std::isnan(b)) || std::fabs(a - b) <= tol * (1.0 + std::fabs(b)))
          std::memcpy(g.elem_ptr(x, y, k), want.elem_ptr(x, y, k), 4);
      }
  return same_bytes(g, want);
}

// Resizes random sources of every sweep size with the library and with
// `rule` and compares the destinations, which start from the same fill so
// that pixels left unwritten must match too. A positive `float_tol` compares
// float elements within that tolerance.
inline void check_sweep(int kind, int channels, int mode, const Rule& rule, bool smooth, double float_tol = 0.0) {
  unsigned seed = 1;
  for (const Sizes& sz : sweep_sizes()) {
    SCOPED_TRACE(describe(kind, channels, sz));
    Image src(kind, channels, sz.sw, sz.sh);
    fill_random(src, seed++, smooth);
    Image got(kind, channels, sz.dw, sz.dh, 0x5A);
    Image want = got;
    reference_resize(src, want, effective_mode(src, sz.dw, sz.dh, mode) == 1 ? Rule(nearest_rule) : rule);
    run_library(src, got, mode);
    if (float_tol > 0.0)
      EXPECT_TRUE(close_floats(got, want, float_tol));
    else
      EXPECT_TRUE(same_bytes(got, want));
  }
}

// The row kernels of every vector target against the reference: sizes wide
// enough for whole vectors and for several chunks of a row, one-pixel
// sources, destinations that repeat rows and columns (enlargements, one of
// them more than four rows per source row), one-way and mixed shrinks
// (whose windows may not fit one vector load), and sources narrower or
// shorter than a cubic window.
inline std::vector<Sizes> vector_sizes() {
  return {{1, 1, 40, 33},  {64, 48, 96, 72},  {101, 7, 50, 29}, {23, 90, 70, 45}, {200, 5, 61, 12},
          {130, 40, 129, 41}, {3, 50, 160, 9}, {17, 3, 300, 11}, {300, 20, 47, 60}, {10, 3, 33, 40},
          {700, 6, 1500, 9}, {37, 29, 1, 1},   {45, 2, 45, 2},   {5, 5, 5, 5}};
}

// Resizes a copy of `src` held in a buffer that ends right after its last
// pixel (so that reading past the source is an out-of-bounds read for the
// sanitizers).
inline void run_library_tight(const Image& src, Image& dst, int mode) {
  const std::size_t row = static_cast<std::size_t>(src.width) * src.channels * kind_bytes(src.kind);
  std::vector<unsigned char> tight(static_cast<std::size_t>(src.step) * (src.height - 1) + row);
  std::memcpy(tight.data(), src.data(), tight.size());
  kx::zouResize(tight.data(), src.width, src.height, src.step, type_code(src.kind, src.channels), dst.data(),
                dst.width, dst.height, dst.step, mode);
}

// For every compiled vector target, every kind in `kinds`, 1 to 4
// channels, the sizes above and tight or padded rows: the library's bytes
// against `rule` (nearest where both sides shrink), destinations starting
// from the same fill.
inline void check_vector_paths(const std::vector<int>& kinds, int mode, const Rule& rule, bool smooth) {
  for_each_simd_target([&] {
    unsigned seed = 100;
    for (int kind : kinds)
      for (int channels = 1; channels <= 4; ++channels)
        for (const Sizes& sz : vector_sizes())
          for (int pad : {0, 5}) {
            SCOPED_TRACE(describe(kind, channels, sz) + " pad " + std::to_string(pad));
            Image src(kind, channels, sz.sw, sz.sh, 0xA5, pad);
            fill_random(src, seed++, smooth);
            Image got(kind, channels, sz.dw, sz.dh, 0x5A, pad == 0 ? 0 : pad + 2);
            Image want = got;
            reference_resize(src, want, effective_mode(src, sz.dw, sz.dh, mode) == 1 ? Rule(nearest_rule) : rule);
            run_library_tight(src, got, mode);
            ASSERT_TRUE(same_bytes(got, want));
          }
  });
}

// Destination rows of a one-channel 8-bit result, for the worked examples.
inline std::vector<std::vector<int>> rows_u8(const Image& im) {
  std::vector<std::vector<int>> rows(im.height, std::vector<int>(im.width));
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) rows[y][x] = static_cast<int>(im.geti(x, y, 0));
  return rows;
}

// A one-channel source from rows of values.
inline Image from_rows(int kind, const std::vector<std::vector<double>>& rows) {
  Image im(kind, 1, static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) {
      if (kind == 5)
        im.setf(x, y, 0, static_cast<float>(rows[y][x]));
      else
        im.seti(x, y, 0, static_cast<int64_t>(rows[y][x]));
    }
  return im;
}

}  // namespace resize_ref
