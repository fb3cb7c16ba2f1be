// The record behind kx_galloc and its companions, with the operations on it.
// The exported functions apply them to the one process-wide record; the tests
// include this private header to follow the record's fields through a record
// of their own.
#pragma once

#include <new>

#include "softedge/kx_image.h"
#include "softedge/kx_memory.h"

namespace kx {
namespace {

// Zero-initialised static storage is the empty registry: no constructor or
// destructor ever runs for it.
struct GallocRegistry {
  int free_slots;  // null entries among the first `count` of `ptrs`
  int count;       // entries of `ptrs` in use, emptied ones included
  void** ptrs;     // recorded blocks (array allocation), null until the first
  int capacity;    // entries allocated in `ptrs`
  int func_count;
  int func_capacity;
  kx_gfree_func* funcs;  // clean-up functions in registration order
};

// Both arrays grow by this many entries at a time.
constexpr int kRegistryGrowth = 100;

// Stores `value` at index `used` of `array`, first growing the array by
// kRegistryGrowth entries when it is full (the old entries are copied and the
// old array released). A failed growth throws before anything changes.
template <typename T>
void append_entry(T*& array, int& used, int& capacity, T value) {
  if (used == capacity) {
    T* grown = new T[static_cast<unsigned>(capacity) + kRegistryGrowth];
    for (int i = 0; i < used; ++i) grown[i] = array[i];
    delete[] array;
    array = grown;
    capacity += kRegistryGrowth;
  }
  array[used++] = value;
}

inline void* registry_alloc(GallocRegistry& r, unsigned long size) {
  void* block = kx_alloc(size);
  if (r.free_slots > 0) {
    // Reuse the lowest emptied entry.
    for (int i = 0; i < r.count; ++i) {
      if (!r.ptrs[i]) {
        r.ptrs[i] = block;
        --r.free_slots;
        return block;
      }
    }
  }
  try {
    append_entry(r.ptrs, r.count, r.capacity, block);
  } catch (...) {
    kx_free(block);  // the registry stays as it was
    throw;
  }
  return block;
}

inline void registry_free(GallocRegistry& r, void* p) {
  if (!p) return;
  for (int i = 0; i < r.count; ++i) {
    if (r.ptrs[i] == p) {
      r.ptrs[i] = nullptr;  // the array is not compacted
      ++r.free_slots;
      break;
    }
  }
  kx_free(p);
}

inline void registry_add_func(GallocRegistry& r, kx_gfree_func fn) {
  if (fn) append_entry(r.funcs, r.func_count, r.func_capacity, fn);
}

inline void registry_free_all(GallocRegistry& r) {
  // Blocks first: the clean-up functions only drop their references.
  for (int i = 0; i < r.count; ++i) kx_free(r.ptrs[i]);
  delete[] r.ptrs;
  r.ptrs = nullptr;
  r.free_slots = 0;
  r.count = 0;
  r.capacity = 0;
  // The array and the count are read again after every call, so functions
  // registered during the walk run in the same walk.
  for (int i = 0; i < r.func_count; ++i) {
    const kx_gfree_func fn = r.funcs[i];
    if (!fn) continue;
    try {
      fn();
    } catch (...) {
    }
  }
  delete[] r.funcs;
  r.funcs = nullptr;
  r.func_count = 0;
  r.func_capacity = 0;
}

}  // namespace
}  // namespace kx
