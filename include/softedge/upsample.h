// Guided up-sampling: weight maps that tie every full-resolution pixel to two
// samples of a low-resolution copy of the same scene, and the interpolation
// that brings a low-resolution one-channel plane to full size with them.
#pragma once

#include "softedge/export.h"

// Up-sampling weight map over a W x H full-resolution grid:
//   indices: two int32 entries per pixel (row stride idxStride elements,
//            at least 2W): the linear indices yl * w + xl of the samples a
//            and b in a packed w-wide low-resolution plane; a negative first
//            index marks a pixel without weights (owners pre-fill with -1);
//   weights: one int16 entry per pixel (row stride wtStride elements, at
//            least W): the Q12 weight t of sample a (4096 = 1.0).
// The up-sampled value of a plane s is (s[b] * 4096 + t * (s[a] - s[b])) >> 12.
//
// The builders search, for every pixel they weigh, the pair of low-resolution
// candidates whose weighted blend best reproduces the pixel's colour: the
// 2 x 2 cell at the pixel's position when blockSize is 2, else the 3 x 3
// block around its nearest low-resolution pixel. The 3 x 3 search needs w and
// h of at least 3, the 2 x 2 search at least 2; below that nothing is written.

// Three-byte guides G (W x H) and L (w x h). With a null mask every pixel is
// weighed, else the pixels whose mask byte is not 0.
SOFTEDGE_API void usam_calc_weights_8u_c3(const unsigned char* G, int W, int H, int gStep, const unsigned char* M,
                                          int mStep, const unsigned char* L, int w, int h, int lStep, int* indices,
                                          int idxStride, short* weights, int wtStride, int blockSize);
// As above; value is accepted for interface compatibility and not read.
SOFTEDGE_API void usam_calc_weights_8u_c3(const unsigned char* G, int W, int H, int gStep, const unsigned char* M,
                                          int mStep, unsigned char value, const unsigned char* L, int w, int h,
                                          int lStep, int* indices, int idxStride, short* weights, int wtStride,
                                          int blockSize);
// Four-byte guides: bytes 0-2 choose the candidates by distance, all four
// bytes enter the fit error of a pair.
SOFTEDGE_API void usam_calc_weights_8u_c4(const unsigned char* G, int W, int H, int gStep, const unsigned char* M,
                                          int mStep, const unsigned char* L, int w, int h, int lStep, int* indices,
                                          int idxStride, short* weights, int wtStride, int blockSize);

// Completes a map: the 3 x 3 search for the pixels whose mask byte equals
// value and whose first index is still negative.
SOFTEDGE_API void usam_update_weights(const unsigned char* G, int W, int H, int gStep, const unsigned char* M,
                                      int mStep, unsigned char value, const unsigned char* L, int w, int h, int lStep,
                                      int* indices, int idxStride, short* weights, int wtStride);

// The 3 x 3 search without a map: at every pixel whose mask byte equals value,
// D receives the blend of the packed w x h plane s at the chosen pair.
SOFTEDGE_API void usam_execute(const unsigned char* G, int W, int H, int gStep, const unsigned char* M, int mStep,
                               unsigned char value, const unsigned char* L, int w, int h, int lStep,
                               const unsigned char* s, unsigned char* D, int dStep);

// Applies a map to the packed plane s (w and h are not read): every pixel
// with a first index of 0 or more receives the blend; other pixels keep their
// value in D.
SOFTEDGE_API void usam_interpolate_c1(const unsigned char* s, int w, int h, const int* indices, int idxStride,
                                      const short* weights, int wtStride, unsigned char* D, int W, int H, int dStep);
// As above, restricted to the pixels whose mask byte equals value.
SOFTEDGE_API void usam_interpolate_c1(const unsigned char* s, int w, int h, const int* indices, int idxStride,
                                      const short* weights, int wtStride, unsigned char* D, int W, int H, int dStep,
                                      const unsigned char* M, int mStep, unsigned char value);

