#pragma once
// The window a camera scan job shows: it starts capturing from the chosen input, previews it while the
// user looks, and hands back the picture taken with its button. The shell implements it with Qt; the
// job only sees this interface.

#include <functional>
#include <memory>
#include <optional>

#include "core/RawPicture.h"
#include "platform/camera/VideoInputs.h"

namespace kestrane {

class ICameraWindow {
 public:
  virtual ~ICameraWindow() = default;
  // Before the window is shown. Raises the capture's failures (ECameraError): "Could not initialize
  // capturing from camera!", "Start capturing error - " + message, and the refusal of a second capture.
  virtual void StartCapture(const TVideoInput& input) = 0;
  // GUI thread: shows the window modally; the picture taken, or nullopt when the window was closed
  // without one.
  virtual std::optional<TRawPicture> ShowModal() = 0;
  // Releases the camera; any number of times.
  virtual void StopCapture() = 0;
};

// Makes a new window for each camera job; set by the shell.
using TCameraWindowFactory = std::function<std::unique_ptr<ICameraWindow>()>;

}  // namespace kestrane
