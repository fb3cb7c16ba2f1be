// Tools that clean up and edit an 8-bit alpha matte: boundary smoothing and
// soft dilation with the 3 x 3 box mean behind them, keep-largest-regions,
// unknown-band and fragment clean-up, and the brush dabs of interactive editing.
#pragma once

#include "softedge/export.h"

// ---------------------------------------------------------------------------
// Boundary smoothing and keep-largest-regions
// ---------------------------------------------------------------------------

// Combines the meanSize x meanSize box mean m of src with its K x K maximum M
// and minimum n (K odd, at least 7, growing with the image area). smooth:
// pushes the mean down by a power law where it is low against the maximum,
// most strongly where the minimum is dark; else a soft dilation 2m - m*m/M.
// src is read completely before dst is written, so both may be one buffer.
// A null src or dst does nothing; the last pointer is not read.
SOFTEDGE_API void _erode_dilate(const unsigned char* src, int width, int height, int srcStep, unsigned char* dst,
                                int dstStep, int meanSize, bool smooth, unsigned char* unused);
// _erode_dilate in smoothing mode.
SOFTEDGE_API void mat_smooth_boundary(const unsigned char* src, int width, int height, int srcStep,
                                      unsigned char* dst, int dstStep, int meanSize);
// _erode_dilate in dilation mode.
SOFTEDGE_API void mat_dilate(const unsigned char* src, int width, int height, int srcStep, unsigned char* dst,
                             int dstStep, int meanSize);

// 3 x 3 box mean (s + 4) / 9 into an int plane (dstStride in elements). The
// first and last rows are replicated outwards; in the first and last column
// the sum is three times the column's own vertical sum.
SOFTEDGE_API void mean_filter_3x3(const unsigned char* src, int width, int height, int srcStep, int* dst,
                                  int dstStride);

// Keeps the keep largest 4-connected regions of pixels above thr (regions
// tied with the keep-th largest are kept too) and sets every smaller such
// region to 0, in place. Nothing changes for keep < 1.
SOFTEDGE_API void vm_erase_small_cc(unsigned char* mask, int width, int height, int step, unsigned char thr,
                                    int keep);

// ---------------------------------------------------------------------------
// Matte clean-up tools (trimap values: 0 and 255 known, 128 unknown)
// ---------------------------------------------------------------------------

// Settles pixels whose whole neighbourhood agrees: a destination pixel becomes
// 0 where the k x k maximum of src (iterations times, clipped to the image)
// is below lo, then 255 where the k x k minimum is above hi; every other
// pixel keeps its value. The minimum is taken after the zeros are written, so
// with dst == src it sees them. A null src or dst does nothing.
SOFTEDGE_API void mat_shrink_unknown_mm(const unsigned char* src, int width, int height, int srcStep,
                                        unsigned char* dst, int dstStep, int k, int iterations, unsigned char lo,
                                        unsigned char hi);

// The same two tests on a brush patch with one iteration, written to both
// destinations; margins {left, top, right, bottom} (or null) let the windows
// read pixels of the enclosing image around the patch. lo == 0 skips the low
// side and hi == 255 the high side. Buffers are not tested for null.
SOFTEDGE_API void mat_brush_threshold(const unsigned char* src, int width, int height, int srcStep,
                                      unsigned char* dst1, int dst1Step, unsigned char* dst2, int dst2Step, int k,
                                      int* margins, unsigned char lo, unsigned char hi);

// Settles each 4-connected unknown (128) region by the classes around it, in
// place: 0 when every neighbour of its inner pixels is below lo, 255 when
// every one is above hi, else it stays 128. A region that lies wholly on the
// outermost rows and columns becomes 0. Other pixels never change; a null
// plane does nothing.
SOFTEDGE_API void mat_erase_unknown_fragment(unsigned char* plane, int width, int height, int step,
                                             unsigned char lo, unsigned char hi);

// Sets alpha to 128 where the trimap is 128, neither the user alpha u nor the
// alpha a is 128 and |u - a| < t: the user's value already agrees there.
SOFTEDGE_API void mat_rectify_uialpha(const unsigned char* trimap, int width, int height, int trimapStep,
                                      const unsigned char* userAlpha, int userAlphaStep, unsigned char* alpha,
                                      int alphaStep, int t);

// Splits alpha into the 4-connected regions at or above t and below t, and
// copies alpha to dst in every region holding a reference pixel r != 128 with
// r > t; everything else in dst becomes 0. dst may be alpha. A null alpha
// does nothing; ref and dst must be given.
SOFTEDGE_API void mat_remove_isolated(const unsigned char* alpha, int width, int height, int alphaStep,
                                      const unsigned char* ref, int refStep, unsigned char* dst, int dstStep, int t);

// ---------------------------------------------------------------------------
// Brush tools (patches of width x height cut out of the host's planes)
// ---------------------------------------------------------------------------

// Elliptic brush weights inscribed in the rectangle, centred on column
// width/2 and row height/2: 255 up to the radius 1 - hardness, then falling
// linearly in the radius to 0 at 1.42. A side of 1 gives 0 everywhere.
SOFTEDGE_API void mat_make_rect_weight(unsigned char* dst, int width, int height, int step, float hardness);

// Lowers dst towards the n x n mean m of src by the brush weight g and the
// local contrast against the K x K maximum M (K = max((width/2) | 1, 7)):
// dst = min(dst, m + m g (m - M) / (256 M)) where M is not 0. margins (or
// null) are passed to the mean filter. dst may be src.
SOFTEDGE_API void mat_erode_brush(const unsigned char* src, int width, int height, int srcStep,
                                  const unsigned char* weight, int weightStep, unsigned char* dst, int dstStep, int n,
                                  int* margins);
// The raising counterpart: dst = max(dst, m + m g (M - m) / (256 M)).
SOFTEDGE_API void mat_dilate_brush(const unsigned char* src, int width, int height, int srcStep,
                                   const unsigned char* weight, int weightStep, unsigned char* dst, int dstStep,
                                   int n, int* margins);

// Blends src towards value by the brush weight g where the coverage is below
// g, then raises the coverage to g: within a stroke each pixel ends with the
// blend of its strongest dab. dst may be src.
SOFTEDGE_API void mat_set_brush(const unsigned char* src, int width, int height, int srcStep,
                                const unsigned char* weight, int weightStep, unsigned char* coverage,
                                int coverageStep, unsigned char* dst, int dstStep, unsigned char value);

// n x n box mean of every one of the channels interleaved channels of src
// into dst; margins (or null) as for the mean filter. dst may be src.
SOFTEDGE_API void mat_smooth_brush(const unsigned char* src, int width, int height, int srcStep, int channels,
                                   unsigned char* dst, int dstStep, int n, int* margins);

// Moves dst (channels interleaved channels) back towards the saved image by
// the brush weight g where the coverage is below g; raises the coverage to g
// only when updateCoverage is set.
SOFTEDGE_API void mat_undo_brush(const unsigned char* saved, int width, int height, int savedStep, int channels,
                                 const unsigned char* weight, int weightStep, unsigned char* coverage,
                                 int coverageStep, unsigned char* dst, int dstStep, bool updateCoverage);
