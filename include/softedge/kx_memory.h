// Process-wide registry of raw memory blocks (kx_galloc and its companions),
// the single-block owner kx_mem and the leak-report switch. The registry is a
// plain record without a lock: no two of its calls may run at the same time.
#pragma once

#include "softedge/export.h"

namespace kx {

// A clean-up function run by kx_gfree_all.
typedef void (*kx_gfree_func)();

// Allocates `size` bytes with kx_alloc and records the block; never null.
SOFTEDGE_API void* kx_galloc(unsigned long size);
// Forgets `p` if it is recorded and releases it with kx_free either way.
SOFTEDGE_API void kx_gfree(void* p);
// Appends a clean-up function; a null one is ignored, a repeated one runs twice.
SOFTEDGE_API void kx_add_gfree_func(kx_gfree_func fn);
// Releases every recorded block, then runs every clean-up function in the
// order of registration (an exception from one is dropped and the walk goes
// on) and forgets them, leaving the registry empty.
SOFTEDGE_API void kx_gfree_all();
// Kept for interface compatibility: there is no leak report.
SOFTEDGE_API void enable_memory_leak_report(bool enable);

// Owns one block from kx_alloc (or none) and releases it with kx_free when it
// is replaced or destroyed. The holder reads the block through `mem`.
class SOFTEDGE_API kx_mem {
 public:
  void* mem;

  kx_mem();
  ~kx_mem();
  kx_mem(const kx_mem&) = delete;
  kx_mem& operator=(const kx_mem&) = delete;

  // Releases the held block unless it is `p`, then holds `p` (null empties).
  void set_mem(void* p);
};

}  // namespace kx
