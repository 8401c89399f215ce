#pragma once
// A camera where the tests run, which has none: it delivers the pictures it was given one after another,
// as fast as they are asked for, and then has no more, like a camera that went away. It stands in for
// the V4L2 source behind the same seam the program's capture reads.

#include <array>
#include <cstdint>
#include <vector>

#include "platform/camera/CaptureSource.h"

namespace kestrane::test {

using TRgb = std::array<std::uint8_t, 3>;

inline TRawPicture SolidPicture(int width, int height, TRgb colour) {
  TRawPicture picture{width, height, 3, {}};
  picture.Pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  for (int i = 0; i < width * height; ++i) picture.Pixels.insert(picture.Pixels.end(), colour.begin(), colour.end());
  return picture;
}

class TStillCamera final : public ICaptureSource {
 public:
  explicit TStillCamera(std::vector<TRawPicture> frames) : frames_(std::move(frames)) {}

  bool Read(TRawPicture& frame) override {
    if (next_ == frames_.size()) return false;
    frame = frames_[next_++];
    return true;
  }
  int FrameWidth() const override { return frames_.empty() ? 0 : frames_.front().Width; }
  int FrameHeight() const override { return frames_.empty() ? 0 : frames_.front().Height; }

 private:
  std::vector<TRawPicture> frames_;
  std::size_t next_ = 0;
};

}  // namespace kestrane::test
