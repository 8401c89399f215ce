/*
 * Allows at most one live capture per process through a flag that TSlot sets and clears. A
 * background thread keeps only the newest frame, under the mutex.
 */
#include "platform/camera/CameraCapture.h"

namespace kestrane {
namespace {

std::atomic<bool> captureTaken{false};

}  // namespace

TCameraCapture::TSlot::TSlot() {
  // exchange sets the flag and returns its old value in one step, so two racing constructors
  // cannot both pass.
  if (captureTaken.exchange(true)) throw ECameraError("The camera is already capturing for another scan job.");
}

TCameraCapture::TSlot::~TSlot() { captureTaken = false; }

bool TCameraCapture::Busy() { return captureTaken; }

// slot_ is built before source_, so when open throws, the slot's destructor frees the capture
// again.
TCameraCapture::TCameraCapture(const TOpener& open) : source_(open()) {
  if (!source_) throw ECameraError("Could not initialize capturing from camera!");
  width_ = source_->FrameWidth();
  height_ = source_->FrameHeight();
  thread_ = std::thread([this] { Read(); });
}

TCameraCapture::~TCameraCapture() {
  stopping_ = true;
  // A camera delivers frames steadily, so the thread sees the request at its next frame.
  if (thread_.joinable()) thread_.join();
}

std::optional<TRawPicture> TCameraCapture::LatestFrame() const {
  TMutexLock lock(mutex_);
  return latest_;
}

void TCameraCapture::Read() {
  TRawPicture frame;
  while (!stopping_) {
    if (!source_->Read(frame)) break;
    TMutexLock lock(mutex_);
    latest_ = std::move(frame);
  }
  // Set only after the loop, so a reader that sees it knows latest_ will not change again.
  ended_ = true;
}

}  // namespace kestrane
