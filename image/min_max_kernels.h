// The plain rule of the min and max filters: the van Herk/Gil-Werman running
// extreme over padded lines, one channel at a time, rows into an intermediate
// plane and then its columns, and the driver that applies margins and
// iterations around a pass engine. Private to the library; the vector passes
// of min_max_filter.cpp must give exactly these bytes, and the tests include
// this header to check that on every compiled target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "softedge/kx_image.h"

namespace kx {
namespace {

// The erosion: extreme is the unsigned minimum, positions outside the image
// count as 255.
struct MinOp {
  static constexpr unsigned char kIdentity = 255;
  static unsigned char ext(unsigned char a, unsigned char b) { return b < a ? b : a; }
};

// The dilation: extreme is the unsigned maximum, outside counts as 0.
struct MaxOp {
  static constexpr unsigned char kIdentity = 0;
  static unsigned char ext(unsigned char a, unsigned char b) { return b > a ? b : a; }
};

// The window that a requested size stands for. The window of a pixel is
// always columns and rows x - k/2 .. x + k/2, so an even size covers k + 1
// pixels like the next odd one, and a size below 1 copies like 1.
inline int effective_window(int k) {
  if (k < 1) return 1;
  return k | 1;
}

// Within a line of n samples a window of 2n - 1 already reaches every sample
// from every other, so larger windows give the same results; passes use the
// smaller one to keep their buffers and their time bounded by the image.
inline std::ptrdiff_t clip_window(std::ptrdiff_t k, std::ptrdiff_t n) { return std::min<std::ptrdiff_t>(k, 2 * n - 1); }

// Bytes of line buffer that filter_line reads for n samples and window k.
inline std::ptrdiff_t line_buffer_len(std::ptrdiff_t n, std::ptrdiff_t k) { return n + k - 1; }

// One line of the van Herk/Gil-Werman scheme for an odd window k >= 1, with
// r = k / 2. `line` holds the n samples at line[r .. r + n) and the identity
// at line[0 .. r) and line[r + n .. n + 2r); out[x] receives the extreme of
// samples x - r .. x + r. The outputs are split into blocks of k; for a block
// starting at output b0, q = line + b0 is the run of 2k - 1 samples starting r
// before it, and the scratch (at least 2k - 1 bytes) is filled around its
// centre m = k - 1 with the extremes of q[j .. m] (left) and q[m .. j]
// (right), so that output b0 + t is ext(scratch[t], scratch[t + k - 1]):
// about three comparisons per sample whatever k is. The last block stops its
// right scan at the last output of the line: the outputs past n would only
// be discarded.
template <class Op>
inline void filter_line(const unsigned char* line, std::ptrdiff_t n, std::ptrdiff_t k, unsigned char* scratch,
                        unsigned char* out) {
  const std::ptrdiff_t m = k - 1;
  for (std::ptrdiff_t b0 = 0; b0 < n; b0 += k) {
    const unsigned char* q = line + b0;
    const std::ptrdiff_t c = std::min(k, n - b0);  // outputs in this block
    unsigned char v = q[m];
    scratch[m] = v;
    for (std::ptrdiff_t j = m - 1; j >= 0; --j) scratch[j] = v = Op::ext(v, q[j]);
    v = q[m];
    const std::ptrdiff_t right_end = c - 1 + m;
    for (std::ptrdiff_t j = m + 1; j <= right_end; ++j) scratch[j] = v = Op::ext(v, q[j]);
    for (std::ptrdiff_t t = 0; t < c; ++t) out[b0 + t] = Op::ext(scratch[t], scratch[t + m]);
  }
}

// Work buffers of the plain passes of one call, allocated once and shared by
// all of them.
struct PlainBuffers {
  std::unique_ptr<unsigned char[]> plane;    // w x h row results, packed
  std::unique_ptr<unsigned char[]> line;     // one padded row or column
  std::unique_ptr<unsigned char[]> column;   // one column of results
  std::unique_ptr<unsigned char[]> scratch;  // 2k + 1 bytes

