// A logging replacement of the global array allocation forms for tests of
// code that allocates through kx_alloc/kx_free (array new and delete): it
// records which blocks were released and can make a chosen later allocation
// fail. Include it in exactly one source file of a test program.
#pragma once

#include <cstdlib>
#include <new>

namespace array_alloc {

struct Log {
  static constexpr int kMax = 4096;
  const void* freed[kMax] = {};
  int nfreed = 0;
  long news = 0;
  int fail_in = 0;  // > 0: the fail_in-th next array allocation throws

  void reset() {
    nfreed = 0;
    news = 0;
    fail_in = 0;
  }
  // Releases of `p` among the releases from number `from` on.
  int times_freed(const void* p, int from = 0) const {
    int n = 0;
    for (int i = from; i < nfreed && i < kMax; ++i) n += freed[i] == p;
    return n;
  }
};

inline Log g_log;

}  // namespace array_alloc

void* operator new[](std::size_t n) {
  array_alloc::Log& log = array_alloc::g_log;
  if (log.fail_in > 0 && --log.fail_in == 0) throw std::bad_alloc();
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  ++log.news;
  return p;
}

void operator delete[](void* p) noexcept {
  if (!p) return;
  array_alloc::Log& log = array_alloc::g_log;
  if (log.nfreed < array_alloc::Log::kMax) log.freed[log.nfreed] = p;
  ++log.nfreed;
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }
