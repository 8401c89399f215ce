#pragma once
// Where camera frames come from. The program reads a /dev/videoN node through OpenCV's V4L2 back end;
// tests read an image sequence through the same OpenCV capture, so only the source differs.

#include <memory>
#include <string>

#include "core/Exceptions.h"
#include "core/RawPicture.h"

namespace kestrane {

class ECameraError : public Exception {
 public:
  using Exception::Exception;
};

class ICaptureSource {
 public:
  virtual ~ICaptureSource() = default;
  // Waits for the next frame; false when the source has no more (the camera went, the sequence ended)
  // or the frame cannot be converted.
  virtual bool Read(TRawPicture& frame) = 0;
  // The frames' width and height as the source reports them; 0 when it does not.
  virtual int FrameWidth() const = 0;
  virtual int FrameHeight() const = 0;
};

// An OpenCV capture of `source` through the back end `api` (cv::CAP_V4L2, cv::CAP_IMAGES, ...).
// Raises "Start capturing error - " and OpenCV's message when OpenCV fails, and "Could not initialize
// capturing from camera!" when the source cannot be opened.
std::unique_ptr<ICaptureSource> OpenCaptureSource(const std::string& source, int api);

// The camera at the device path, through V4L2.
std::unique_ptr<ICaptureSource> OpenCameraDevice(const std::string& devicePath);

}  // namespace kestrane
