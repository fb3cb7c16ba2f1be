// Connected components and the chamfer distance field against OpenCV. OpenCV
// labels the non-zero pixels of a mask only, so one labelling of ours is
// matched by two calls (the mask and its inverse, made once beforehand); the
// distance fields are timed against cv::distanceTransform with a 3 x 3 mask.
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "compare.h"
#include "softedge/kx_image.h"

namespace {

using compare::kHeight;
using compare::kWidth;

// "same partition" when every region of ours is exactly one region of the
// two OpenCV labellings together (numbers may differ), else where it fails.
// OpenCV's label 0 is the other value's pixels; its regions start at 1.
std::string compare_partitions(const std::vector<int>& ours, int n_ours, const cv::Mat& mask, const cv::Mat& fg,
                               int n_fg, const cv::Mat& bg, int n_bg) {
  const int n_peer = (n_fg - 1) + (n_bg - 1);
  if (n_ours != n_peer) return "differs: " + std::to_string(n_ours) + " regions against " + std::to_string(n_peer);
  std::vector<int> to_peer(n_ours, -1), to_ours(n_fg + n_bg, -1);
  for (int y = 0; y < kHeight; ++y) {
    const unsigned char* m = mask.ptr<unsigned char>(y);
    const int* f = fg.ptr<int>(y);
    const int* b = bg.ptr<int>(y);
    for (int x = 0; x < kWidth; ++x) {
      const int o = ours[static_cast<size_t>(y) * kWidth + x];
      const int p = m[x] ? f[x] : n_fg + b[x];
      if (o < 0 || o >= n_ours) return "differs: label out of range";
      if (to_peer[o] < 0) to_peer[o] = p;
      if (to_ours[p] < 0) to_ours[p] = o;
      if (to_peer[o] != p || to_ours[p] != o)
        return "differs: regions split or merged at " + std::to_string(x) + "," + std::to_string(y);
    }
  }
  return "same partition (" + std::to_string(n_ours) + " regions, numbered differently)";
}

void add_components_row(const char* name, const cv::Mat& (*plane)()) {
  const cv::Mat& mask = plane();
  auto inverse = std::make_shared<cv::Mat>();
  cv::bitwise_not(mask, *inverse);
  auto ours = std::make_shared<std::vector<int>>(static_cast<size_t>(kWidth) * kHeight);
  auto count = std::make_shared<int>(0);
  auto fg = std::make_shared<cv::Mat>(), bg = std::make_shared<cv::Mat>();
  auto n_fg = std::make_shared<int>(0), n_bg = std::make_shared<int>(0);
  auto run_ours = [&mask, ours, count] {
    *count = kx::ipf_connected_component(mask.data, kWidth, kHeight, static_cast<int>(mask.step), ours->data(), kWidth);
  };
  auto run_peer = [&mask, inverse, fg, bg, n_fg, n_bg] {
    *n_fg = cv::connectedComponents(mask, *fg, 4, CV_32S);
    *n_bg = cv::connectedComponents(*inverse, *bg, 4, CV_32S);
  };
  compare::add_row({std::string("connected components, ") + name, run_ours, run_peer, [=, &mask] {
                      run_ours();
                      run_peer();
                      return compare_partitions(*ours, *count, mask, *fg, *n_fg, *bg, *n_bg);
                    }});
}

struct FieldDeleter {
  void operator()(kx::dist_field* f) const { kx::ipf_release_distance_field(f); }
};

// Our seeds are the 255 pixels of the segmentation and its 0 pixels receive
// distances; OpenCV measures from its 0 pixels, so it gets the inverse.
cv::Mat run_field(kx::dist_field* f, const cv::Mat& mask) {
  cv::Mat dist(kHeight, kWidth, CV_32SC1);
  kx::ipf_distance_transform_2d(f, mask.data, kWidth, kHeight, static_cast<int>(mask.step), 255,
                                reinterpret_cast<unsigned int*>(dist.data), kWidth, nullptr, 0);
  return dist;
}

// With weights 1 (straight) and 2 (diagonal) the four passes give the city-
// block distance that DIST_L1 computes, bit for bit; the record's table is
// set by hand, since the creator always makes the diagonal 1.414 x straight.
std::string check_l1(const cv::Mat& mask, const cv::Mat& inverse) {
  std::unique_ptr<kx::dist_field, FieldDeleter> f(kx::ipf_create_distance_field_2d(kWidth, kHeight, 1));
  const unsigned short w[8] = {2, 1, 2, 1, 1, 2, 1, 2};
  for (int i = 0; i < 8; ++i) f->weights[i] = w[i];
  cv::Mat ours, peer;
  run_field(f.get(), mask).convertTo(ours, CV_32F);
  cv::distanceTransform(inverse, peer, cv::DIST_L1, 3);
  return "DIST_L1 against weights (1, 2): " + compare::compare_mats(ours, peer) +
         "; DIST_L2 differs by design (weights 0.955/1.3693 px against 100/141 hundredths)";
}

void add_field_row(bool with_nearest) {
  const cv::Mat& mask = compare::segmentation_plane();
  auto inverse = std::make_shared<cv::Mat>();
  cv::bitwise_not(mask, *inverse);
  std::shared_ptr<kx::dist_field> field(kx::ipf_create_distance_field_2d(kWidth, kHeight, 100), FieldDeleter());
  auto dist = std::make_shared<std::vector<unsigned int>>(static_cast<size_t>(kWidth) * kHeight);
  auto nearest = std::make_shared<std::vector<unsigned short>>(with_nearest ? dist->size() * 2 : 0);
  auto peer = std::make_shared<cv::Mat>(), labels = std::make_shared<cv::Mat>();
  auto run_ours = [&mask, field, dist, nearest, with_nearest] {
    kx::ipf_distance_transform_2d(field.get(), mask.data, kWidth, kHeight, static_cast<int>(mask.step), 255,
                                  dist->data(), kWidth, with_nearest ? nearest->data() : nullptr, kWidth);
  };
  auto run_peer = [inverse, peer, labels, with_nearest] {
    if (with_nearest)
      cv::distanceTransform(*inverse, *peer, *labels, cv::DIST_L2, 3, cv::DIST_LABEL_PIXEL);
    else
      cv::distanceTransform(*inverse, *peer, cv::DIST_L2, 3);
  };
  const std::string name = with_nearest ? "chamfer field + nearest map (vs DIST_LABEL_PIXEL)" : "chamfer field";
  compare::add_row({name, run_ours, run_peer, [=, &mask] {
                      run_ours();
                      run_peer();
                      if (with_nearest) return std::string("differs by design: seed positions against seed labels");
                      return check_l1(mask, *inverse);
                    }});
}

const int registered = [] {
  add_components_row("50 % noise", compare::noise_plane);
  add_components_row("segmentation-like", compare::segmentation_plane);
  add_field_row(false);
  add_field_row(true);
  return 0;
}();

}  // namespace
