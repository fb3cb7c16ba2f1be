// Test helper for the raw-buffer operations: a strided buffer of random bytes
// with padding after every row and guard bytes after the last row, so that a
// test compares the whole block against a reference and catches any write
// into the padding or past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace softedge_test {

struct StridedBuffer {
  int rowBytes = 0;
  int rows = 0;
  int step = 0;
  std::vector<unsigned char> bytes;

  StridedBuffer() = default;
  StridedBuffer(int rowBytes_, int rows_, int pad, unsigned seed)
      : rowBytes(rowBytes_), rows(rows_), step(rowBytes_ + pad) {
    bytes.resize(static_cast<std::size_t>(step) * (rows > 0 ? rows : 0) + 16);
    std::mt19937 rng(seed);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  }

  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
  unsigned char* row(int r) { return bytes.data() + static_cast<std::ptrdiff_t>(r) * step; }
  const unsigned char* row(int r) const { return bytes.data() + static_cast<std::ptrdiff_t>(r) * step; }

  // Element i of row r read or written as a T (elements sit at byte offsets).
  template <typename T>
  T get(int r, int i) const {
    T v;
    std::memcpy(&v, row(r) + static_cast<std::ptrdiff_t>(i) * sizeof(T), sizeof(T));
    return v;
  }
  template <typename T>
  void set(int r, int i, T v) {
    std::memcpy(row(r) + static_cast<std::ptrdiff_t>(i) * sizeof(T), &v, sizeof(T));
  }
};

}  // namespace softedge_test
