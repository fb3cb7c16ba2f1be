// The process-wide memory registry (kx_galloc, kx_gfree, kx_add_gfree_func,
// kx_gfree_all), the single-block owner kx_mem and the leak-report switch.
// The registry is zero at load and never torn down; it takes no lock.

#include "imageops/memory_registry.h"

namespace kx {

namespace {
GallocRegistry g_registry;
}  // namespace

void* kx_galloc(unsigned long size) { return registry_alloc(g_registry, size); }

void kx_gfree(void* p) { registry_free(g_registry, p); }

void kx_add_gfree_func(kx_gfree_func fn) { registry_add_func(g_registry, fn); }

void kx_gfree_all() { registry_free_all(g_registry); }

void enable_memory_leak_report(bool) {}

kx_mem::kx_mem() : mem(nullptr) {}

kx_mem::~kx_mem() { kx_free(mem); }

void kx_mem::set_mem(void* p) {
  if (p != mem && mem) kx_free(mem);
  mem = p;
}

}  // namespace kx
