#include "platform/camera/CaptureSource.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "platform/camera/FrameConversion.h"

namespace kestrane {
namespace {

class TOpenCvSource final : public ICaptureSource {
 public:
  explicit TOpenCvSource(std::unique_ptr<cv::VideoCapture> capture) : capture_(std::move(capture)) {}

  bool Read(TRawPicture& frame) override {
    try {
      cv::Mat mat;
      return capture_->read(mat) && FrameToPicture(mat, frame);
    } catch (const cv::Exception&) {
      return false;  // a camera that fails mid-way has ended
    }
  }
  int FrameWidth() const override { return Property(cv::CAP_PROP_FRAME_WIDTH); }
  int FrameHeight() const override { return Property(cv::CAP_PROP_FRAME_HEIGHT); }

 private:
  int Property(int id) const {
    const double value = capture_->get(id);
    return value > 0 && value < 1e6 ? static_cast<int>(value) : 0;
  }

  std::unique_ptr<cv::VideoCapture> capture_;
};

}  // namespace

std::unique_ptr<ICaptureSource> OpenCaptureSource(const std::string& source, int api) {
  auto capture = std::make_unique<cv::VideoCapture>();
  try {
    capture->open(source, api);
  } catch (const cv::Exception& error) {
    throw ECameraError("Start capturing error - " + error.msg);
  }
  if (!capture->isOpened()) throw ECameraError("Could not initialize capturing from camera!");
  return std::make_unique<TOpenCvSource>(std::move(capture));
}

std::unique_ptr<ICaptureSource> OpenCameraDevice(const std::string& devicePath) {
  // By path, never by number: OpenCV's index N is /dev/videoN, not the N-th name of the list.
  return OpenCaptureSource(devicePath, cv::CAP_V4L2);
}

}  // namespace kestrane
