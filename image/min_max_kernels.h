// Line kernels of the min and max filters: the van Herk/Gil-Werman running
// extreme over one padded line, whose block combination has a vector form
// (SSE2 or NEON) and a plain scalar form, the same scheme over sixteen lines
// side by side in the byte lanes of a vector, and the 16 x 16 byte transpose
// that brings rows into that layout. Private to the library; the tests
// include it to check every vector form against the plain one.
#pragma once

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#define SOFTEDGE_MINMAX_SSE2 1
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define SOFTEDGE_MINMAX_NEON 1
#endif

namespace kx {
namespace {

// The erosion: extreme is the unsigned minimum, positions outside the image
// count as 255.
struct MinOp {
  static constexpr unsigned char kIdentity = 255;
  static unsigned char ext(unsigned char a, unsigned char b) { return b < a ? b : a; }
#if defined(SOFTEDGE_MINMAX_SSE2)
  static __m128i ext16(__m128i a, __m128i b) { return _mm_min_epu8(a, b); }
#elif defined(SOFTEDGE_MINMAX_NEON)
  static uint8x16_t ext16(uint8x16_t a, uint8x16_t b) { return vminq_u8(a, b); }
#endif
};

// The dilation: extreme is the unsigned maximum, outside counts as 0.
struct MaxOp {
  static constexpr unsigned char kIdentity = 0;
  static unsigned char ext(unsigned char a, unsigned char b) { return b > a ? b : a; }
#if defined(SOFTEDGE_MINMAX_SSE2)
  static __m128i ext16(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
#elif defined(SOFTEDGE_MINMAX_NEON)
  static uint8x16_t ext16(uint8x16_t a, uint8x16_t b) { return vmaxq_u8(a, b); }
#endif
};

// The rule of the block combination: out[t] = ext(a[t], b[t]) for t < n.
template <class Op>
inline void combine_scalar(const unsigned char* a, const unsigned char* b, unsigned char* out, std::ptrdiff_t n) {
  for (std::ptrdiff_t t = 0; t < n; ++t) out[t] = Op::ext(a[t], b[t]);
}

// The same, 16 bytes at a time when the block holds at least 16 outputs; the
// last partial group is redone as one vector ending at n (out must not
// overlap a or b, so rewriting a few outputs with the same values is
// harmless). Shorter blocks, and targets without a vector unit, take the
// scalar rule.
template <class Op>
inline void combine_vector(const unsigned char* a, const unsigned char* b, unsigned char* out, std::ptrdiff_t n) {
#if defined(SOFTEDGE_MINMAX_SSE2)
  if (n >= 16) {
    std::ptrdiff_t t = 0;
    for (; t + 16 <= n; t += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + t));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + t));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), Op::ext16(va, vb));
    }
    if (t < n) {
      t = n - 16;
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + t));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + t));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), Op::ext16(va, vb));
    }
    return;
  }
#elif defined(SOFTEDGE_MINMAX_NEON)
  if (n >= 16) {
    std::ptrdiff_t t = 0;
    for (; t + 16 <= n; t += 16) vst1q_u8(out + t, Op::ext16(vld1q_u8(a + t), vld1q_u8(b + t)));
    if (t < n) {
      t = n - 16;
      vst1q_u8(out + t, Op::ext16(vld1q_u8(a + t), vld1q_u8(b + t)));
    }
    return;
  }
#endif
  combine_scalar<Op>(a, b, out, n);
}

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
template <class Op, bool kVector>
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
    if (kVector)
      combine_vector<Op>(scratch, scratch + m, out + b0, c);
    else
      combine_scalar<Op>(scratch, scratch + m, out + b0, c);
  }
}

#if defined(SOFTEDGE_MINMAX_SSE2) || defined(SOFTEDGE_MINMAX_NEON)
// Sixteen columns side by side: the same steps as filter_line run for 16
// lines at once, one line per byte lane, so that a pass handles 16 rows or
// columns with the instructions that one line would take.
#define SOFTEDGE_MINMAX_LANES 1

