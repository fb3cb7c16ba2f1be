// Grey-level erosion and dilation (min and max filters) of interleaved 8-bit
// images with a square window, repeated a given number of times, optionally
// reading valid pixels of an enclosing image around the processed rectangle.
// Each pass is separable: rows, then columns, each line by the van
// Herk/Gil-Werman scheme of min_max_kernels.h (sixteen lines at a time in the
// lanes of a vector where there are enough), so its cost does not grow with
// the window.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "image/min_max_kernels.h"
#include "softedge/kx_image.h"

namespace kx {

namespace {

// Work buffers of one call, allocated once and shared by all its passes.
struct PassBuffers {
  std::unique_ptr<unsigned char[]> plane;    // w x h row results, packed
  std::unique_ptr<unsigned char[]> line;     // one padded row or column
  std::unique_ptr<unsigned char[]> column;   // one column of results
  std::unique_ptr<unsigned char[]> scratch;  // 2k + 1 bytes
#if defined(SOFTEDGE_MINMAX_LANES)
  std::unique_ptr<unsigned char[]> lanes;          // 16 padded lines side by side
  std::unique_ptr<unsigned char[]> lanes_out;      // 16 row results side by side
  std::unique_ptr<unsigned char[]> lanes_scratch;  // 2k + 1 rows of 16 bytes
#endif

