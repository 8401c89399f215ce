#include "platform/camera/FrameConversion.h"

#include <opencv2/core.hpp>

namespace kestrane {

bool FrameToPicture(const cv::Mat& frame, TRawPicture& picture) {
  if (frame.empty() || frame.dims != 2 || frame.depth() != CV_8U) return false;
  const int channels = frame.channels();
  if (channels != 1 && channels != 3 && channels != 4) return false;
  TRawPicture converted{frame.cols, frame.rows, 3, {}};
  converted.Pixels.resize(static_cast<std::size_t>(frame.cols) * static_cast<std::size_t>(frame.rows) * 3);
  std::uint8_t* target = converted.Pixels.data();
  for (int y = 0; y < frame.rows; ++y) {
    // Rows are read through the frame's own step: a region of a larger frame is not packed.
    const std::uint8_t* source = frame.ptr<std::uint8_t>(y);
    for (int x = 0; x < frame.cols; ++x, source += channels) {
      if (channels == 1) {
        *target++ = source[0];
        *target++ = source[0];
        *target++ = source[0];
      } else {
        *target++ = source[2];
        *target++ = source[1];
        *target++ = source[0];
      }
    }
  }
  picture = std::move(converted);
  return true;
}

}  // namespace kestrane