  PlainBuffers(std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t k)
      : plane(new unsigned char[w * h]),
        line(new unsigned char[line_buffer_len(std::max(w, h), k)]),
        column(new unsigned char[h]),
        scratch(new unsigned char[2 * k + 1]) {}
};

// One plain pass over one channel: w x h samples read at pixel stride in_px
// and row stride in_row, results written at out_px / out_row. The rows go
// into the intermediate plane first, so the input is read completely before
// any output is written and in and out may be the same buffer.
template <class Op>
void plain_pass(const unsigned char* in, std::ptrdiff_t in_px, std::ptrdiff_t in_row, std::ptrdiff_t w,
                std::ptrdiff_t h, unsigned char* out, std::ptrdiff_t out_px, std::ptrdiff_t out_row, std::ptrdiff_t k,
                PlainBuffers& buf) {
  const std::ptrdiff_t r = k / 2;
  unsigned char* line = buf.line.get();
  unsigned char* samples = line + r;
  unsigned char* plane = buf.plane.get();
  unsigned char* scratch = buf.scratch.get();

  // Rows: the pads around the samples keep the identity for every row.
  std::memset(line, Op::kIdentity, static_cast<std::size_t>(line_buffer_len(w, k)));
  for (std::ptrdiff_t y = 0; y < h; ++y) {
    const unsigned char* s = in + y * in_row;
    for (std::ptrdiff_t x = 0; x < w; ++x) samples[x] = s[x * in_px];
    filter_line<Op>(line, w, k, scratch, plane + y * w);
  }

  // Columns of the intermediate plane, straight to the output.
  unsigned char* col = buf.column.get();
  std::memset(line, Op::kIdentity, static_cast<std::size_t>(line_buffer_len(h, k)));
  for (std::ptrdiff_t x = 0; x < w; ++x) {
    const unsigned char* p = plane + x;
    for (std::ptrdiff_t y = 0; y < h; ++y) samples[y] = p[y * w];
    filter_line<Op>(line, h, k, scratch, col);
    unsigned char* d = out + x * out_px;
    for (std::ptrdiff_t y = 0; y < h; ++y) d[y * out_row] = col[y];
  }
}

// `passes` plain passes of window k (already made odd) over all channels of
// an interleaved image, one channel after the other: the first from `in` to
// `out`, the others on `out` in place.
template <class Op>
void plain_passes(const unsigned char* in, std::ptrdiff_t in_step, std::ptrdiff_t w, std::ptrdiff_t h,
                  std::ptrdiff_t channels, unsigned char* out, std::ptrdiff_t out_step, std::ptrdiff_t k, int passes) {
  const std::ptrdiff_t kp = clip_window(k, std::max(w, h));
  PlainBuffers buf(w, h, kp);
  for (std::ptrdiff_t ch = 0; ch < channels; ++ch) {
    plain_pass<Op>(in + ch, channels, in_step, w, h, out + ch, channels, out_step, kp, buf);
    for (int i = 1; i < passes; ++i)
      plain_pass<Op>(out + ch, channels, out_step, w, h, out + ch, channels, out_step, kp, buf);
  }
}

// The filter around a pass engine: passes(in, in_step, w, h, channels, out,
// out_step, k, count) runs `count` passes of the odd window k, the first from
// `in` to `out` and the others on `out` in place, and must allow `in` to be
// `out`. With margins the rectangle and its (clamped) margins are filtered in
// a packed work image and the rectangle is cut out of it.
template <class Passes>
void run_min_max_filter(Passes&& passes, const unsigned char* src, int width, int height, int src_step, int channels,
                        unsigned char* dst, int dst_step, int k, int iterations, const int* margins) {
  if (!src || !dst) return;
  if (width <= 0 || height <= 0 || channels <= 0) return;
  const int kw = effective_window(k);
  const int count = std::max(iterations, 1);
  const std::ptrdiff_t ch_count = channels;

  if (!margins) {
    passes(src, src_step, width, height, ch_count, dst, dst_step, kw, count);
    return;
  }

  const std::ptrdiff_t l = std::clamp(margins[0], 0, kw);
  const std::ptrdiff_t t = std::clamp(margins[1], 0, kw);
  const std::ptrdiff_t r = std::clamp(margins[2], 0, kw);
  const std::ptrdiff_t b = std::clamp(margins[3], 0, kw);
  const std::ptrdiff_t ww = width + l + r;
  const std::ptrdiff_t wh = height + t + b;
  const std::ptrdiff_t work_row = ch_count * ww;
  std::unique_ptr<unsigned char[]> work(new unsigned char[work_row * wh]);
  const unsigned char* origin = src - l * ch_count - t * static_cast<std::ptrdiff_t>(src_step);
  passes(origin, src_step, ww, wh, ch_count, work.get(), work_row, kw, count);
  ipf_memcpy_2d(work.get() + t * work_row + l * ch_count, static_cast<int>(ch_count * width), height,
                static_cast<int>(work_row), dst, dst_step);
}

// The whole filter by the plain rule.
template <class Op>
void plain_min_max_filter(const unsigned char* src, int width, int height, int src_step, int channels,
                          unsigned char* dst, int dst_step, int k, int iterations, const int* margins) {
  run_min_max_filter(plain_passes<Op>, src, width, height, src_step, channels, dst, dst_step, k, iterations, margins);
}

}  // namespace
}  // namespace kx
