// Resizing of raw interleaved pixel buffers by nearest-neighbour, bilinear or
// cubic sampling (kx::zouResize), with the source description that every
// resize kernel reads (kx::Resampler) and the cubic resampler with its cache
// of integer weight tables (kx::FixCubicResampler).
#pragma once

#include "softedge/export.h"

namespace kx {

// The source of a resize: row 0, size in pixels and row stride in bytes.
// A plain record without a constructor; Init fills it.
struct SOFTEDGE_API Resampler {
  const void* src;
  int width;
  int height;
  int step;

  // Stores the four fields; `bits` is not used here.
  void Init(const void* src, int width, int height, int step, int bits);
};

// The source of a cubic resize of an integer kind together with the weight
// table in use: 4 ints a phase, the weights of the taps -1, 0, +1 and +2
// scaled by (phases - 1). Tables are memory-registry blocks, built once per
// phase-bit count and cached in _pLookUpTab until kx_gfree_all.
class SOFTEDGE_API FixCubicResampler : public Resampler {
 public:
  const int* tab;  // not owned; null when none is attached
  int tab_size;    // phases of tab

  FixCubicResampler();

  void set_tab(const int* tab, int tab_size);
  // Resampler::Init, then the cached table of 1 << bits phases unless a
  // table is attached already (that one stays, with its tab_size).
  void Init(const void* src, int width, int height, int step, int bits);

  // The cached table for `bits` (0 to 31), built on first request; null for
  // any other `bits`.
  static const int* GetLookUpTable(int bits);
  // A new table of 1 << bits phases from kx_galloc; null for `bits` outside
  // 0 to 31.
  static int* CreateLookUpTable(int bits);

  // Cache of tables by phase-bit count; all null at load.
  static int* _pLookUpTab[32];
};

// Resizes a width x height buffer of pixel format `type` into dst
// (dstWidth x dstHeight, same type). mode 1 nearest, 2 bilinear, 3 cubic; a
// destination smaller in both directions is always nearest. Kinds 0 to 5,
// one to four channels; anything else, a null buffer or another mode writes
// nothing. A negative destination size throws std::bad_alloc.
SOFTEDGE_API void zouResize(const void* src, int width, int height, int step, int type, void* dst, int dstWidth,
                            int dstHeight, int dstStep, int mode);

}  // namespace kx
