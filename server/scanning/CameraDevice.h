#pragma once
// One scan from a camera. Created on the GUI thread by the scan-job handler, it finds the named camera,
// makes the camera window and starts capturing; started, it shows the window and returns, so the page's
// connection is not held while the user looks. The picture taken is converted on a thread of its own
// and comes back to the GUI thread as the job's one, last result; a window closed without a picture is
// the job's error.
//
// The job outlives its handler: a handler that goes away cancels it, which closes the window and
// releases the camera without any further event.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/GuiBridge.h"
#include "server/scanning/CameraWindow.h"
#include "server/scanning/ClientScanJobParser.h"
#include "server/scanning/ScanJobSeams.h"
#include "server/scanning/ScannerDevice.h"

namespace kestrane {

inline constexpr const char* kErrVideoScan = "Could not perform video scan job. ";
inline constexpr const char* kErrVideoNotFound = "Video device name `%s` was not found.";
inline constexpr const char* kErrVideoCancelled = "Video scan job was canceled by the user";
inline constexpr const char* kErrNoCameraWindow = "No camera window can be shown.";

class TVideoScannerDevice : public std::enable_shared_from_this<TVideoScannerDevice> {
 public:
  // GUI thread. Throws "Could not perform video scan job. " + the reason: the camera not found, no
  // window to show, or the capture's own failure (a second camera job while one captures included).
  static std::shared_ptr<TVideoScannerDevice> Create(const TClientScanJobParser& parameters, IGuiBridge& gui,
                                                     const TScanJobSeams& seams);
  ~TVideoScannerDevice();
  TVideoScannerDevice(const TVideoScannerDevice&) = delete;
  TVideoScannerDevice& operator=(const TVideoScannerDevice&) = delete;

  // Set before Start; called on the GUI thread, at most one of them, once.
  void SetEvents(TScanDoneEvent onDone, TScanErrorEvent onError);
  // GUI thread: shows the window and returns.
  void Start();
  // Any thread: no later event; the window closes and the camera is released.
  void Cancel();

 private:
  TVideoScannerDevice(const TClientScanJobParser& parameters, IGuiBridge& gui, const TScanJobSeams& seams);
  // GUI thread.
  void Taken(std::optional<TRawPicture> picture);
  void Deliver(TImageBytes bytes);
  void Fail(const std::string& text);

  const TClientScanJobParser parameters_;  // a copy: the request's data does not outlive Run
  const TScanOptions options_;
  IGuiBridge& gui_;
  TScanConversions conversions_;
  std::atomic<bool> cancelled_{false};

  // GUI thread only (the destructor runs when nothing else holds the job).
  std::unique_ptr<ICameraWindow> window_;
  TScanDoneEvent onDone_;
  TScanErrorEvent onError_;
  bool ended_ = false;
  std::thread converter_;
};

}  // namespace kestrane
