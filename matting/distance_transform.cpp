// Exact squared Euclidean distance transform (lower envelope of parabolas, one
// line at a time: columns, then rows) and the builder of its input plane from a
// segmentation. The trimap builders size their bands from it.

#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "image/parallel_sections.h"
#include "softedge/trimap.h"

namespace {

constexpr float kInf = 1e20f;

// Squares and doubled positions are formed in 64 bits: identical to 32-bit
// arithmetic on every line shorter than 46341 samples, and free of overflow
// on longer ones.
inline float sqf(long long a) { return static_cast<float>(a * a); }

// Lower envelope of the parabolas (q - p)^2 + f[p]: d[q] = min over p.
// v holds n ints, z n + 1 floats of scratch; d must not overlap f.
//
// The sentinels -1e20 / +1e20 bound the envelope for samples in [0, 1e20].
// For samples outside that range (negative, infinite, NaN) the removal loop
// stops at the first parabola instead of running past the start of v: a new
// parabola that undercuts the first one everywhere right of -1e20 is pushed
// after it, and the first one then owns no sample position. The result stays
// the lower envelope for finite samples; nothing is read or written outside
// the buffers for any input.
void dt_line(const float* f, int n, float* d, int* v, float* z) {
  if (n <= 0) return;
  int k = 0;
  v[0] = 0;
  z[0] = -kInf;
  z[1] = kInf;
  for (int q = 1; q < n; ++q) {
    const float fq = sqf(q) + f[q];
    const float q2 = static_cast<float>(2LL * q);
    float s;
    for (;;) {
      const int p = v[k];
      s = (fq - (sqf(p) + f[p])) / (q2 - static_cast<float>(2LL * p));
      if (!(s <= z[k]) || k == 0) break;
      --k;  // a tie removes the earlier parabola as well
    }
    ++k;
    v[k] = q;
    z[k] = s;
    z[k + 1] = kInf;
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    const float fq = static_cast<float>(q);
    while (z[k + 1] < fq) ++k;
    const int p = v[k];
    d[q] = sqf(static_cast<long long>(q) - p) + f[p];
  }
}

// Scratch of one section: the envelope arrays for lines of up to len samples.
struct EnvelopeScratch {
  std::unique_ptr<int[]> v;
  std::unique_ptr<float[]> z;
  explicit EnvelopeScratch(int len) : v(new int[len]), z(new float[len + 1]) {}
};

// Columns are gathered this many at a time, so that each row segment read
// from the plane fills whole cache lines instead of one float per line.
constexpr int kColumnBlock = 16;

// Transforms columns [c0, c1) of the plane in place.
void transform_columns(float* data, int width, int height, int c0, int c1) {
  if (c0 >= c1) return;
  EnvelopeScratch env(height);
  const long long block = static_cast<long long>(kColumnBlock) * height;
  std::unique_ptr<float[]> lines(new float[block]);
  std::unique_ptr<float[]> out(new float[block]);
  for (int cb = c0; cb < c1; cb += kColumnBlock) {
    const int nb = c1 - cb < kColumnBlock ? c1 - cb : kColumnBlock;
    for (int y = 0; y < height; ++y) {
      const float* row = data + static_cast<long long>(y) * width + cb;
      for (int j = 0; j < nb; ++j) lines[static_cast<long long>(j) * height + y] = row[j];
    }
    for (int j = 0; j < nb; ++j) {
      const long long o = static_cast<long long>(j) * height;
      dt_line(lines.get() + o, height, out.get() + o, env.v.get(), env.z.get());
    }
    for (int y = 0; y < height; ++y) {
      float* row = data + static_cast<long long>(y) * width + cb;
      for (int j = 0; j < nb; ++j) row[j] = out[static_cast<long long>(j) * height + y];
    }
  }
}

// Transforms rows [r0, r1) of the plane in place.
void transform_rows(float* data, int width, int r0, int r1) {
  if (r0 >= r1) return;
  EnvelopeScratch env(width);
  std::unique_ptr<float[]> out(new float[width]);
  for (int y = r0; y < r1; ++y) {
    float* row = data + static_cast<long long>(y) * width;
    dt_line(row, width, out.get(), env.v.get(), env.z.get());
    std::memcpy(row, out.get(), sizeof(float) * static_cast<size_t>(width));
  }
}

}  // namespace

float* DistanceTransform1D(float* f, int n) {
  if (n < 0) throw std::bad_array_new_length();
  float* d = new float[n];
  if (n == 0) return d;
  try {
    EnvelopeScratch env(n);
    dt_line(f, n, d, env.v.get(), env.z.get());
  } catch (...) {
    delete[] d;
    throw;
  }
  return d;
}

void DistanceTransform(float* data, int width, int height) {
  if (width <= 0 || height <= 0) return;
  softedge_parallel::run_four_bands(width, [=](int c0, int c1) { transform_columns(data, width, height, c0, c1); });
  softedge_parallel::run_four_bands(height, [=](int r0, int r1) { transform_rows(data, width, r0, r1); });
}

float* KWBMatting_MakeDTInput(const unsigned char* seg, int width, int height, int segStep) {
  const long long count = static_cast<long long>(width) * height;
  if (count < 0) throw std::bad_array_new_length();
  float* dt = new float[count];
  if (width <= 0 || height <= 0) {
    // Both sizes negative: no pixel to read, but the caller may count on
    // width x height defined samples.
    for (long long i = 0; i < count; ++i) dt[i] = kInf;
    return dt;
  }
  for (int y = 0; y < height; ++y) {
    const unsigned char* s = seg + static_cast<long long>(y) * segStep;
    float* o = dt + static_cast<long long>(y) * width;
    for (int x = 0; x < width; ++x) o[x] = s[x] == 0 ? 0.0f : kInf;
  }
  return dt;
}
