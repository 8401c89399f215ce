#pragma once
// A camera for camera scan jobs: a sysfs tree listing one input, a camera that delivers one picture
// (through the process's one real capture), and a window that the test drives in place of
// the user, taking the picture or closing the window on the GUI thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/camera/CameraCapture.h"
#include "server/scanning/CameraWindow.h"
#include "server/scanning/ScanJobSeams.h"
#include "server/scanning/ScanPage.h"
#include "support/StillCamera.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane::test {

inline constexpr const char* kCameraName = "Test Camera";
inline constexpr int kFrameWidth = 160;
inline constexpr int kFrameHeight = 120;

class TTestCamera;

class TTestCameraWindow final : public ICameraWindow {
 public:
  explicit TTestCameraWindow(TTestCamera& camera) : camera_(camera) {}
  ~TTestCameraWindow() override;

  void StartCapture(const TVideoInput&) override {
    capture_ = std::make_unique<TCameraCapture>([] {
      return std::make_unique<TStillCamera>(std::vector{SolidPicture(kFrameWidth, kFrameHeight, {255, 0, 0})});
    });
  }
  void Show(TPictureTaken taken) override;
  void Close() override {
    if (taken_) Finish(std::nullopt);
  }
  void StopCapture() override { capture_.reset(); }

  // GUI thread: the button, once a frame has come; false before.
  bool TakePicture() {
    auto frame = capture_ ? capture_->LatestFrame() : std::nullopt;
    if (!frame || !taken_) return false;
    Finish(std::move(frame));
    return true;
  }

 private:
  void Finish(std::optional<TRawPicture> picture);

  TTestCamera& camera_;
  std::unique_ptr<TCameraCapture> capture_;
  TPictureTaken taken_;
};

class TTestCamera {
 public:
  // A red picture, kFrameWidth x kFrameHeight, as the camera's frames.
  TTestCamera() {
    std::filesystem::create_directories(sysfs_.path() / "video0");
    sysfs_.Write("video0/name", std::string(kCameraName) + "\n");
  }

  TScanJobSeams Seams() {
    TScanJobSeams seams;
    seams.videoInputs = TVideoInputs(sysfs_.path(), [](const std::string&) { return true; });
    seams.cameraWindow = [this] { return std::make_unique<TTestCameraWindow>(*this); };
    return seams;
  }

  // The user waits for the window and its first frame, then presses the button.
  bool TakePicture(TScanPage& page) {
    return WaitUntil([&] {
      bool taken = false;
      page.gui.InvokeSync([&] { taken = shown_ != nullptr && shown_->TakePicture(); });
      return taken;
    });
  }
  // The user closes the window without a picture.
  bool CloseWindow(TScanPage& page) {
    if (!WaitUntil([&] { return Shown(); })) return false;
    page.gui.InvokeSync([&] { shown_->Close(); });
    return true;
  }

  bool Shown() {
    std::lock_guard lock(mutex_);
    return shown_ != nullptr;
  }

 private:
  friend class TTestCameraWindow;
  void SetShown(TTestCameraWindow* window) {
    std::lock_guard lock(mutex_);
    shown_ = window;
  }
  void Gone(TTestCameraWindow* window) {
    std::lock_guard lock(mutex_);
    if (shown_ == window) shown_ = nullptr;
  }

  TempDir sysfs_;
  std::mutex mutex_;
  TTestCameraWindow* shown_ = nullptr;  // read on the GUI thread, where windows are shown and go
};

inline TTestCameraWindow::~TTestCameraWindow() { camera_.Gone(this); }

inline void TTestCameraWindow::Show(TPictureTaken taken) {
  taken_ = std::move(taken);
  camera_.SetShown(this);
}

inline void TTestCameraWindow::Finish(std::optional<TRawPicture> picture) {
  camera_.Gone(this);
  TPictureTaken taken = std::move(taken_);
  taken_ = nullptr;
  taken(std::move(picture));
}

inline Json CameraScan(const Json& extra) {
  Json data = {{"use_video_device", true}, {"video_device_name", kCameraName}, {"output_image_format", 1}};
  for (const auto& [key, value] : extra.items()) data[key] = value;
  return data;
}

}  // namespace kestrane::test
