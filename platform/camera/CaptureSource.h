#pragma once
// Where camera frames come from. The program reads a /dev/videoN node through libv4l2, which turns
// whatever the camera delivers (YUYV, MJPEG, Bayer, ...) into red-green-blue rows; tests hand the capture
// a source of their own, since no camera exists where they run.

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

// The camera at the device path, through V4L2, at 640 x 480 or the nearest size the camera offers.
// Raises "Could not initialize capturing from camera!" when the path is no video capture device or
// gives no frames in a form the program reads.
std::unique_ptr<ICaptureSource> OpenCameraDevice(const std::string& devicePath);

}  // namespace kestrane
