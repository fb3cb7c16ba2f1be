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
