// The kernel dispatch convention of the kx image operations. Every typed or
// fixed-size kernel is reached through a constant table of function
// pointers, indexed by one selector read from a pixel format code or a size.
// Private to the library; nothing here is exported.
//
// The convention, which every table of the image operations follows:
// - A table is a constant array of kernel pointers with internal linkage,
//   fixed at build time.
// - A kind table has exactly six slots, kinds 0 to 5 in order (uchar, char,
//   short, ushort, int, float); kind 1 (`char`) is an unsigned 8-bit element
//   and has its own kernel, which behaves exactly like kind 0's.
// - Selectors: kind = type & 0xf, element bytes = (type >> 4) & 0xf, channel
//   count = (type >> 8) & 0xff; size tables are indexed by size - 1.
// - A selector outside the table or an empty (null) slot makes the whole
//   operation do nothing; `dispatch_slot` returns null for both, so callers
//   test one pointer.
// - A kernel takes the operation's arguments in the operation's order without
//   the selector that chose it; where the operation took a pixel format code,
//   the kernel takes the channel count in its place. Kernels return nothing.
#pragma once

#include <cstddef>
#include <type_traits>

namespace kx {

typedef unsigned char uchar;
typedef unsigned short ushort;

// Number of channel kinds with kernels.
constexpr int kKernelKinds = 6;

inline int dispatch_kind(int type) { return type & 0xf; }
inline int dispatch_elem_bytes(int type) { return (type >> 4) & 0xf; }
inline int dispatch_channels(int type) { return (type >> 8) & 0xff; }

// Slot `selector` of a table, or null when the selector lies outside it or the
// slot is empty.
template <typename Fn, int N>
inline Fn dispatch_slot(Fn const (&table)[N], int selector) {
  return selector >= 0 && selector < N ? table[selector] : nullptr;
}

// Storage element of a kernel's element name: `char` (kind 1) is unsigned.
template <typename T>
struct KernelElem {
  typedef T type;
};
template <>
struct KernelElem<char> {
  typedef unsigned char type;
};

// Kind number of a kernel's element name (its slot in a kind table).
template <typename T>
constexpr int kernel_kind() {
  static_assert(std::is_same<T, uchar>::value || std::is_same<T, char>::value || std::is_same<T, short>::value ||
                    std::is_same<T, ushort>::value || std::is_same<T, int>::value || std::is_same<T, float>::value,
                "no channel kind has this element name");
  return std::is_same<T, uchar>::value    ? 0
         : std::is_same<T, char>::value   ? 1
         : std::is_same<T, short>::value  ? 2
         : std::is_same<T, ushort>::value ? 3
         : std::is_same<T, int>::value    ? 4
                                          : 5;
}

// Row r of a raw buffer with a byte stride (offsets formed in the pointer width).
inline const unsigned char* kernel_row(const void* base, int r, int step) {
  return static_cast<const unsigned char*>(base) + static_cast<std::ptrdiff_t>(r) * step;
}
inline unsigned char* kernel_row(void* base, int r, int step) {
  return static_cast<unsigned char*>(base) + static_cast<std::ptrdiff_t>(r) * step;
}

}  // namespace kx

// A six-slot kind table of a kernel template over the element name, in kind
// order. KX_KIND_TABLE_2(K, S) is the row of a pair template K<S, D> for the
// destination kinds 0 to 5.
#define KX_KIND_TABLE(K) \
  { &K<::kx::uchar>, &K<char>, &K<short>, &K<::kx::ushort>, &K<int>, &K<float> }
#define KX_KIND_TABLE_2(K, S) \
  &K<S, ::kx::uchar>, &K<S, char>, &K<S, short>, &K<S, ::kx::ushort>, &K<S, int>, &K<S, float>
