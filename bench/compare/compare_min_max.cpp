// Min and max filters against cv::erode / cv::dilate with a rectangular
// kernel (OpenCV's default border, the largest value for erode and the
// smallest for dilate, is the same as clipping the window to the image).
#include <opencv2/imgproc.hpp>

#include "compare.h"
#include "softedge/kx_image.h"

namespace {

using compare::kHeight;
using compare::kWidth;

void add_min_max_row(bool is_min, int k, int channels) {
  const cv::Mat& src = compare::photo_plane(channels);
  auto ours = std::make_shared<cv::Mat>(src.size(), src.type());
  auto peer = std::make_shared<cv::Mat>(src.size(), src.type());
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
  auto run_ours = [&src, ours, is_min, k, channels] {
    (is_min ? kx::ipf_min_filter : kx::ipf_max_filter)(src.data, kWidth, kHeight, static_cast<int>(src.step),
                                                        channels, ours->data, static_cast<int>(ours->step), k, 1,
                                                        nullptr);
  };
  auto run_peer = [&src, peer, kernel, is_min] {
    if (is_min)
      cv::erode(src, *peer, kernel);
    else
      cv::dilate(src, *peer, kernel);
  };
  compare::add_row({std::string(is_min ? "min" : "max") + " filter k=" + std::to_string(k) + ", " +
                        std::to_string(channels) + " ch",
                    run_ours, run_peer, [=] {
                      run_ours();
                      run_peer();
                      return compare::compare_mats(*ours, *peer);
                    }});
}

const int registered = [] {
  for (int channels : {1, 3})
    for (int k : {3, 15, 81}) {
      add_min_max_row(true, k, channels);
      add_min_max_row(false, k, channels);
    }
  return 0;
}();

}  // namespace
