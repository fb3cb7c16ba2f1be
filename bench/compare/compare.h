// The side-by-side comparison with OpenCV: every row of the table is one
// operation run through softedge and through OpenCV on the same input, timed
// in the same program (single-threaded, interleaved repetitions) so that both
// share the machine's noise. Each row first runs both once and says how the
// outputs compare, then the timings are reported as a table of ratios.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <string>

namespace compare {

struct Row {
  std::string name;                  // e.g. "min filter k=3, 1 channel"
  std::function<void()> ours;        // one run of softedge's call
  std::function<void()> peer;        // one run of OpenCV's call
  // Runs both once and describes how their outputs compare: "same" when
  // byte-identical, else what differs and why (e.g. "differs by design: ...").
  std::function<std::string()> check;
};

// Adds a row to the table (rows print in the order of registration within
// each file; files in link order). Returns a value so that a row can be
// registered from a namespace-scope initialiser.
int add_row(Row row);

// Test planes of 4000 x 3000 pixels, made once and shared by all rows.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
// A photograph-like plane of 1 to 4 channels: smooth gradients and soft
// blobs with noise.
const cv::Mat& photo_plane(int channels);
// A two-level mask with large soft-edged regions, like a segmentation (0/255).
const cv::Mat& segmentation_plane();
// A two-level mask in which every pixel is 0 or 255 at random (50 %).
const cv::Mat& noise_plane();

// "same" when a and b have the same size, type and bytes; otherwise the
// number of differing elements and the largest difference.
std::string compare_mats(const cv::Mat& a, const cv::Mat& b);

}  // namespace compare
