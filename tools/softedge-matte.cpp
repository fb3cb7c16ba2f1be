// softedge-matte: mattes a photograph with the library. Given a colour PNG and
// a rough segmentation (or a trimap) it writes the alpha matte, the estimated
// foreground colours and a composite over a plain background, and reports how
// long each stage took. Without arguments it runs on the bundled sample.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "png_io.h"
#include "softedge.h"

using softedge_tools::PngImage;

namespace {

// Defaults that parse overwrites. At most one of seg and trimap stays set after an explicit
// choice, and a non-empty trimap is what makes main take the trimap path.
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
};

void usage() {
  std::printf(
      "usage: softedge-matte [--image FILE.png] [--seg FILE.png | --trimap FILE.png] [--out DIR]\n"
      "                      [--max-size N] [--max-r N] [--band-factor F] [--smooth N] [--keep N]\n"
      "  --seg     rough segmentation: 255 marks the foreground, 0 the background\n"
      "  --trimap  trimap: 255 foreground, 0 background, 128 unknown\n"
      "Without --image the bundled sample photograph and its segmentation are used.\n"
      "Writes DIR/matte.png, DIR/foreground.png and DIR/composite.png.\n");
}

// Walks the arguments left to right, so a repeated option keeps its last value. Returns false
// after printing a message, and main then exits with 2.
bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it. At the end of the
    // list it returns false and leaves i alone; the && in the chain below then fails and a
    // trailing "--keep" ends up in the bad-argument branch.
    auto next = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      usage();
      std::exit(0);
    } else if (a == "--image" && next(v)) {
      o.image = v;
    } else if (a == "--seg" && next(v)) {
      o.seg = v;
      // Clearing the other guide makes the later of --seg and --trimap win.
      o.trimap.clear();
    } else if (a == "--trimap" && next(v)) {
      o.trimap = v;
      o.seg.clear();
    } else if (a == "--out" && next(v)) {
      o.out = v;
    } else if (a == "--max-size" && next(v)) {
      o.max_size = std::atoi(v.c_str());
    } else if (a == "--max-r" && next(v)) {
      o.max_r = std::atoi(v.c_str());
    } else if (a == "--band-factor" && next(v)) {
      o.band_factor = std::atof(v.c_str());
    } else if (a == "--smooth" && next(v)) {
      o.smooth = std::atoi(v.c_str());
    } else if (a == "--keep" && next(v)) {
      o.keep = std::atoi(v.c_str());
    } else {
      std::fprintf(stderr, "softedge-matte: bad argument '%s'\n", a.c_str());
      usage();
      return false;
    }
  }
  // atoi yields 0 for text that is not a number, so "--smooth abc" is also stopped here.
  if (o.max_size < 1 || o.smooth < 1) {
    std::fprintf(stderr, "softedge-matte: --max-size and --smooth must be at least 1\n");
    return false;
  }
  return true;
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
    std::fprintf(stderr, "softedge-matte: %s\n", err.c_str());
    return false;
  }
  return true;
}

bool save(const std::string& path, const PngImage& img) {
  std::string err;
  if (!softedge_tools::write_png(path, img, err)) {
    std::fprintf(stderr, "softedge-matte: %s\n", err.c_str());
    return false;
  }
  std::printf("wrote %s\n", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) return 2;

  Stopwatch watch;
  std::printf("stages:\n");
  PngImage img, guide;
  if (!load(o.image, 3, img)) return 1;
  const bool use_trimap = !o.trimap.empty();
  // Reading one channel keeps the first colour sample unmixed, so a gray guide stored as RGB
  // retains its exact marker values.
  if (!load(use_trimap ? o.trimap : o.seg, 1, guide)) return 1;
  // The calls below pass W and H, with W as row stride, for the guide too, so its size must equal
  // the image's.
  if (guide.width != img.width || guide.height != img.height) {
    std::fprintf(stderr, "softedge-matte: the %s is %d x %d, the image %d x %d\n",
                 use_trimap ? "trimap" : "segmentation", guide.width, guide.height, img.width, img.height);
    return 1;
  }
  const int W = img.width, H = img.height;
  watch.stage("read");

  TRQMatting matting(img.pixels.data(), W, H, 3 * W, o.max_size);
  watch.stage("init");

  PngImage matte;
  matte.width = W;
  matte.height = H;
  matte.channels = 1;
  // Widening before the multiplication keeps the product from overflowing int.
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

  // Copying fg supplies the size and channel count; the loop then overwrites every colour byte.
  PngImage comp = fg;
  const int bg[3] = {40, 160, 60};
  for (size_t i = 0; i < static_cast<size_t>(W) * H; ++i) {
    const int a = matte.pixels[i];
    // Blends with integer arithmetic, where adding 127 rounds to nearest instead of down. With
    // foreground 200, background 40 and alpha 129, the sum is 25800 + 5040 = 30840; plain division
    // by 255 gives 120, while 30967 / 255 gives 121. Alpha 0 returns the background and 255 the
    // foreground exactly, so the result stays within a byte.
    for (int c = 0; c < 3; ++c)
      comp.pixels[i * 3 + c] = static_cast<unsigned char>((fg.pixels[i * 3 + c] * a + bg[c] * (255 - a) + 127) / 255);
  }
  watch.stage("composite");

  // The && chain stops at the first failed save: later files are not attempted, and those already
  // written stay on disk.
  bool ok =
      save(o.out + "/matte.png", matte) && save(o.out + "/foreground.png", fg) && save(o.out + "/composite.png", comp);
  watch.stage("write");
  return ok ? 0 : 1;
}
