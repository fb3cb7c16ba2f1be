// The kx image foundation: the image container with its raw allocation, the
// strided buffer/table/mask helpers, the min/max and box filters, connected
// components and the two-dimensional chamfer distance field.
#pragma once

#include "softedge/export.h"

namespace kx {

// ---------------------------------------------------------------------------
// Image container and raw allocation
// ---------------------------------------------------------------------------

// Pixel format code: channel kind in bits 0-3, bytes per channel in bits 4-7,
// channel count in bits 8-15. The low byte is the depth code.
inline int kx_type_channels(int type) { return (type >> 8) & 0xff; }
inline int kx_type_channel_bytes(int type) { return (type >> 4) & 0xf; }
inline int kx_type_pixel_bytes(int type) { return kx_type_channels(type) * kx_type_channel_bytes(type); }

template <typename T>
struct RectT {
  T x;
  T y;
  T width;
  T height;
};

SOFTEDGE_API void* kx_alloc(unsigned long size);
SOFTEDGE_API void kx_free(void* p);
SOFTEDGE_API void* zoAlloc(unsigned int size);
SOFTEDGE_API void* zoAllocImageData(int step, int rows);
SOFTEDGE_API void* zoAllocImageData(int width, int height, int type, int align);
SOFTEDGE_API void zoFree(void* p);

// An image header that may own its pixels (flags bit 0) or view somebody
// else's buffer. Fields are public and read directly by the matting engine.
class SOFTEDGE_API QMBImage {
 public:
  void* data;
  int width;
  int height;
  int step;   // bytes from one row to the next
  int type;   // pixel format code
  int flags;  // bit 0: owns data; bits 8-15: lock bits

  QMBImage() : data(nullptr), width(0), height(0), step(0), type(0x111), flags(0) {}
  QMBImage(int width, int height, int type, int align);
  QMBImage(const QMBImage& src);
  ~QMBImage();
  QMBImage& operator=(const QMBImage& src);

