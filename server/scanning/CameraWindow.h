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

// The picture taken, or nullopt when the window was closed without one.
using TPictureTaken = std::function<void(std::optional<TRawPicture> picture)>;

class ICameraWindow {
 public:
  virtual ~ICameraWindow() = default;
  // Before the window is shown. Raises the capture's failures (ECameraError): "Could not initialize
  // capturing from camera!", "Start capturing error - " + message, and the refusal of a second capture.
  virtual void StartCapture(const TVideoInput& input) = 0;
  // GUI thread: shows the window, modal for the user, and returns at once. `taken` is called once, on
  // the GUI thread, when the window closes; the window must not be destroyed inside that call.
  virtual void Show(TPictureTaken taken) = 0;
  // GUI thread: closes a shown window without a picture; nothing when it is not shown.
  virtual void Close() = 0;
  // Releases the camera; any number of times. Destroying the window releases it too.
  virtual void StopCapture() = 0;
};

// Makes a new window for each camera job; set by the shell.
using TCameraWindowFactory = std::function<std::unique_ptr<ICameraWindow>()>;

}  // namespace kestrane
