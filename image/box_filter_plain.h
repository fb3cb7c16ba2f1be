// The plain rule of the box sum, pixel count and box mean filters: a padded
// copy of each channel, its integral image and four look-ups per box sum.
// The dispatched fast paths of box_filter.cpp must give exactly these bytes;
// the scalar target runs this rule, and the tests compare against it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <type_traits>

#include "image/parallel_sections.h"

namespace kx {
namespace box_plain {

// Half window of a size: a size of 4 sums the 5 pixels of a size of 5; sizes
// below 1 count as 1.
inline int half_window(int size) { return size > 1 ? size / 2 : 0; }

// Margins beyond the rectangle that a window of half sizes rx, ry can use.
struct Reach {
  int left, top, right, bottom;
};

// A negative margin counts as none: it would otherwise shrink the available
// area below the rectangle and leave windows with a count of 0.
inline Reach usable_margins(const int* margins, int rx, int ry) {
  if (!margins) return {0, 0, 0, 0};
  auto reach = [](int half, int m) { return std::max(0, std::min(half, m)); };
  return {reach(rx, margins[0]), reach(ry, margins[1]), reach(rx, margins[2]), reach(ry, margins[3])};
}

// Box sum of every channel. The available area of a channel is copied into a
// zero padded plane that has room for the half windows on every side (so the
// whole channel is read before any of it is written, and dst may even be
// src). The integral image of that plane, in unsigned arithmetic so that it
// wraps, then gives every box sum in four look-ups. Output row y needs only
// integral rows y and y + 2 ry + 1, so the integral image is kept as a ring
// of its last 2 ry + 2 rows, each built from the one before and the running
// column sums: the same values as the whole table, in a fraction of the
// memory.
template <typename TDst, typename TSrc, typename TAcc>
void sum_filter(const TSrc* src, int width, int height, int src_step, int channels, TDst* dst, int dst_step, int kw,
                int kh, const int* margins) {
  using Wrap = std::make_unsigned_t<TAcc>;
  if (width <= 0 || height <= 0 || channels <= 0) return;
  const int rx = half_window(kw);
  const int ry = half_window(kh);
  const Reach m = usable_margins(margins, rx, ry);

  const std::ptrdiff_t w2 = static_cast<std::ptrdiff_t>(width) + 2 * rx;
  const std::ptrdiff_t h2 = static_cast<std::ptrdiff_t>(height) + 2 * ry;
  const std::ptrdiff_t istep = w2 + 1;
  const std::ptrdiff_t ring_rows = 2 * static_cast<std::ptrdiff_t>(ry) + 2;
  std::unique_ptr<TSrc[]> plane(new TSrc[w2 * h2]());
  std::unique_ptr<Wrap[]> ring(new Wrap[istep * ring_rows]);
  std::unique_ptr<Wrap[]> col_sums(new Wrap[w2]);

  // The available area, and where it lands in the plane. Everything else of
  // the plane stays 0 for every channel.
  const std::ptrdiff_t area_w = static_cast<std::ptrdiff_t>(width) + m.left + m.right;
  const std::ptrdiff_t area_h = static_cast<std::ptrdiff_t>(height) + m.top + m.bottom;
  const std::ptrdiff_t ch_count = channels;
  const TSrc* area = src - m.left * ch_count - m.top * static_cast<std::ptrdiff_t>(src_step);
  TSrc* plane_area = plane.get() + (ry - m.top) * w2 + (rx - m.left);
  const std::ptrdiff_t box_w = 2 * static_cast<std::ptrdiff_t>(rx) + 1;
  const std::ptrdiff_t box_h = 2 * static_cast<std::ptrdiff_t>(ry) + 1;

  for (int ch = 0; ch < channels; ++ch) {
    for (std::ptrdiff_t y = 0; y < area_h; ++y) {
      const TSrc* s = area + y * src_step + ch;
      TSrc* p = plane_area + y * w2;
      if (ch_count == 1) {
        std::memcpy(p, s, static_cast<std::size_t>(area_w) * sizeof(TSrc));
      } else {
        for (std::ptrdiff_t x = 0; x < area_w; ++x) p[x] = s[x * ch_count];
      }
    }

    // Integral row 0 is zero; row i + 1 holds I[i + 1][j + 1] = I[i + 1][j]
    // + (column j summed over plane rows 0 .. i).
    std::fill(col_sums.get(), col_sums.get() + w2, Wrap(0));
    std::fill(ring.get(), ring.get() + istep, Wrap(0));
    for (std::ptrdiff_t i = 0; i < h2; ++i) {
      const TSrc* p = plane.get() + i * w2;
      Wrap* row = ring.get() + ((i + 1) % ring_rows) * istep;
      Wrap* cs = col_sums.get();
      Wrap run = 0;
      row[0] = 0;
      for (std::ptrdiff_t j = 0; j < w2; ++j) {
        cs[j] += static_cast<Wrap>(p[j]);
        run += cs[j];
        row[j + 1] = run;
      }

      // Integral row i + 1 closes the windows of output row i + 1 - box_h.
      const std::ptrdiff_t y = i + 1 - box_h;
      if (y < 0) continue;
      const Wrap* top = ring.get() + (y % ring_rows) * istep;
      const Wrap* bottom = row;
      TDst* d = dst + y * static_cast<std::ptrdiff_t>(dst_step) + ch;
      for (std::ptrdiff_t x = 0; x < width; ++x) {
        const Wrap sum = bottom[x + box_w] - top[x + box_w] - bottom[x] + top[x];
        d[x * ch_count] = static_cast<TDst>(static_cast<TAcc>(sum));
      }
    }
  }
}

// Number of window pixels inside the available area: a constant where the
// margins cover the half windows on every side, else the box sum of a plane
// of ones as large as the available area.
inline void count_filter(int* cnt, int width, int height, int cnt_step, int kw, int kh, const int* margins) {
  if (!cnt) return;
  if (width <= 0 || height <= 0) return;
  const int rx = half_window(kw);
  const int ry = half_window(kh);
  const int zero[4] = {0, 0, 0, 0};
  const int* mg = margins ? margins : zero;

  if (mg[0] >= rx && mg[2] >= rx && mg[1] >= ry && mg[3] >= ry) {
    const int full = static_cast<int>((2u * rx + 1u) * (2u * ry + 1u));
    for (std::ptrdiff_t y = 0; y < height; ++y) std::fill(cnt + y * cnt_step, cnt + y * cnt_step + width, full);
    return;
  }

  // Margins past the half windows are never read, so the plane of ones only
  // needs the usable part of each; and as all its rows are alike, one row
  // with a row stride of 0 stands for the whole plane.
  const Reach m = usable_margins(mg, rx, ry);
  int used[4] = {m.left, m.top, m.right, m.bottom};
  const std::ptrdiff_t pw = static_cast<std::ptrdiff_t>(width) + m.left + m.right;
  std::unique_ptr<unsigned char[]> ones(new unsigned char[pw]);
  std::memset(ones.get(), 1, static_cast<std::size_t>(pw));
  sum_filter<int, unsigned char, int>(ones.get() + m.left, width, height, 0, 1, cnt, cnt_step, kw, kh, used);
}

// (sum + (count >> 1)) / count truncated toward zero, the sum taken as its
// wrapped 32 bits; the rounding add wraps like the sums themselves.
inline int rounded_quotient(unsigned sum, int count) {
  return static_cast<int>(sum + static_cast<unsigned>(count >> 1)) / count;
}

// dst = rounded_quotient(sum, count) over rows [y0, y1); the 8-bit output
// keeps the low 8 bits.
template <typename TDst>
void divide_rows(const int* sums, std::ptrdiff_t sum_step, const int* cnt, std::ptrdiff_t cnt_step, int width,
                 int channels, TDst* dst, std::ptrdiff_t dst_step, int y0, int y1) {
  for (std::ptrdiff_t y = y0; y < y1; ++y) {
    const int* s = sums + y * sum_step;
    const int* c = cnt + y * cnt_step;
    TDst* d = dst + y * dst_step;
    for (std::ptrdiff_t x = 0; x < width; ++x) {
      const int n = c[x];
      for (int ch = 0; ch < channels; ++ch)
        d[x * channels + ch] = static_cast<TDst>(rounded_quotient(static_cast<unsigned>(s[x * channels + ch]), n));
    }
  }
}

// Rounded box mean: sums (into a packed map of their own, so that dst is
// written only by the division) and counts in one parallel region of two
// sections, then the division over four row bands in a second one.
template <typename TDst, typename TSrc>
void mean_filter(const TSrc* src, int width, int height, int src_step, int channels, TDst* dst, int dst_step,
                 int* cnt, int cnt_step, int kw, int kh, const int* margins) {
  if (!src || !dst) return;
  if (width <= 0 || height <= 0 || channels <= 0) return;
  const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(width) * channels;

  std::unique_ptr<int[]> sums(new int[row * height]);
  int* sum_map = sums.get();
  const std::ptrdiff_t sum_step = row;
  std::unique_ptr<int[]> own_cnt;
  if (!cnt) {
    own_cnt.reset(new int[static_cast<std::ptrdiff_t>(width) * height]);
    cnt = own_cnt.get();
    cnt_step = width;
  }

  std::exception_ptr failed[2];
#pragma omp parallel sections
  {
#pragma omp section
    softedge_parallel::run_guarded(failed[0], [&] {
      sum_filter<int, TSrc, int>(src, width, height, src_step, channels, sum_map, static_cast<int>(sum_step), kw, kh,
                                 margins);
    });
#pragma omp section
    softedge_parallel::run_guarded(failed[1], [&] { count_filter(cnt, width, height, cnt_step, kw, kh, margins); });
  }
  softedge_parallel::rethrow_first(failed, 2);

  const int* s = sum_map;
  const int* c = cnt;
  softedge_parallel::run_four_bands(height, [&](int y0, int y1) {
    divide_rows(s, sum_step, c, cnt_step, width, channels, dst, dst_step, y0, y1);
  });
}

}  // namespace box_plain
}  // namespace kx
