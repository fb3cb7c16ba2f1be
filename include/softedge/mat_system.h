// The closed-form matting system: mat_data holds one sparse symmetric system
// (upper triangle in 1-based compressed rows) with the pixels it belongs to;
// mat_update builds it over a masked region, mat_run pins the known rows and
// solves it through the sparse solve adapter (mn_sparse_solve_d).
#pragma once

#include "softedge/export.h"

// One sparse symmetric matting system. Every row stores its diagonal first,
// then up to 12 entries of the upper triangle by ascending column (at most 13
// entries a row). Region systems (built by mat_update) also carry the image
// size, the region, its index map, the pixel of every row and a flag byte per
// row; a system without pixel_index and flags addresses its planes by row.
// The system owns every array; it is never copied, swap moves it.
class SOFTEDGE_API mat_data {
 public:
  int np;               // number of unknowns, one row each
  double* values;       // room for 13 * np entries
  double* rhs;          // np
  int* row_ptr;         // np + 1, 1-based row starts
  int* col_idx;         // room for 13 * np, 1-based columns
  int width, height;    // image in which the region lies
  int roi[4];           // region {x0, y0, x1, y1}, x1 and y1 exclusive
  int* index_map_buf;   // (rw + 4) * (rh + 4): row per pixel, -1 elsewhere
  int* index_map;       // region pixel (0, 0): two rows and columns into the buffer
  int* pixel_index;     // np: x + y * width of every unknown
  unsigned char* flags; // np: bit 0 ring unknown, bit 1 pinned by a running mat_run
  int index_map_step;   // ints per index-map row
  int pixel_count;      // entries of pixel_index as given to set_mask_data
  int flag_count;       // entries of flags as given to set_mask_data

  mat_data();
  ~mat_data();
  mat_data(const mat_data&) = delete;
  mat_data& operator=(const mat_data&) = delete;

  // Releases, then allocates values, rhs, row_ptr and col_idx (uninitialised)
  // for n rows.
  void create(int n);
  // Releases the matrix arrays and the mask data; np becomes 0. width,
  // height, roi and index_map_step keep their values.
  void release();
  // Releases index_map_buf, pixel_index and flags.
  void release_mask_data();
  // Stores the image size and region, releases the old mask data and takes
  // ownership of the three arrays (allocated with new[]).
  void set_mask_data(int width, int height, const int* roi, int* index_map_buf, int* index_map,
                     int index_map_step, int* pixel_index, int pixel_count, unsigned char* flags,
                     int flag_count, unsigned char* unused);
  // Exchanges every field with other.
  void swap(mat_data& other);
};

// Builds the matting system over the non-zero pixels of mask plus a one-pixel
// ring around them (3 x 3 windows of the colour image img, three interleaved
// 8-bit channels). Rows of prev that belong to the same pixels with the same
// structure are copied instead of computed; prev and out may be one object.
// out is changed only at the end; an empty mask leaves out released.
SOFTEDGE_API void mat_update(const unsigned char* img, int width, int height, int imgStep,
                             const unsigned char* mask, int maskStep, const mat_data& prev, mat_data& out,
                             unsigned char* unused);

// The result of the sparse solve (mn_sparse_solve_d, SparseLinearSys and the
// solve functions that pass it on) when the solver ran out of memory; every
// other failed solve gives a negative value above it.
constexpr int kSparseSolveOutOfMemory = -2147483647 - 1;

// Prints "\nnp=%d", pins every row whose trimap value is not 128 (and, in a
// region system, every ring row to its current alpha), solves and writes the
// alpha of every row. trimap and alpha are packed planes of the system's
// image. Returns the solver's result (negative: alpha unchanged;
// kSparseSolveOutOfMemory when the solver ran out of memory), 0 for an empty
// system, and -1 without solving when alpha or trimap is null or the system
// has only one of pixel_index and flags.
SOFTEDGE_API int mat_run(mat_data& md, const unsigned char* trimap, unsigned char* alpha, unsigned char* unused);

// alpha[map[i]] (alpha[i] without map) = clamp((int)fma(x[i], 255, 0.5), 0, 255).
SOFTEDGE_API void _mat_get_alpha(unsigned char* alpha, const double* x, const int* map, int n);

extern "C" {
// Solves the symmetric system whose diagonal and upper triangle are given in
// 1-based compressed rows (diagonal first in every row). values, col_idx and
// row_ptr are not changed; rhs may come back scaled. Returns 0 after a solve,
// a negative value on failure (x then keeps its values):
// kSparseSolveOutOfMemory when the solver ran out of memory, -i when the
// factorisation met an exactly zero pivot in column i, -1 for an input
// outside the layout. The adapter's own copies throw std::bad_alloc.
SOFTEDGE_API int mn_sparse_solve_d(double* values, int* col_idx, int* row_ptr, int n, int unused, double* rhs,
                                   double* x);
// Solves A x = b for the n x n matrix A in 0-based compressed columns with
// the steps of SuperLU's expert driver (equilibration, COLAMD ordering, pivot
// threshold 1, panel size 12, relaxation 6). nzval and b may come back
// scaled. Returns 0 after a solve, a negative value on failure (x then keeps
// its values), kSparseSolveOutOfMemory when the solver ran out of memory;
// whatever the solver allocated is released on every path.
SOFTEDGE_API int SparseLinearSys(int* rowind, int* colptr, double* nzval, double* b, double* x, int n, int nnz);
}

// ---------------------------------------------------------------------------
// Whole-image system and masked re-solve
// ---------------------------------------------------------------------------

// Builds the matting system of the whole width x height colour image img
// (three interleaved 8-bit channels, step bytes a row) into sys, replacing
// what it held: one row per pixel in raster order (row i is pixel
// x + y * width), 3 x 3 windows centred inside the image, affinities of
// magnitude 1e-10 or less dropped from the rows. sys has no pixel_index and
// no flags, so mat_run solves it in row mode; its rhs is left unfilled.
// A width or height of 0 or less gives a system without rows.
SOFTEDGE_API void mat_init(const unsigned char* img, int width, int height, int step, mat_data& sys,
                           unsigned char* unused);

// Solves the part of sys (built by mat_init for the same width and height)
// that covers the non-zero pixels of mask grown by one pixel in all eight
// directions. A mask pixel whose fixedAlpha is not 0 is first set to that
// value in alpha and pinned there; the other mask pixels are free; the grown
// ring is pinned to its current alpha. Every solved pixel is written back as
// (int)(x * 255) clamped to 0..255, also after a failed solve (which leaves
// the starting values alpha / 255). sys is only read. fixedAlpha (may be
// null: no pixel is fixed), mask and alpha are width x height byte planes
// with their own strides. Returns the solve's result, 0 when the mask has no
// pixel set, and -1 without touching alpha when mask or alpha is null or sys
// does not hold width * height rows of a whole-image system.
SOFTEDGE_API int mat_mask_run(mat_data& sys, const unsigned char* fixedAlpha, int width, int height, int fixedStep,
                              unsigned char* mask, int maskStep, unsigned char* alpha, int alphaStep, int unused,
                              double unused2);
