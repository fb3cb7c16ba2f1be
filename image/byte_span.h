// Byte ranges of strided images. The fast filter paths write their outputs
// row by row while they read, which is right only when the output shares no
// memory with what is still to be read; they test that with these ranges
// and leave other layouts to their plain rules. Private to the library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace softedge_span {

// The bytes [lo, hi) covered by `rows` (at least 1) rows of `row_bytes`
// bytes whose starts lie `step` bytes apart; the step may be negative.
struct ByteSpan {
  std::uintptr_t lo, hi;
};

inline ByteSpan byte_span(const void* p, std::ptrdiff_t step, std::ptrdiff_t rows, std::ptrdiff_t row_bytes) {
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(p);
  const std::ptrdiff_t last = step * (rows - 1);
  return last >= 0 ? ByteSpan{base, base + static_cast<std::uintptr_t>(last + row_bytes)}
                   : ByteSpan{base + static_cast<std::uintptr_t>(last), base + static_cast<std::uintptr_t>(row_bytes)};
}

inline bool spans_overlap(ByteSpan a, ByteSpan b) { return a.lo < b.hi && b.lo < a.hi; }

}  // namespace softedge_span
