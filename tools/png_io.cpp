// PNG input and output for the tools through libpng's simplified API, which
// handles palette, 16-bit and interlaced files by converting them on read.
#include "png_io.h"

#include <png.h>

#include <cstring>

namespace softedge_tools {

bool read_png(const std::string& path, int channels, PngImage& out, std::string& error) {
  if (channels != 1 && channels != 3) {
    error = "unsupported channel count";
    return false;
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    error = std::string("cannot read ") + path + ": " + img.message;
    return false;
  }
  // For one channel take the first colour channel as it stands rather than a
  // luminance mix, so that gray images stored as RGB come back unchanged.
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
    error = std::string("cannot decode ") + path + ": " + img.message;
    png_image_free(&img);
    return false;
  }
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.channels = channels;
  if (channels == 3) {
    out.pixels.swap(rgb);
  } else {
    const size_t n = static_cast<size_t>(out.width) * out.height;
    out.pixels.resize(n);
    for (size_t i = 0; i < n; ++i) out.pixels[i] = rgb[i * 3];
  }
  return true;
}

bool write_png(const std::string& path, const PngImage& src, std::string& error) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(src.width);
  img.height = static_cast<png_uint_32>(src.height);
  switch (src.channels) {
    case 1:
      img.format = PNG_FORMAT_GRAY;
      break;
    case 3:
      img.format = PNG_FORMAT_RGB;
      break;
    case 4:
      img.format = PNG_FORMAT_RGBA;
      break;
    default:
      error = "unsupported channel count";
      return false;
  }
  if (src.pixels.size() < static_cast<size_t>(src.width) * src.height * src.channels) {
    error = "pixel buffer too small";
    return false;
  }
  if (!png_image_write_to_file(&img, path.c_str(), 0, src.pixels.data(), 0, nullptr)) {
    error = std::string("cannot write ") + path + ": " + img.message;
    return false;
  }
  return true;
}

}  // namespace softedge_tools