  void Swap(QMBImage& other);
  void Reset(int width, int height, int type, int align);
  void StepReset(int width, int height, int type, int step);
  void ResetIf(int width, int height, int type);
  void Clear();
  void Attach(void* data, int width, int height, int type, int step);
  void AttachROI(const QMBImage& src, const RectT<int>& roi);
  void Reshape(int type, int width);
  bool IsExternData() const;
  void Lock(int mask);
  void Unlock(int mask);
};

// ---------------------------------------------------------------------------
// Buffer, table and mask helpers
// ---------------------------------------------------------------------------

SOFTEDGE_API void ipf_memcpy_2d(const void* src, int row_bytes, int rows, int src_step, void* dst, int dst_step);
SOFTEDGE_API void ipf_memcpy_3d(const void* src, int row_bytes, int rows, int slices, int src_row_step,
                                int src_slice_step, void* dst, int dst_row_step, int dst_slice_step);
SOFTEDGE_API void ipf_memset_2d(void* dst, int row_bytes, int rows, int step, char value);
// dst is written although it is declared const (kept for interface compatibility).
SOFTEDGE_API void ipf_memset_3d(const void* dst, int row_bytes, int rows, int slices, int row_step, int slice_step,
                                char value);
SOFTEDGE_API void ipf_flip_vert(const void* src, int row_bytes, int rows, int src_step, void* dst, int dst_step);
SOFTEDGE_API void ipf_flip_vert(void* buf, int row_bytes, int rows, int step);
SOFTEDGE_API void ipf_flip_horz(const void* src, int width, int height, int src_step, int pixel_bytes, void* dst,
                                int dst_step);
SOFTEDGE_API void ipf_flip_horz(void* buf, int width, int height, int step, int pixel_bytes);
SOFTEDGE_API void ipf_calc_resize_tab_nn(int src_len, int dst_len, int* tab, int elem);
SOFTEDGE_API void ipf_calc_resize_tab_bl(int src_len, int dst_len, int* itab, float* ftab, int elem);
SOFTEDGE_API void ipf_calc_nbr_offset(int rx, int ry, int row_step, int px_step, int* offsets, bool exclude_centre);
SOFTEDGE_API bool ipf_get_mask_range(const unsigned char* v, int len, int& first, int& end);
// box = {x0, y0, x1, y1}, right and bottom exclusive; all 0 when nothing is found.
SOFTEDGE_API bool ipf_get_mask_roi(const unsigned char* mask, int width, int height, int step, int* box,
                                   unsigned char thr);
SOFTEDGE_API bool ipf_get_mask_diff_roi(const unsigned char* a, int width, int height, int a_step,
                                        const unsigned char* b, int b_step, int* box);

// Three-band lookup: [0, t1) -> val_lo, [t1, t2) -> val_mid, [t2, 255] -> val_hi.
// With t1 > t2 the middle band is empty and the low band wins: [0, t1) -> val_lo,
// [t1, 255] -> val_hi.
SOFTEDGE_API inline void ipf_threshold(const unsigned char* src, int width, int height, int src_step,
                                       unsigned char* dst, int dst_step, unsigned char t1, unsigned char t2,
                                       unsigned char val_lo, unsigned char val_mid, unsigned char val_hi) {
  if (!src || !dst) return;
  unsigned char tab[256];
  for (int v = 0; v < 256; ++v) tab[v] = v < t1 ? val_lo : (v < t2 ? val_mid : val_hi);
  for (int y = 0; y < height; ++y) {
    const unsigned char* s = src + (long)y * src_step;
    unsigned char* d = dst + (long)y * dst_step;
    for (int x = 0; x < width; ++x) d[x] = tab[s[x]];
  }
}

// ---------------------------------------------------------------------------
// Min and max filters (k is the window size; margins = {left, top, right,
// bottom} valid pixels of an enclosing image around the rectangle, or null)
// ---------------------------------------------------------------------------

// Erosion / dilation of `channels` interleaved 8-bit channels with the k x k
// square of pixels x - k/2 .. x + k/2, clipped to the image, `iterations`
// times (at least once). An even k therefore acts as k + 1 and k < 1 as 1,
// also where margins are clamped to [0, k]. Without margins dst may be src.

SOFTEDGE_API void ipf_min_filter(const unsigned char* src, int width, int height, int src_step, int channels,
                                 unsigned char* dst, int dst_step, int k, int iterations, int* margins);
SOFTEDGE_API void ipf_max_filter(const unsigned char* src, int width, int height, int src_step, int channels,
                                 unsigned char* dst, int dst_step, int k, int iterations, int* margins);

// ---------------------------------------------------------------------------
// Box sum, count and mean filters
// ---------------------------------------------------------------------------

// Windows of kw x kh are the (2 (kw/2) + 1) x (2 (kh/2) + 1) pixels centred
// on each pixel (sizes below 1 count as 1), restricted to the rectangle plus
// min(half window, margin) pixels on each side. Sums wrap in 32 bits. Strides
// are in bytes for 8-bit images and in ints for int images and count maps.
// The mean is (sum + (count >> 1)) / count; a null cnt uses a private map.

// Template parameters: destination element, source element, accumulator.
template <typename TDst, typename TSrc, typename TAcc>
void _sum_filter_2D(const TSrc* src, int width, int height, int src_step, int channels, TDst* dst, int dst_step,
                    int kw, int kh, int* margins);
extern template SOFTEDGE_API void _sum_filter_2D<int, unsigned char, int>(const unsigned char*, int, int, int, int,
                                                                          int*, int, int, int, int*);
extern template SOFTEDGE_API void _sum_filter_2D<int, int, int>(const int*, int, int, int, int, int*, int, int, int,
                                                                int*);

SOFTEDGE_API void ipf_sum_filter(const unsigned char* src, int width, int height, int src_step, int channels,
                                 int* dst, int dst_step, int kw, int kh, int* margins);
SOFTEDGE_API void ipf_sum_filter(const int* src, int width, int height, int src_step, int channels, int* dst,
                                 int dst_step, int kw, int kh, int* margins);
SOFTEDGE_API void ipf_count_filter_pixels(int* cnt, int width, int height, int cnt_step, int kw, int kh,
                                          int* margins);
SOFTEDGE_API void ipf_mean_filter(const unsigned char* src, int width, int height, int src_step, int channels,
                                  int* dst, int dst_step, int* cnt, int cnt_step, int kw, int kh, int* margins);
SOFTEDGE_API void ipf_mean_filter(const int* src, int width, int height, int src_step, int channels, int* dst,
                                  int dst_step, int* cnt, int cnt_step, int kw, int kh, int* margins);
SOFTEDGE_API void ipf_mean_filter(const unsigned char* src, int width, int height, int src_step, int channels,
                                  unsigned char* dst, int dst_step, int* cnt, int cnt_step, int kw, int kh,
                                  int* margins);

// ---------------------------------------------------------------------------
// Connected components (4-connected regions of equal value)
// ---------------------------------------------------------------------------

SOFTEDGE_API int ipf_connected_component(const unsigned char* src, int width, int height, int src_step,
                                         int* labels, int label_step);

// ---------------------------------------------------------------------------
// Chamfer distance field
// ---------------------------------------------------------------------------

struct dist_field {
  int width;
  int height;
  int depth;
  int nbr_count;           // 8 in two dimensions, 26 in three
  unsigned int flags;      // bit 0: one weight table shared by every pixel
  unsigned short* weights;
};

namespace dfp_c8 {
// Neighbour offsets (dx, dy) of the four passes, four entries each.
SOFTEDGE_API extern const int PCD[16][2];
// Weight index of every PCD entry.
SOFTEDGE_API extern const int PWI[16];
}  // namespace dfp_c8

// Distance value of walls and unreached pixels.
constexpr unsigned int kDistanceUnreached = 10000000u;

SOFTEDGE_API dist_field* ipf_create_distance_field_2d(int width, int height, unsigned short straight_weight);
SOFTEDGE_API void ipf_release_distance_field(dist_field* field);
// nearest: (x, y) pairs of unsigned 16-bit values, nearest_step pairs per row, or null.
SOFTEDGE_API int ipf_distance_transform_2d(dist_field* field, const unsigned char* mask, unsigned short width,
                                           unsigned short height, int mask_step, unsigned char seed,
                                           unsigned int* dist, int dist_step, unsigned short* nearest,
                                           int nearest_step);

}  // namespace kx
