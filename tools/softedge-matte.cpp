// softedge-matte: mattes a photograph with the library. Given a colour PNG and
// a rough segmentation (or a trimap) it writes the alpha matte, the estimated
// foreground colours and a composite over a plain background, and reports how
// long each stage took. Without arguments it runs on the bundled sample.
// Options and the output folder are checked before any work starts.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "png_io.h"
#include "softedge.h"

using softedge_tools::PngImage;

namespace {

struct Options {
  std::string image = std::string(SOFTEDGE_SAMPLES_DIR) + "/lemur.png";
  std::string seg = std::string(SOFTEDGE_SAMPLES_DIR) + "/lemur_segmentation.png";
  std::string trimap;
  std::string out = ".";
  int max_size = 800;
  int max_r = 12;
  double band_factor = 0.1;
  int smooth = 5;
  int keep = 1;
  int png_level = softedge_tools::kPngLevelFastest;
};

// The matting object needs a working grid of at least 4 x 3 pixels.
constexpr int kMinWorkWidth = 4, kMinWorkHeight = 3;
// Widest mean window of the boundary smoothing that the tool accepts.
constexpr int kMaxSmooth = 255;

void usage() {
  std::printf(
      "usage: softedge-matte [--image FILE.png] [--seg FILE.png | --trimap FILE.png] [--out DIR]\n"
      "                      [--max-size N] [--max-r N] [--band-factor F] [--smooth N] [--keep N]\n"
      "                      [--png-level N]\n"
      "  --seg          rough segmentation: 255 marks the foreground, 0 the background\n"
      "  --trimap       trimap: 255 foreground, 0 background, 128 unknown\n"
      "  --out          output folder, created with its parents when missing (default: .)\n"
      "  --max-size     working-size limit of the solve, at least %d (default 800)\n"
      "  --max-r        largest half-width of the unknown band, 0 or more (default 12)\n"
      "  --band-factor  band half-width per unit of a region's inner radius, 0 to 1 (default 0.1)\n"
      "  --smooth       mean window of the boundary smoothing, 1 to %d (default 5)\n"
      "  --keep         number of largest regions kept, 0 keeps all (default 1)\n"
      "  --png-level    zlib level of the written PNGs, 0 to %d: 1 is the fastest (default),\n"
      "                 6 or 9 give smaller files\n"
      "Without --image the bundled sample photograph and its segmentation are used.\n"
      "Writes DIR/matte.png, DIR/foreground.png and DIR/composite.png.\n",
      kMinWorkWidth, kMaxSmooth, softedge_tools::kPngLevelMax);
}

// Every failure is reported as one line on standard error.
void fail(const std::string& message) { std::fprintf(stderr, "softedge-matte: %s\n", message.c_str()); }

// A whole number in [lo, hi] written in full (no blanks, no trailing text).
bool parse_int(const std::string& option, const std::string& text, long lo, long hi, const char* range, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || *end != '\0') {
    fail(option + " '" + text + "' is not a whole number");
    return false;
  }
  if (errno == ERANGE || v < lo || v > hi) {
    fail(option + " " + text + " is out of range (" + range + ")");
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

// A finite number in [lo, hi] written in full.
bool parse_real(const std::string& option, const std::string& text, double lo, double hi, const char* range,
                double& out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || *end != '\0' || std::isnan(v)) {
    fail(option + " '" + text + "' is not a number");
    return false;
  }
  if (!std::isfinite(v) || v < lo || v > hi) {
    fail(option + " " + text + " is out of range (" + range + ")");
    return false;
  }
  out = v;
  return true;
}

// Reads the command line into `o`; false after reporting the first bad
// argument. Nothing is read or written before every option has passed.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      usage();
      std::exit(0);
    }
    const bool known = a == "--image" || a == "--seg" || a == "--trimap" || a == "--out" || a == "--max-size" ||
                       a == "--max-r" || a == "--band-factor" || a == "--smooth" || a == "--keep" ||
                       a == "--png-level";
    if (!known) {
      fail("unknown argument '" + a + "' (see --help)");
      return false;
    }
    if (i + 1 >= argc) {
      fail(a + " needs a value");
      return false;
    }
    const std::string v = argv[++i];
    bool ok = true;
    if (a == "--image") {
      o.image = v;
    } else if (a == "--seg") {
      o.seg = v;
      o.trimap.clear();
    } else if (a == "--trimap") {
      o.trimap = v;
      o.seg.clear();
    } else if (a == "--out") {
      o.out = v;
    } else if (a == "--max-size") {
      ok = parse_int(a, v, kMinWorkWidth, INT_MAX, "at least 4", o.max_size);
    } else if (a == "--max-r") {
      ok = parse_int(a, v, 0, INT_MAX, "0 or more", o.max_r);
    } else if (a == "--band-factor") {
      ok = parse_real(a, v, 0.0, 1.0, "0 to 1", o.band_factor);
    } else if (a == "--smooth") {
      ok = parse_int(a, v, 1, kMaxSmooth, "1 to 255", o.smooth);
    } else if (a == "--keep") {
      ok = parse_int(a, v, 0, INT_MAX, "0 or more", o.keep);
    } else {
      ok = parse_int(a, v, 0, softedge_tools::kPngLevelMax, "0 to 9", o.png_level);
    }
    if (!ok) return false;
  }
  return true;
}

