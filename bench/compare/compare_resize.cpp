// kx::zouResize against cv::resize on the 8-bit photo planes: nearest down
// by 2 and up by 1.5, bilinear and cubic down by 2 (shrinking both ways
// samples nearest in softedge, so the peer is INTER_NEAREST), and bilinear
// and cubic up by 1.5 against INTER_LINEAR and INTER_CUBIC.
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>

#include "compare.h"
#include "softedge/kx_memory.h"
#include "softedge/kx_resample.h"

namespace {

using compare::kHeight;
using compare::kWidth;

// Why the outputs of a row may differ even where both sides sample alike.
std::string why_different(int mode, bool up) {
  if (!up || mode == 1)
    return "differs by design: softedge maps corner to corner (position i (s-1)/(d-1), halves rounded up), "
           "OpenCV's nearest takes floor(i s/d)";
  if (mode == 2)
    return "differs by design: corner-to-corner map and truncated 10-bit weights with copied last column/row, "
           "OpenCV maps pixel centres ((i+0.5) s/d - 0.5) with rounded 11-bit weights and replicated borders";
  return "differs by design: four-point Lagrange weights scaled by 1023 on a corner-to-corner map, "
         "OpenCV uses the Keys kernel (a = -0.75) on pixel centres with replicated borders";
}

void add_resize_row(const char* label, int mode, int peer_mode, int dw, int dh, int channels) {
  const cv::Mat& src = compare::photo_plane(channels);
  auto ours = std::make_shared<cv::Mat>(dh, dw, src.type(), cv::Scalar::all(0));
  auto peer = std::make_shared<cv::Mat>(dh, dw, src.type(), cv::Scalar::all(0));
  const bool up = dw > kWidth;
  auto run_ours = [&src, ours, mode, dw, dh, channels] {
    kx::zouResize(src.data, kWidth, kHeight, static_cast<int>(src.step), (channels << 8) | 0x10, ours->data, dw, dh,
                  static_cast<int>(ours->step), mode);
  };
  auto run_peer = [&src, peer, peer_mode, dw, dh] { cv::resize(src, *peer, cv::Size(dw, dh), 0, 0, peer_mode); };
  compare::add_row({std::string("resize ") + label + ", " + std::to_string(channels) + " ch", run_ours, run_peer,
                    [=] {
                      run_ours();
                      run_peer();
                      const std::string same = compare::compare_mats(*ours, *peer);
                      return same == "same" ? same : same + "; " + why_different(mode, up);
                    }});
}

const int registered = [] {
  const int down_w = kWidth / 2, down_h = kHeight / 2, up_w = kWidth * 3 / 2, up_h = kHeight * 3 / 2;
  for (int channels : {1, 3}) {
    add_resize_row("nearest down 2", 1, cv::INTER_NEAREST, down_w, down_h, channels);
    add_resize_row("nearest up 1.5", 1, cv::INTER_NEAREST, up_w, up_h, channels);
    add_resize_row("bilinear down 2", 2, cv::INTER_NEAREST, down_w, down_h, channels);
    add_resize_row("cubic down 2", 3, cv::INTER_NEAREST, down_w, down_h, channels);
    add_resize_row("bilinear up 1.5", 2, cv::INTER_LINEAR, up_w, up_h, channels);
    add_resize_row("cubic up 1.5", 3, cv::INTER_CUBIC, up_w, up_h, channels);
  }
  return 0;
}();

}  // namespace
