// The shared test planes of the comparison program, generated once with a
// fixed seed so that every run and every row sees the same pixels.
#include <opencv2/core.hpp>

#include <cstdint>

#include "compare.h"

namespace compare {

namespace {

uint32_t next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state;
}

}  // namespace

const cv::Mat& photo_plane(int channels) {
  static cv::Mat planes[5];
  CV_Assert(channels >= 1 && channels <= 4);
  cv::Mat& m = planes[channels];
  if (m.empty()) {
    m.create(kHeight, kWidth, CV_8UC(channels));
    uint32_t state = 12345u + static_cast<uint32_t>(channels);
    for (int y = 0; y < kHeight; ++y) {
      unsigned char* row = m.ptr<unsigned char>(y);
      for (int x = 0; x < kWidth; ++x) {
        const int blob = ((x / 97) + (y / 61)) % 3 == 0 ? 160 : 0;
        for (int c = 0; c < channels; ++c) {
          const int ramp = (x * (c + 1) / 37 + y / 23) & 63;
          const int noise = static_cast<int>(next(state) >> 28);
          row[x * channels + c] = static_cast<unsigned char>(blob + ramp + noise);
        }
      }
    }
  }
  return m;
}

const cv::Mat& segmentation_plane() {
  static cv::Mat m;
  if (m.empty()) {
    m.create(kHeight, kWidth, CV_8UC1);
    for (int y = 0; y < kHeight; ++y) {
      unsigned char* row = m.ptr<unsigned char>(y);
      for (int x = 0; x < kWidth; ++x) {
        // Overlapping discs on a coarse lattice with a wavy edge.
        const int cx = (x / 400) * 400 + 200, cy = (y / 300) * 300 + 150;
        const int dx = x - cx, dy = y - cy;
        const int r = 120 + ((x / 13 + y / 17) % 9);
        row[x] = dx * dx + dy * dy < r * r ? 255 : 0;
      }
    }
  }
  return m;
}

const cv::Mat& noise_plane() {
  static cv::Mat m;
  if (m.empty()) {
    m.create(kHeight, kWidth, CV_8UC1);
    uint32_t state = 777u;
    for (int y = 0; y < kHeight; ++y) {
      unsigned char* row = m.ptr<unsigned char>(y);
      for (int x = 0; x < kWidth; ++x) row[x] = (next(state) >> 31) ? 255 : 0;
    }
  }
  return m;
}

}  // namespace compare