// Creates the output folder with its parents when missing and makes sure a
// file can be created in it, so that a run never ends with its work lost.
bool prepare_out_dir(const std::string& dir) {
  namespace fs = std::filesystem;
  if (dir.empty()) {
    fail("--out '' is not a folder name");
    return false;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    fail("cannot create the output folder " + dir + ": " + ec.message());
    return false;
  }
  if (!fs::is_directory(dir, ec)) {
    fail("the output path " + dir + " is not a folder");
    return false;
  }
  std::string probe = dir + "/.softedge-matte-XXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0) {
    fail("cannot write in the output folder " + dir + ": " + std::strerror(errno));
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

// The working size that the matting object chooses: both sides scaled when
// both exceed maxSize, the width then rounded down to a multiple of 4.
void working_size(int width, int height, int maxSize, int& ww, int& wh) {
  ww = width;
  wh = height;
  if (maxSize < width && maxSize < height) {
    const double r = std::min(static_cast<double>(maxSize) / width, static_cast<double>(maxSize) / height);
    ww = static_cast<int>(std::fma(r, width, 0.5));
    wh = static_cast<int>(std::fma(r, height, 0.5));
  }
  ww &= ~3;
}

// Prints the time since the previous stage call, or since construction for the first. Call it
// right after the work it names, because anything run in between is charged to the next stage.
class Stopwatch {
 public:
  void stage(const char* name) {
    const auto now = std::chrono::steady_clock::now();
    std::printf("  %-22s %8.1f ms\n", name, std::chrono::duration<double, std::milli>(now - last_).count());
    last_ = now;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

bool load(const std::string& path, int channels, PngImage& img) {
  std::string err;
  if (!softedge_tools::read_png(path, channels, img, err)) {
    fail(err);
    return false;
  }
  return true;
}

bool save(const std::string& path, const PngImage& img, int level) {
  std::string err;
  if (!softedge_tools::write_png(path, img, level, err)) {
    fail(err);
    return false;
  }
  std::printf("wrote %s\n", path.c_str());
  return true;
}

int run(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) return 2;
  if (!prepare_out_dir(o.out)) return 1;

  Stopwatch watch;
  std::printf("stages:\n");
  PngImage img, guide;
  if (!load(o.image, 3, img)) return 1;
  const bool use_trimap = !o.trimap.empty();
  if (!load(use_trimap ? o.trimap : o.seg, 1, guide)) return 1;
  const int W = img.width, H = img.height;
  if (guide.width != W || guide.height != H) {
    fail(std::string("the ") + (use_trimap ? "trimap" : "segmentation") + " is " + std::to_string(guide.width) +
         " x " + std::to_string(guide.height) + ", the image " + std::to_string(W) + " x " + std::to_string(H));
    return 1;
  }
  int ww = 0, wh = 0;
  working_size(W, H, o.max_size, ww, wh);
  if (ww < kMinWorkWidth || wh < kMinWorkHeight) {
    if (W < kMinWorkWidth || H < kMinWorkHeight)
      fail("the image is " + std::to_string(W) + " x " + std::to_string(H) + " pixels, fewer than 4 x 3");
    else
      fail("--max-size " + std::to_string(o.max_size) + " leaves a working size of " + std::to_string(ww) + " x " +
           std::to_string(wh) + " for this " + std::to_string(W) + " x " + std::to_string(H) +
           " image, fewer than 4 x 3");
    return 1;
  }
  watch.stage("read");

  TRQMatting matting(img.pixels.data(), W, H, 3 * W, o.max_size);
  watch.stage("init");

  PngImage matte;
  matte.width = W;
  matte.height = H;
  matte.channels = 1;
  matte.pixels.resize(static_cast<size_t>(W) * H);
  if (use_trimap) {
    // The object works in the stored convention, in which the trimap's 0
    // layer is 255: convert on the way in and on the way out.
    std::vector<unsigned char> tri = guide.pixels;
    InvertMatte(tri.data(), W, H, W);
    matting.Refine(tri.data(), W, H, W, matte.pixels.data(), W, o.smooth, o.keep);
    InvertMatte(matte.pixels.data(), W, H, W);
  } else {
    matting.MakeMatteFromSegmRes(guide.pixels.data(), W, H, W, matte.pixels.data(), W, o.max_r, o.band_factor, o.smooth,
                                 o.keep);
  }
  std::printf("\n");
  watch.stage("matte");

  // The colour estimate is made for the layer that the stored matte marks
  // opaque; storing the returned matte makes that layer the foreground.
  matting.set_alpha(matte.pixels.data(), W, H, W);
  PngImage fg;
  fg.width = W;
  fg.height = H;
  fg.channels = 3;
  fg.pixels.resize(static_cast<size_t>(W) * H * 3);
  matting.GetFImage(fg.pixels.data(), 3 * W, 1);
  watch.stage("foreground colours");

  PngImage comp = fg;
  const int bg[3] = {40, 160, 60};
  for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) {
    const int a = matte.pixels[i];
    for (int c = 0; c < 3; ++c)
      comp.pixels[i * 3 + c] = static_cast<unsigned char>((fg.pixels[i * 3 + c] * a + bg[c] * (255 - a) + 127) / 255);
  }
  watch.stage("composite");

  const bool ok = save(o.out + "/matte.png", matte, o.png_level) && save(o.out + "/foreground.png", fg, o.png_level) &&
                  save(o.out + "/composite.png", comp, o.png_level);
  watch.stage("write");
  return ok ? 0 : 1;
}

}  // namespace

// Failures that escape as exceptions (an allocation that fails on a huge
// image) are reported like every other failure: one line, non-zero status.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    fail("out of memory");
  } catch (const std::exception& e) {
    fail(e.what());
  }
  return 1;
}