  PassBuffers(std::ptrdiff_t w, std::ptrdiff_t h, std::ptrdiff_t k)
      : plane(new unsigned char[w * h]),
        line(new unsigned char[line_buffer_len(std::max(w, h), k)]),
        column(new unsigned char[h]),
        scratch(new unsigned char[2 * k + 1])
#if defined(SOFTEDGE_MINMAX_LANES)
        ,
        lanes(new unsigned char[16 * line_buffer_len(std::max(w, h), k)]),
        lanes_out(new unsigned char[16 * w]),
        lanes_scratch(new unsigned char[16 * (2 * k + 1)])
#endif
  {
  }
};

// The window that a requested size stands for. The window of a pixel is
// always columns and rows x - k/2 .. x + k/2, so an even size covers k + 1
// pixels like the next odd one, and a size below 1 copies like 1.
int effective_window(int k) {
  if (k < 1) return 1;
  return k | 1;
}

// Within a w x h image a window of 2 max(w, h) - 1 already reaches every
// pixel from every other, so larger windows give the same results; passes
// use the smaller one to keep their buffers and their time bounded by the
// image.
std::ptrdiff_t pass_window(int k, std::ptrdiff_t w, std::ptrdiff_t h) {
  return std::min<std::ptrdiff_t>(k, 2 * std::max(w, h) - 1);
}

// One pass over one channel: w x h samples read at pixel stride in_px and
// row stride in_row, results written at out_px / out_row. The rows go into
// the intermediate plane first, so the input is read completely before any
// output is written and in and out may be the same buffer.
template <class Op>
void filter_pass(const unsigned char* in, std::ptrdiff_t in_px, std::ptrdiff_t in_row, std::ptrdiff_t w,
                 std::ptrdiff_t h, unsigned char* out, std::ptrdiff_t out_px, std::ptrdiff_t out_row,
                 std::ptrdiff_t k, PassBuffers& buf) {
  const std::ptrdiff_t r = k / 2;
  unsigned char* line = buf.line.get();
  unsigned char* samples = line + r;
  unsigned char* plane = buf.plane.get();
  unsigned char* scratch = buf.scratch.get();

  // Rows: the pads around the samples keep the identity for every row.
  std::ptrdiff_t y = 0;
#if defined(SOFTEDGE_MINMAX_LANES)
  // Sixteen rows at a time, turned into lanes by 16 x 16 transposes (single
  // bytes where the samples are not contiguous or for the last columns).
  unsigned char* lanes = buf.lanes.get();
  unsigned char* lanes_out = buf.lanes_out.get();
  std::memset(lanes, Op::kIdentity, static_cast<std::size_t>(16 * line_buffer_len(w, k)));
  for (; y + 16 <= h; y += 16) {
    const unsigned char* rows = in + y * in_row;
    std::ptrdiff_t x = 0;
    if (in_px == 1)
      for (; x + 16 <= w; x += 16) transpose16(rows + x, in_row, lanes + (r + x) * 16, 16);
    for (; x < w; ++x)
      for (int j = 0; j < 16; ++j) lanes[(r + x) * 16 + j] = rows[j * in_row + x * in_px];
    filter_lanes<Op>(lanes, w, k, buf.lanes_scratch.get(), lanes_out, 1, 16);
    unsigned char* prow = plane + y * w;
    for (x = 0; x + 16 <= w; x += 16) transpose16(lanes_out + x * 16, 16, prow + x, w);
    for (; x < w; ++x)
      for (int j = 0; j < 16; ++j) prow[j * w + x] = lanes_out[x * 16 + j];
  }
#endif
  std::memset(line, Op::kIdentity, static_cast<std::size_t>(line_buffer_len(w, k)));
  for (; y < h; ++y) {
    const unsigned char* s = in + y * in_row;
    if (in_px == 1) {
      std::memcpy(samples, s, static_cast<std::size_t>(w));
    } else {
      for (std::ptrdiff_t x = 0; x < w; ++x) samples[x] = s[x * in_px];
    }
    filter_line<Op, true>(line, w, k, scratch, plane + y * w);
  }

  // Columns of the intermediate plane, straight to the output; sixteen at a
  // time where the vector unit allows, one by one for the rest.
  std::ptrdiff_t x = 0;
#if defined(SOFTEDGE_MINMAX_LANES)
  std::memset(lanes, Op::kIdentity, static_cast<std::size_t>(16 * line_buffer_len(h, k)));
  for (; x + 16 <= w; x += 16) {
    for (y = 0; y < h; ++y) std::memcpy(lanes + (r + y) * 16, plane + y * w + x, 16);
    filter_lanes<Op>(lanes, h, k, buf.lanes_scratch.get(), out + x * out_px, out_px, out_row);
  }
#endif
  unsigned char* col = buf.column.get();
  std::memset(line, Op::kIdentity, static_cast<std::size_t>(line_buffer_len(h, k)));
  for (; x < w; ++x) {
    const unsigned char* p = plane + x;
    for (y = 0; y < h; ++y) samples[y] = p[y * w];
    filter_line<Op, true>(line, h, k, scratch, col);
    unsigned char* d = out + x * out_px;
    for (y = 0; y < h; ++y) d[y * out_row] = col[y];
  }
}

template <class Op>
void min_max_filter(const unsigned char* src, int width, int height, int src_step, int channels,
                    unsigned char* dst, int dst_step, int k, int iterations, const int* margins) {
  if (!src || !dst) return;
  if (width <= 0 || height <= 0 || channels <= 0) return;
  const int kw = effective_window(k);
  const int passes = std::max(iterations, 1);
  const std::ptrdiff_t ch_count = channels;

  if (!margins) {
    const std::ptrdiff_t kp = pass_window(kw, width, height);
    PassBuffers buf(width, height, kp);
    for (int ch = 0; ch < channels; ++ch) {
      filter_pass<Op>(src + ch, ch_count, src_step, width, height, dst + ch, ch_count, dst_step, kp, buf);
      for (int i = 1; i < passes; ++i)
        filter_pass<Op>(dst + ch, ch_count, dst_step, width, height, dst + ch, ch_count, dst_step, kp, buf);
    }
    return;
  }

  // With margins: filter the rectangle together with the (clamped) margins
  // of the enclosing image in a packed work image, then cut the rectangle out.
  const std::ptrdiff_t l = std::clamp(margins[0], 0, kw);
  const std::ptrdiff_t t = std::clamp(margins[1], 0, kw);
  const std::ptrdiff_t r = std::clamp(margins[2], 0, kw);
  const std::ptrdiff_t b = std::clamp(margins[3], 0, kw);
  const std::ptrdiff_t ww = width + l + r;
  const std::ptrdiff_t wh = height + t + b;
  const std::ptrdiff_t work_row = ch_count * ww;
  std::unique_ptr<unsigned char[]> work(new unsigned char[work_row * wh]);
  const std::ptrdiff_t kp = pass_window(kw, ww, wh);
  PassBuffers buf(ww, wh, kp);
  const unsigned char* origin = src - l * ch_count - t * static_cast<std::ptrdiff_t>(src_step);
  for (int ch = 0; ch < channels; ++ch) {
    unsigned char* wc = work.get() + ch;
    filter_pass<Op>(origin + ch, ch_count, src_step, ww, wh, wc, ch_count, work_row, kp, buf);
    for (int i = 1; i < passes; ++i) filter_pass<Op>(wc, ch_count, work_row, ww, wh, wc, ch_count, work_row, kp, buf);
  }
  ipf_memcpy_2d(work.get() + t * work_row + l * ch_count, static_cast<int>(ch_count * width), height,
                static_cast<int>(work_row), dst, dst_step);
}

}  // namespace

void ipf_min_filter(const unsigned char* src, int width, int height, int src_step, int channels, unsigned char* dst,
                    int dst_step, int k, int iterations, int* margins) {
  min_max_filter<MinOp>(src, width, height, src_step, channels, dst, dst_step, k, iterations, margins);
}

void ipf_max_filter(const unsigned char* src, int width, int height, int src_step, int channels, unsigned char* dst,
                    int dst_step, int k, int iterations, int* margins) {
  min_max_filter<MaxOp>(src, width, height, src_step, channels, dst, dst_step, k, iterations, margins);
}

}  // namespace kx
