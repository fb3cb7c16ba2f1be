// Strided buffer helpers of the kx foundation: 2-D and 3-D copy and fill,
// vertical and horizontal flips, nearest/bilinear resize index tables,
// neighbourhood offset tables and the extent and bounding box of a mask.
#include <cstddef>
#include <cstring>

#include "softedge/kx_image.h"

namespace kx {

// ipf_threshold is defined inline in the public header; taking its address
// here makes the library emit (and export) it.
__attribute__((used)) static void (*const keep_ipf_threshold)(const unsigned char*, int, int, int, unsigned char*,
                                                                int, unsigned char, unsigned char, unsigned char,
                                                                unsigned char, unsigned char) = &ipf_threshold;

namespace {

using byte = unsigned char;

// Row i of a strided buffer; strides are signed, so a negative one walks upwards.
inline const byte* row_at(const void* base, long long i, int step) {
  return static_cast<const byte*>(base) + i * step;
}
inline byte* row_at(void* base, long long i, int step) { return static_cast<byte*>(base) + i * step; }

// Copies one pixel of N bytes; N is a compile-time constant for the common sizes.
template <int N>
inline void copy_pixel(byte* d, const byte* s) {
  std::memcpy(d, s, N);
}

template <int N>
void flip_row_copy(const byte* s, int width, byte* d) {
  const byte* sp = s + static_cast<std::ptrdiff_t>(width - 1) * N;
  for (int x = 0; x < width; ++x, sp -= N, d += N) copy_pixel<N>(d, sp);
}

void flip_row_copy_n(const byte* s, int width, int pixel_bytes, byte* d) {
  const byte* sp = s + static_cast<std::ptrdiff_t>(width - 1) * pixel_bytes;
  for (int x = 0; x < width; ++x, sp -= pixel_bytes, d += pixel_bytes) std::memcpy(d, sp, pixel_bytes);
}

// In-place mirror of one row of N-byte pixels, exchanged directly.
template <int N>
void flip_row_inplace(byte* row, int width) {
  byte* l = row;
  byte* r = row + static_cast<std::ptrdiff_t>(width - 1) * N;
  for (; l < r; l += N, r -= N) {
    byte t[N];
    std::memcpy(t, l, N);
    std::memcpy(l, r, N);
    std::memcpy(r, t, N);
  }
}

void flip_row_inplace_n(byte* row, int width, int pixel_bytes, byte* tmp) {
  byte* l = row;
  byte* r = row + static_cast<std::ptrdiff_t>(width - 1) * pixel_bytes;
  for (; l < r; l += pixel_bytes, r -= pixel_bytes) {
    std::memcpy(tmp, l, pixel_bytes);
    std::memcpy(l, r, pixel_bytes);
    std::memcpy(r, tmp, pixel_bytes);
  }
}

// Single-precision step of a resize table: src_len / dst_len.
inline float resize_scale(int src_len, int dst_len) {
  return static_cast<float>(src_len) / static_cast<float>(dst_len);
}

}  // namespace

// ---------------------------------------------------------------------------
// Copy and fill
// ---------------------------------------------------------------------------

void ipf_memcpy_2d(const void* src, int row_bytes, int rows, int src_step, void* dst, int dst_step) {
  // A row of no (or a negative number of) bytes copies nothing.
  if (!src || !dst || rows <= 0 || row_bytes <= 0) return;
  if (src_step == row_bytes && dst_step == row_bytes) {
    std::memcpy(dst, src, static_cast<std::size_t>(rows) * static_cast<std::size_t>(row_bytes));
    return;
  }
  for (int y = 0; y < rows; ++y) std::memcpy(row_at(dst, y, dst_step), row_at(src, y, src_step), row_bytes);
}

void ipf_memset_2d(void* dst, int row_bytes, int rows, int step, char value) {
  if (!dst || rows <= 0 || row_bytes <= 0) return;
  if (step == row_bytes) {
    std::memset(dst, value, static_cast<std::size_t>(rows) * static_cast<std::size_t>(row_bytes));
    return;
  }
  for (int y = 0; y < rows; ++y) std::memset(row_at(dst, y, step), value, row_bytes);
}

void ipf_memcpy_3d(const void* src, int row_bytes, int rows, int slices, int src_row_step, int src_slice_step,
                   void* dst, int dst_row_step, int dst_slice_step) {
  if (!src || !dst || rows <= 0 || slices <= 0 || row_bytes <= 0) return;
  for (int s = 0; s < slices; ++s) {
    const byte* sp = row_at(src, s, src_slice_step);
    byte* dp = row_at(dst, s, dst_slice_step);
    for (int r = 0; r < rows; ++r) std::memcpy(row_at(dp, r, dst_row_step), row_at(sp, r, src_row_step), row_bytes);
  }
}

void ipf_memset_3d(const void* dst, int row_bytes, int rows, int slices, int row_step, int slice_step, char value) {
  if (!dst || rows <= 0 || slices <= 0 || row_bytes <= 0) return;
  void* base = const_cast<void*>(dst);
  for (int s = 0; s < slices; ++s) {
    byte* dp = row_at(base, s, slice_step);
    for (int r = 0; r < rows; ++r) std::memset(row_at(dp, r, row_step), value, row_bytes);
  }
}

// ---------------------------------------------------------------------------
// Flips
// ---------------------------------------------------------------------------

void ipf_flip_vert(const void* src, int row_bytes, int rows, int src_step, void* dst, int dst_step) {
  if (!src || !dst || row_bytes <= 0) return;
  for (int y = 0; y < rows; ++y)
    std::memcpy(row_at(dst, y, dst_step), row_at(src, rows - 1 - y, src_step), row_bytes);
}

void ipf_flip_vert(void* buf, int row_bytes, int rows, int step) {
  if (!buf) return;
  byte* tmp = new byte[row_bytes > 0 ? row_bytes : 0];
  // Rows are paired by index (top i with bottom rows - 1 - i), so the flip also
  // holds for negative strides; the middle row of an odd count stays.
  if (row_bytes > 0) {
    for (int i = 0, j = rows - 1; i < j; ++i, --j) {
      byte* top = row_at(buf, i, step);
      byte* bottom = row_at(buf, j, step);
      if (top == bottom) continue;
      std::memcpy(tmp, top, row_bytes);
      std::memcpy(top, bottom, row_bytes);
      std::memcpy(bottom, tmp, row_bytes);
    }
  }
  delete[] tmp;
}

void ipf_flip_horz(const void* src, int width, int height, int src_step, int pixel_bytes, void* dst, int dst_step) {
  if (!src || !dst || pixel_bytes < 1) return;
  for (int y = 0; y < height; ++y) {
    const byte* s = row_at(src, y, src_step);
    byte* d = row_at(dst, y, dst_step);
    switch (pixel_bytes) {
      case 1: flip_row_copy<1>(s, width, d); break;
      case 2: flip_row_copy<2>(s, width, d); break;
      case 3: flip_row_copy<3>(s, width, d); break;
      case 4: flip_row_copy<4>(s, width, d); break;
      default: flip_row_copy_n(s, width, pixel_bytes, d); break;
    }
  }
}

void ipf_flip_horz(void* buf, int width, int height, int step, int pixel_bytes) {
  if (!buf || pixel_bytes < 1) return;
  // Pixels of 1 to 4 bytes are exchanged directly; larger ones through one
  // temporary pixel per call.
  byte* tmp = pixel_bytes > 4 ? new byte[pixel_bytes] : nullptr;
  for (int y = 0; y < height; ++y) {
    byte* row = row_at(buf, y, step);
    switch (pixel_bytes) {
      case 1: flip_row_inplace<1>(row, width); break;
      case 2: flip_row_inplace<2>(row, width); break;
      case 3: flip_row_inplace<3>(row, width); break;
      case 4: flip_row_inplace<4>(row, width); break;
      default: flip_row_inplace_n(row, width, pixel_bytes, tmp); break;
    }
  }
  delete[] tmp;
}

// ---------------------------------------------------------------------------
// Resize and neighbourhood tables
// ---------------------------------------------------------------------------

void ipf_calc_resize_tab_nn(int src_len, int dst_len, int* tab, int elem) {
  if (!tab || dst_len < 1) return;
  if (dst_len == 1) {
    tab[0] = 0;
    return;
  }
  // Entry i samples source position i * src_len / dst_len, rounded half up.
  const float s = resize_scale(src_len, dst_len);
  for (int i = 0; i < dst_len; ++i) {
    const float p = static_cast<float>(i) * s;
    tab[i] = elem * static_cast<int>(static_cast<double>(p) + 0.5);
  }
  // Entries at or past the last source sample are pinned to it.
  const int limit = elem * (src_len - 1);
  for (int i = dst_len - 1; i >= 0 && tab[i] >= limit; --i) tab[i] = limit;
}

void ipf_calc_resize_tab_bl(int src_len, int dst_len, int* itab, float* ftab, int elem) {
  if (!itab || !ftab || dst_len < 1) return;
  if (dst_len == 1) {
    itab[0] = 0;
    ftab[0] = 0.0f;
    return;
  }
  // A source of fewer than two samples has no pair to interpolate: every entry
  // takes sample 0 with the whole weight, and no index is negative.
  if (src_len < 2) {
    for (int i = 0; i < dst_len; ++i) {
      itab[i] = 0;
      ftab[i] = 0.0f;
    }
    return;
  }
  const float s = resize_scale(src_len, dst_len);
  for (int i = 0; i < dst_len; ++i) {
    const float v = static_cast<float>(i) * s;
    const int n = static_cast<int>(v);
    itab[i] = elem * n;
    ftab[i] = v - static_cast<float>(n);
  }
  // Positions at or beyond the last sample read the last pair with the whole
  // weight on its second sample, so a two-sample reader never passes the end.
  const int limit = elem * (src_len - 1);
  const int last_pair = elem * (src_len - 2);
  for (int i = dst_len - 1; i >= 0 && itab[i] >= limit; --i) {
    itab[i] = last_pair;
    ftab[i] = 1.0f;
  }
}

void ipf_calc_nbr_offset(int rx, int ry, int row_step, int px_step, int* offsets, bool exclude_centre) {
  if (!offsets || rx < 0 || ry < 0) return;
  int n = 0;
  for (int dy = -ry; dy <= ry; ++dy)
    for (int dx = -rx; dx <= rx; ++dx) {
      if (exclude_centre && dx == 0 && dy == 0) continue;
      offsets[n++] = dy * row_step + dx * px_step;
    }
}

// ---------------------------------------------------------------------------
// Mask extent and bounding boxes
// ---------------------------------------------------------------------------

bool ipf_get_mask_range(const unsigned char* v, int len, int& first, int& end) {
  first = -1;
  end = -1;
  if (!v || len <= 0) return false;
  int i = 0;
  while (i < len && v[i] == 0) ++i;
  if (i == len) return false;
  first = i;
  int j = len - 1;
  while (v[j] == 0) --j;
  end = j + 1;
  return true;
}

namespace {

// Turns the column and row marks into the box {x0, y0, x1, y1}; all zero and
// false when either range is empty.
bool box_from_marks(const byte* cols, int width, const byte* rows, int height, int* box) {
  int x0, x1, y0, y1;
  ipf_get_mask_range(cols, width, x0, x1);
  ipf_get_mask_range(rows, height, y0, y1);
  if (x0 >= x1 || y0 >= y1) {
    box[0] = box[1] = box[2] = box[3] = 0;
    return false;
  }
  box[0] = x0;
  box[1] = y0;
  box[2] = x1;
  box[3] = y1;
  return true;
}

// Marks every column and row that holds a pixel for which hit(x) is true;
// hit reads row y through the closure. The marks are OR-ed without branches.
template <typename RowHit>
bool mask_box(int width, int height, int* box, RowHit row_hit) {
  const int w = width > 0 ? width : 0;
  const int h = height > 0 ? height : 0;
  byte* cols = new byte[static_cast<std::size_t>(w) + h]();
  byte* rows = cols + w;
  for (int y = 0; y < h; ++y) rows[y] = row_hit(y, cols);
  const bool found = box_from_marks(cols, w, rows, h, box);
  delete[] cols;
  return found;
}

}  // namespace

bool ipf_get_mask_roi(const unsigned char* mask, int width, int height, int step, int* box, unsigned char thr) {
  if (!mask || !box) return false;
  return mask_box(width, height, box, [&](int y, byte* cols) -> byte {
    const byte* p = row_at(mask, y, step);
    byte any = 0;
    for (int x = 0; x < width; ++x) {
      const byte hit = p[x] > thr;
      cols[x] |= hit;
      any |= hit;
    }
    return any;
  });
}

bool ipf_get_mask_diff_roi(const unsigned char* a, int width, int height, int a_step, const unsigned char* b,
                           int b_step, int* box) {
  if (!a || !b || !box) return false;
  return mask_box(width, height, box, [&](int y, byte* cols) -> byte {
    const byte* pa = row_at(a, y, a_step);
    const byte* pb = row_at(b, y, b_step);
    byte any = 0;
    for (int x = 0; x < width; ++x) {
      const byte hit = pa[x] != pb[x];
      cols[x] |= hit;
      any |= hit;
    }
    return any;
  });
}

}  // namespace kx