// ---------------------------------------------------------------------------
// Up-sampling drivers and down-sampling
// ---------------------------------------------------------------------------
//
// Helpers that move images, mattes and user marks between a full-resolution
// picture of W x H pixels and a low-resolution working copy of w x h pixels.
// Guides are three-byte colour images of the same scene at both sizes; a
// packed plane has a row stride equal to its width. Byte buffers have strides
// in bytes, index and weight arrays in elements. None of them keeps state.

// Interleaves a three-byte colour image with one more plane into four-byte
// pixels: dst bytes 4j..4j+2 = colour bytes 3j..3j+2, byte 4j+3 = plane byte j.
SOFTEDGE_API void merge_c31(const unsigned char* colour, int width, int height, int colourStep,
                            const unsigned char* plane, int planeStep, unsigned char* dst, int dstStep);

// Refreshes an up-sampled matte D after its packed low-resolution source
// changed from S0 to S1 (w, h not read). At every pixel with a first index
// a >= 0 (second index b, weight t) whose samples changed by
// d = |S1[a] - S0[a]| + |S1[b] - S0[b]| > 3, D moves towards the new blend v
// by min(d, 32)/32 of the way: D = (D * 32 + min(d, 32) * (v - D)) >> 5.
// Every index read must lie inside the packed plane.
SOFTEDGE_API void usam_interpolate_mask_c1(const unsigned char* S0, const unsigned char* S1, int w, int h,
                                           const int* indices, int idxStride, const short* weights, int wtStride,
                                           unsigned char* D, int W, int H, int dStep);

// Up-samples the low-resolution plane S (w x h) to D (W x H): bilinear
// everywhere, then the guided blend at the pixels whose mask byte is not 0
// and for which the 3 x 3 pair search found weights. The mask is read before
// D is written, so M may be D itself. Needs w, h >= 3 and W, H >= 2; smaller
// sizes write nothing.
SOFTEDGE_API void usam_masked_c1(const unsigned char* L, int w, int h, int lStep, const unsigned char* S,
                                 int sStep, const unsigned char* G, int W, int H, int gStep, const unsigned char* M,
                                 int mStep, unsigned char* D, int dStep);

// Up-samples a low-resolution alpha A to D: with equal sizes a plain copy
// (guides not read); otherwise bilinear, with the guided blend in the band of
// low-resolution pixels whose 3 x 3 window is not constant, grown by one
// pixel. Sizes that differ need w, h >= 3 and W, H >= 2; smaller sizes write
// nothing.
SOFTEDGE_API void usam_alpha(const unsigned char* L, int w, int h, int lStep, const unsigned char* A, int aStep,
                             const unsigned char* G, int W, int H, int gStep, unsigned char* D, int dStep);

// Nearest-neighbour resampling of a W x H image of 1, 3 or 4 byte channels to
// w x h, with the corner pixels of both images tied together; any other
// channel count, or an empty source, writes nothing.
SOFTEDGE_API void dsam_image(const unsigned char* src, int W, int H, int srcStep, unsigned char* dst, int w, int h,
                             int dstStep, int channels);

// Index map (int32, W x H, stride in elements): for every full-resolution
// pixel the packed index yl * w + xl of the corner of its 2 x 2 low-resolution
// cell nearest in colour (first of TL, TR, BL, BR on ties). Needs w, h >= 2;
// smaller sizes write nothing.
SOFTEDGE_API void dsam_calc_index(const unsigned char* G, int W, int H, int gStep, const unsigned char* L, int w,
                                  int h, int lStep, int* indexMap, int indexStride);

// Carries user marks (values other than 128) to the packed w x h plane low
// through an index map: low is filled with 128, then every marked pixel in
// raster order writes its value at its entry (the last one wins). The two
// trailing ints are not read. Every index read must lie inside the plane.
SOFTEDGE_API void dsam_ui_alpha(const unsigned char* U, int W, int H, int uStep, const int* indexMap,
                                int indexStride, unsigned char* low, int w, int h, int, int);