#if defined(SOFTEDGE_MINMAX_SSE2)
using Lanes = __m128i;
inline Lanes load_lanes(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store_lanes(unsigned char* p, Lanes v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#else
using Lanes = uint8x16_t;
inline Lanes load_lanes(const unsigned char* p) { return vld1q_u8(p); }
inline void store_lanes(unsigned char* p, Lanes v) { vst1q_u8(p, v); }
#endif

// Byte-interleaving steps of the transpose: lo/hi take the low or high
// halves of a and b and interleave them in units of 1, 2, 4 or 8 bytes.
#if defined(SOFTEDGE_MINMAX_SSE2)
inline Lanes zip_lo8(Lanes a, Lanes b) { return _mm_unpacklo_epi8(a, b); }
inline Lanes zip_hi8(Lanes a, Lanes b) { return _mm_unpackhi_epi8(a, b); }
inline Lanes zip_lo16(Lanes a, Lanes b) { return _mm_unpacklo_epi16(a, b); }
inline Lanes zip_hi16(Lanes a, Lanes b) { return _mm_unpackhi_epi16(a, b); }
inline Lanes zip_lo32(Lanes a, Lanes b) { return _mm_unpacklo_epi32(a, b); }
inline Lanes zip_hi32(Lanes a, Lanes b) { return _mm_unpackhi_epi32(a, b); }
inline Lanes zip_lo64(Lanes a, Lanes b) { return _mm_unpacklo_epi64(a, b); }
inline Lanes zip_hi64(Lanes a, Lanes b) { return _mm_unpackhi_epi64(a, b); }
#else
inline Lanes zip_lo8(Lanes a, Lanes b) { return vzip1q_u8(a, b); }
inline Lanes zip_hi8(Lanes a, Lanes b) { return vzip2q_u8(a, b); }
inline Lanes zip_lo16(Lanes a, Lanes b) {
  return vreinterpretq_u8_u16(vzip1q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
}
inline Lanes zip_hi16(Lanes a, Lanes b) {
  return vreinterpretq_u8_u16(vzip2q_u16(vreinterpretq_u16_u8(a), vreinterpretq_u16_u8(b)));
}
inline Lanes zip_lo32(Lanes a, Lanes b) {
  return vreinterpretq_u8_u32(vzip1q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
}
inline Lanes zip_hi32(Lanes a, Lanes b) {
  return vreinterpretq_u8_u32(vzip2q_u32(vreinterpretq_u32_u8(a), vreinterpretq_u32_u8(b)));
}
inline Lanes zip_lo64(Lanes a, Lanes b) {
  return vreinterpretq_u8_u64(vzip1q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
}
inline Lanes zip_hi64(Lanes a, Lanes b) {
  return vreinterpretq_u8_u64(vzip2q_u64(vreinterpretq_u64_u8(a), vreinterpretq_u64_u8(b)));
}
#endif

// dst[j * dst_stride + i] = src[i * src_stride + j] for i, j < 16. After the
// 8-, 16-, 32- and 64-bit interleaving steps, column j = 8h + 4g + 2f + e of
// the source sits in one register.
inline void transpose16(const unsigned char* src, std::ptrdiff_t src_stride, unsigned char* dst,
                        std::ptrdiff_t dst_stride) {
  Lanes r[16], a[16], b[16], c[16];
  for (int i = 0; i < 16; ++i) r[i] = load_lanes(src + i * src_stride);
  // a[2p + h]: columns 8h .. 8h + 7 of rows 2p, 2p + 1, in 2-byte units.
  for (int p = 0; p < 8; ++p) {
    a[2 * p] = zip_lo8(r[2 * p], r[2 * p + 1]);
    a[2 * p + 1] = zip_hi8(r[2 * p], r[2 * p + 1]);
  }
  // b[4q + 2h + g]: columns 8h + 4g .. + 3 of rows 4q .. 4q + 3.
  for (int q = 0; q < 4; ++q)
    for (int h = 0; h < 2; ++h) {
      b[4 * q + 2 * h] = zip_lo16(a[2 * (2 * q) + h], a[2 * (2 * q + 1) + h]);
      b[4 * q + 2 * h + 1] = zip_hi16(a[2 * (2 * q) + h], a[2 * (2 * q + 1) + h]);
    }
  // c[8s + 4h + 2g + f]: columns 8h + 4g + 2f .. + 1 of rows 8s .. 8s + 7.
  for (int s = 0; s < 2; ++s)
    for (int hg = 0; hg < 4; ++hg) {
      c[8 * s + 2 * hg] = zip_lo32(b[4 * (2 * s) + hg], b[4 * (2 * s + 1) + hg]);
      c[8 * s + 2 * hg + 1] = zip_hi32(b[4 * (2 * s) + hg], b[4 * (2 * s + 1) + hg]);
    }
  for (int hgf = 0; hgf < 8; ++hgf) {
    store_lanes(dst + (2 * hgf) * dst_stride, zip_lo64(c[hgf], c[8 + hgf]));
    store_lanes(dst + (2 * hgf + 1) * dst_stride, zip_hi64(c[hgf], c[8 + hgf]));
  }
}

// `lines` holds n + k - 1 rows of 16 bytes laid out like the line buffer of
// filter_line (r rows of identity, the n sample rows, r rows of identity);
// `scratch` holds at least 2k - 1 rows of 16 bytes. Output i of lane j goes
// to out[i * out_row + j * out_px].
template <class Op>
inline void filter_lanes(const unsigned char* lines, std::ptrdiff_t n, std::ptrdiff_t k, unsigned char* scratch,
                         unsigned char* out, std::ptrdiff_t out_px, std::ptrdiff_t out_row) {
  const std::ptrdiff_t m = k - 1;
  for (std::ptrdiff_t b0 = 0; b0 < n; b0 += k) {
    const unsigned char* q = lines + b0 * 16;
    const std::ptrdiff_t c = std::min(k, n - b0);
    Lanes v = load_lanes(q + m * 16);
    store_lanes(scratch + m * 16, v);
    for (std::ptrdiff_t j = m - 1; j >= 0; --j) {
      v = Op::ext16(v, load_lanes(q + j * 16));
      store_lanes(scratch + j * 16, v);
    }
    v = load_lanes(q + m * 16);
    const std::ptrdiff_t right_end = c - 1 + m;
    for (std::ptrdiff_t j = m + 1; j <= right_end; ++j) {
      v = Op::ext16(v, load_lanes(q + j * 16));
      store_lanes(scratch + j * 16, v);
    }
    for (std::ptrdiff_t t = 0; t < c; ++t) {
      const Lanes o = Op::ext16(load_lanes(scratch + t * 16), load_lanes(scratch + (t + m) * 16));
      unsigned char* d = out + (b0 + t) * out_row;
      if (out_px == 1) {
        store_lanes(d, o);
      } else {
        unsigned char tmp[16];
        store_lanes(tmp, o);
        for (int j = 0; j < 16; ++j) d[j * out_px] = tmp[j];
      }
    }
  }
}
#endif

}  // namespace
}  // namespace kx
