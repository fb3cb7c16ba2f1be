// PNG input and output for the tools. Reading goes through libpng's simplified
// API, which handles palette, 16-bit and interlaced files by converting them;
// writing through the full API, which lets the caller choose the zlib level.
#include "png_io.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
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

namespace {

// libpng reports errors through a callback that must not return: keep the
// message and jump back to write_png. Warnings are dropped, so that nothing
// is printed on the tool's standard error.
struct WriteErrors {
  std::string message;
};

void on_png_error(png_structp png, png_const_charp msg) {
  static_cast<WriteErrors*>(png_get_error_ptr(png))->message = msg;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Encodes the rows into an open file; false with `errors` filled on failure.
// Kept apart from write_png so that no object with a destructor lives
// between setjmp and a longjmp.
bool encode_png(FILE* file, const PngImage& src, int colorType, int level, png_bytepp rows, WriteErrors& errors) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
  if (!png) {
    errors.message = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    errors.message = "out of memory";
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, static_cast<png_uint_32>(src.width), static_cast<png_uint_32>(src.height), 8, colorType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_png(const std::string& path, const PngImage& src, int level, std::string& error) {
  int colorType = 0;
  switch (src.channels) {
    case 1:
      colorType = PNG_COLOR_TYPE_GRAY;
      break;
    case 3:
      colorType = PNG_COLOR_TYPE_RGB;
      break;
    case 4:
      colorType = PNG_COLOR_TYPE_RGBA;
      break;
    default:
      error = "unsupported channel count";
      return false;
  }
  if (level < 0 || level > kPngLevelMax) {
    error = "unsupported compression level";
    return false;
  }
  if (src.width <= 0 || src.height <= 0) {
    error = "empty image";
    return false;
  }
  const size_t rowBytes = static_cast<size_t>(src.width) * src.channels;
  if (src.pixels.size() < rowBytes * src.height) {
    error = "pixel buffer too small";
    return false;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(src.height));
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(src.pixels.data() + y * rowBytes);

  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  WriteErrors errors;
  const bool encoded = encode_png(file, src, colorType, level, rows.data(), errors);
  // The last buffered bytes reach the file at fclose: a full disk may show
  // up only there.
  const bool closed = std::fclose(file) == 0;
  if (encoded && closed) return true;
  error = "cannot write " + path + ": " + (encoded ? std::string(std::strerror(errno)) : errors.message);
  std::remove(path.c_str());
  return false;
}

}  // namespace softedge_tools
