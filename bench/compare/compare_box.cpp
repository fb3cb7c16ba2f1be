// Box sum and box mean against cv::boxFilter and cv::blur. The unnormalised
// sum with a zero border is the same operation as ours; the mean is the same
// inside the image, while at the border OpenCV reflects the image where ours
// averages only the pixels that the window covers.
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>

#include "compare.h"
#include "softedge/kx_image.h"

namespace {

using compare::kHeight;
using compare::kWidth;

// The lambdas hold the output images through shared pointers, so these live as long as the row
// does. The source is captured by reference, which works because photo_plane returns a plane with
// static storage.
void add_box_sum_row(int k, int channels) {
  const cv::Mat& src = compare::photo_plane(channels);
  auto ours = std::make_shared<cv::Mat>(src.size(), CV_32SC(channels));
  // Already has the size and type boxFilter will ask for, so OpenCV reuses the buffer and no
  // allocation enters the timing.
  auto peer = std::make_shared<cv::Mat>(src.size(), CV_32SC(channels));
  // The source step is passed in bytes but the output step in ints: three channels give 48000 / 4
  // = 12000.
  auto run_ours = [&src, ours, k, channels] {
    kx::ipf_sum_filter(src.data, kWidth, kHeight, static_cast<int>(src.step), channels, ours->ptr<int>(),
                       static_cast<int>(ours->step / sizeof(int)), k, k, nullptr);
  };
  auto run_peer = [&src, peer, k] {
    cv::boxFilter(src, *peer, CV_32S, cv::Size(k, k), cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
  };
  compare::add_row({"box sum " + std::to_string(k) + "x" + std::to_string(k) + " 8u->32s, " +
                        std::to_string(channels) + " ch",
                    run_ours, run_peer, [=] {
                      // Both sides must run first, since the output images start uninitialised.
                      run_ours();
                      run_peer();
                      return compare::compare_mats(*ours, *peer);
                    }});
}

void add_box_mean_row(int k, int channels) {
  const cv::Mat& src = compare::photo_plane(channels);
  auto ours = std::make_shared<cv::Mat>(src.size(), src.type());
  auto peer = std::make_shared<cv::Mat>(src.size(), src.type());
  auto run_ours = [&src, ours, k, channels] {
    kx::ipf_mean_filter(src.data, kWidth, kHeight, static_cast<int>(src.step), channels, ours->data,
                        static_cast<int>(ours->step), nullptr, 0, k, k, nullptr);
  };
  auto run_peer = [&src, peer, k] { cv::blur(src, *peer, cv::Size(k, k)); };
  compare::add_row({"box mean " + std::to_string(k) + "x" + std::to_string(k) + " 8u->8u, " +
                        std::to_string(channels) + " ch",
                    run_ours, run_peer, [=] {
                      run_ours();
                      run_peer();
                      // Keeps only pixels whose window lies wholly inside the image. For k = 15, r
                      // is 7, so x runs from 7 (window 0 to 14) to 3992 (window 3985 to 3999).
                      const int r = k / 2;
                      const cv::Rect inner(r, r, kWidth - 2 * r, kHeight - 2 * r);
                      return "interior " + compare::compare_mats((*ours)(inner), (*peer)(inner)) +
                             "; whole image " + compare::compare_mats(*ours, *peer) +
                             " (border by design: OpenCV reflects, softedge averages the covered pixels)";
                    }});
}

// Initialised before main, so the rows exist when main walks the table; the source planes are
// generated then too.
const int registered = [] {
  for (int channels : {1, 3}) {
    add_box_sum_row(15, channels);
    add_box_mean_row(15, channels);
  }
  return 0;
}();

}  // namespace
