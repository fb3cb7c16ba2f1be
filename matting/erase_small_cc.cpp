// Keep-largest-regions for a matte: labels the 4-connected regions of pixels
// above a threshold and sets every region smaller than the keep-th largest
// to 0, so that only the main parts of a matte survive.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "softedge/kx_image.h"
#include "softedge/matte_tools.h"

namespace {

// Per-label record: the two-level value of the label's pixels (0 or 255;
// kErase once the region is to be erased) and its pixel count.
struct cc_stat {
  unsigned char value;
  int count;
};

constexpr unsigned char kErase = 1;

}  // namespace

void vm_erase_small_cc(unsigned char* mask, int width, int height, int step, unsigned char thr, int keep) {
  // Without a keep-th largest region there is no size to cut at.
  if (keep < 1) return;
  if (width <= 0 || height <= 0) return;

  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::unique_ptr<unsigned char[]> level(new unsigned char[n]);
  std::unique_ptr<int[]> labels(new int[n]);

  // 255 above thr, else 0 (t = thr + 1 wraps to 0 for thr = 255, which makes
  // the whole plane one region and so changes nothing).
  const unsigned char t = static_cast<unsigned char>(thr + 1);
  kx::ipf_threshold(mask, width, height, step, level.get(), width, t, t, 0, 0, 255);
  const int count = kx::ipf_connected_component(level.get(), width, height, width, labels.get(), width);

  std::unique_ptr<cc_stat[]> stats(new cc_stat[count]());
  for (std::size_t i = 0; i < n; ++i) {
    cc_stat& st = stats[labels[i]];
    st.value = level[i];
    ++st.count;
  }

  std::vector<int> sizes;
  for (int l = 0; l < count; ++l)
    if (stats[l].value == 255) sizes.push_back(stats[l].count);
  if (static_cast<std::size_t>(keep) >= sizes.size()) return;

  // The keep-th largest size; regions of that size or larger all survive.
  std::nth_element(sizes.begin(), sizes.begin() + (keep - 1), sizes.end(), std::greater<int>());
  const int cut = sizes[keep - 1];

  for (int l = 0; l < count; ++l)
    if (stats[l].value == 255 && stats[l].count < cut) stats[l].value = kErase;

  for (int y = 0; y < height; ++y) {
    unsigned char* row = mask + static_cast<std::ptrdiff_t>(y) * step;
    const int* lab = labels.get() + static_cast<std::ptrdiff_t>(y) * width;
    for (int x = 0; x < width; ++x)
      if (stats[lab[x]].value == kErase) row[x] = 0;
  }
}
