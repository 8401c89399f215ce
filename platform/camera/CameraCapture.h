#pragma once
// The one camera capture of the process. Its thread reads frames as the camera delivers them and keeps
// the newest; the window takes that frame when it paints or when the user takes the picture, so the GUI
// thread never waits for the camera. A second capture while one runs is refused: it would take the
// camera away from the window that shows it.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/Mutex.h"
#include "core/ThreadAnnotations.h"
#include "platform/camera/CaptureSource.h"

namespace kestrane {

class TCameraCapture {
 public:
  using TOpener = std::function<std::unique_ptr<ICaptureSource>()>;

  // Takes the process's capture, then opens the source with `open` and starts reading. Raises
  // "The camera is already capturing for another scan job." while another capture lives, and what
  // `open` raises (the capture is then free again).
  explicit TCameraCapture(const TOpener& open);
  // Stops reading, waits for the thread and releases the source and the process's capture.
  ~TCameraCapture();
  TCameraCapture(const TCameraCapture&) = delete;
  TCameraCapture& operator=(const TCameraCapture&) = delete;

  int FrameWidth() const { return width_; }
  int FrameHeight() const { return height_; }
  // The newest frame; nullopt until the first arrives.
  std::optional<TRawPicture> LatestFrame() const;
  // The source has no more frames; the newest one stays.
  bool Ended() const { return ended_; }

  // A capture lives somewhere in the process.
  static bool Busy();

 private:
  class TSlot {
   public:
    TSlot();
    ~TSlot();
    TSlot(const TSlot&) = delete;
    TSlot& operator=(const TSlot&) = delete;
  };

  void Read();

  TSlot slot_;
  std::unique_ptr<ICaptureSource> source_;
  int width_ = 0;
  int height_ = 0;
  mutable TMutex mutex_;
  std::optional<TRawPicture> latest_ GUARDED_BY(mutex_);
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace kestrane
