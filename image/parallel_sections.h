// Shared pieces of the library's OpenMP parallel sections: the bounds of the
// four bands that split a range of rows, columns or pixels, and the capture of
// an exception inside a section, rethrown once the region has ended (no
// exception may leave a section). Internal, not exported.
#pragma once

#include <exception>

namespace softedge_parallel {

// Bounds of the four bands over [0, n): band s is [b[s], b[s + 1]) with
// q = n/4, h = n/2: [0, q), [q, h), [h, max(h, 3q)), [max(h, 3q), n).
template <typename T>
inline void band_bounds(T n, T b[5]) {
  const T q = n / 4, h = n / 2, t = 3 * q > h ? 3 * q : h;
  b[0] = 0;
  b[1] = q;
  b[2] = h;
  b[3] = t;
  b[4] = n;
}

// Runs fn() inside a section, keeping an exception in err instead of letting
// it leave the section.
template <typename Fn>
inline void run_guarded(std::exception_ptr& err, Fn&& fn) {
  try {
    fn();
  } catch (...) {
    err = std::current_exception();
  }
}

// After a region: rethrows the first exception that a section kept.
inline void rethrow_first(const std::exception_ptr* errs, int n) {
  for (int i = 0; i < n; ++i)
    if (errs[i]) std::rethrow_exception(errs[i]);
}

// Runs body(begin, end) on the four bands of [0, n) as one region of four
// parallel sections; an exception of a band reaches the caller afterwards.
template <typename T, typename Body>
void run_four_bands(T n, const Body& body) {
  T b[5];
  band_bounds(n, b);
  std::exception_ptr err[4];
#pragma omp parallel sections
  {
#pragma omp section
    run_guarded(err[0], [&] { body(b[0], b[1]); });
#pragma omp section
    run_guarded(err[1], [&] { body(b[1], b[2]); });
#pragma omp section
    run_guarded(err[2], [&] { body(b[2], b[3]); });
#pragma omp section
    run_guarded(err[3], [&] { body(b[3], b[4]); });
  }
  rethrow_first(err, 4);
}

}  // namespace softedge_parallel
