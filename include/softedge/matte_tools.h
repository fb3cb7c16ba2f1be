// Tools that clean up and edit an 8-bit alpha matte: boundary smoothing and
// soft dilation, the 3 x 3 box mean behind them, and keep-largest-regions.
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
