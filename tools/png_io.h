// Minimal PNG reading and writing for the command-line tools and benchmarks:
// 8-bit gray, RGB and RGBA, rows packed.
#pragma once

#include <string>
#include <vector>

namespace softedge_tools {

struct PngImage {
  int width = 0;
  int height = 0;
  int channels = 0;                   // 1 (gray), 3 (RGB) or 4 (RGBA)
  std::vector<unsigned char> pixels;  // rows packed: width * channels bytes each
};

// Reads a PNG and converts it to `channels` 8-bit channels (1 or 3; colour
// is reduced to its first channel for 1, gray is replicated for 3, alpha is
// dropped). Returns false and fills `error` when the file cannot be read.
bool read_png(const std::string& path, int channels, PngImage& out, std::string& error);

// zlib levels for write_png: 1 is the fastest that compresses (about a third
// larger files than zlib's default 6, written several times faster), 9 the
// smallest and slowest; 0 stores the rows uncompressed.
constexpr int kPngLevelFastest = 1;
constexpr int kPngLevelMax = 9;

// Writes `img` (1, 3 or 4 channels) as an 8-bit PNG compressed at zlib
// `level` (0 to kPngLevelMax). Returns false and fills `error` (one line)
// when the file cannot be written; a partly written file is removed.
bool write_png(const std::string& path, const PngImage& img, int level, std::string& error);

}  // namespace softedge_tools
