// A test plane shared by the labelling and distance tests: a square spiral
// corridor of 0s, one pixel wide with one-pixel walls between its turns,
// carved from (0, 0) inwards into a plane that the caller filled with walls.
#pragma once

#include <vector>

inline void carve_spiral(std::vector<unsigned char>& mask, int w, int h) {
  const int dirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  int x = 0, y = 0;
  mask[0] = 0;
  for (int i = 0;; ++i) {
    const int len = i == 0 ? w - 1 : (i % 2 ? h - 1 - 2 * ((i - 1) / 2) : w - 1 - 2 * (i / 2 - 1));
    if (len <= 0) break;
    for (int k = 0; k < len; ++k) {
      x += dirs[i % 4][0];
      y += dirs[i % 4][1];
      mask[y * w + x] = 0;
    }
  }
}
