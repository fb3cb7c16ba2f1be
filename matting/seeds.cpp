// Seed trimaps from an 8-bit mask: the surroundings of every edge between
// dark and bright parts of the mask become unknown (128), found from the
// range of the window maximum and minimum; the rest keeps the mask's values.
#include <cstddef>
#include <exception>
#include <memory>

#include "image/parallel_sections.h"
#include "softedge/kx_image.h"
#include "softedge/trimap.h"

namespace {

// Marks one row: 128 where the window range exceeds 127, else the copied
// mask value with 128 moved to 127.
void mark_row(const unsigned char* mx, const unsigned char* mn, unsigned char* d, int width) {
  for (int x = 0; x < width; ++x) {
    const int range = static_cast<int>(mx[x]) - static_cast<int>(mn[x]);
    if (range > 127)
      d[x] = 128;
    else if (d[x] == 128)
      d[x] = 127;
  }
}

}  // namespace

void MakeSeeds(const unsigned char* src, int width, int height, int srcStep, unsigned char* dst, int dstStep,
               int k) {
  // Nothing would be written without a destination or pixels.
  if (!dst || width <= 0 || height <= 0) return;

  const int K = k | 1;
  const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::unique_ptr<unsigned char[]> work(new unsigned char[2 * n]);
  unsigned char* mx = work.get();
  unsigned char* mn = mx + n;

  // Three tasks: window maximum, window minimum, copy. Each reads src and
  // writes only its own output; a failure stays in its task's slot until the
  // region has ended.
  using softedge_parallel::run_guarded;
  std::exception_ptr err[3];
#pragma omp parallel sections
  {
#pragma omp section
    run_guarded(err[0], [&] { kx::ipf_max_filter(src, width, height, srcStep, 1, mx, width, K, 1, nullptr); });
#pragma omp section
    run_guarded(err[1], [&] { kx::ipf_min_filter(src, width, height, srcStep, 1, mn, width, K, 1, nullptr); });
#pragma omp section
    run_guarded(err[2], [&] { kx::ipf_memcpy_2d(src, width, height, srcStep, dst, dstStep); });
  }
  softedge_parallel::rethrow_first(err, 3);

  for (int y = 0; y < height; ++y) {
    const std::ptrdiff_t o = static_cast<std::ptrdiff_t>(y) * width;
    mark_row(mx + o, mn + o, dst + static_cast<std::ptrdiff_t>(y) * dstStep, width);
  }
}
