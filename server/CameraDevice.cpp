#include "server/CameraDevice.h"

#include <fmt/printf.h>

#include "server/DeviceSession.h"

namespace kestrane {

std::shared_ptr<TVideoScannerDevice> TVideoScannerDevice::Create(const TClientScanJobParser& parameters,
                                                                 IGuiBridge& gui, const TScanJobSeams& seams) {
  std::shared_ptr<TVideoScannerDevice> job(new TVideoScannerDevice(parameters, gui, seams));
  try {
    const auto input = seams.videoInputs.Find(parameters.VideoDeviceName);
    if (!input) throw Exception(fmt::sprintf(kErrVideoNotFound, parameters.VideoDeviceName));
    if (!seams.cameraWindow) throw Exception(kErrNoCameraWindow);
    job->window_ = seams.cameraWindow();
    if (!job->window_) throw Exception(kErrNoCameraWindow);
    job->window_->StartCapture(*input);
  } catch (const std::exception& error) {
    throw Exception(kErrVideoScan + std::string(error.what()));
  }
  return job;
}

TVideoScannerDevice::TVideoScannerDevice(const TClientScanJobParser& parameters, IGuiBridge& gui,
                                         const TScanJobSeams& seams)
    : parameters_(parameters),
      options_(parameters.ConversionOptions()),
      gui_(gui),
      conversions_(WithDefaultConversions(seams.conversions)) {}

TVideoScannerDevice::~TVideoScannerDevice() {
  // The converter holds the job only while it hands its result over; the last holder may be that thread.
  if (converter_.joinable()) {
    if (converter_.get_id() == std::this_thread::get_id())
      converter_.detach();
    else
      converter_.join();
  }
  // A window that goes releases its camera; it goes on the GUI thread, where it lives.
  ReleaseOnGui(&gui_, std::move(window_));
}

void TVideoScannerDevice::SetEvents(TScanDoneEvent onDone, TScanErrorEvent onError) {
  onDone_ = std::move(onDone);
  onError_ = std::move(onError);
}

void TVideoScannerDevice::Start() {
  // The window keeps only a weak hold: the job owns the window, not the other way round.
  window_->Show([weak = weak_from_this()](std::optional<TRawPicture> picture) {
    if (auto self = weak.lock()) self->Taken(std::move(picture));
  });
}

void TVideoScannerDevice::Cancel() {
  if (cancelled_.exchange(true)) return;
  gui_.RunOnGui([self = shared_from_this()] {
    if (self->window_) self->window_->Close();
  });
}

void TVideoScannerDevice::Taken(std::optional<TRawPicture> picture) {
  // The camera is free for the next job as soon as the window has closed.
  window_->StopCapture();
  if (cancelled_.load()) return;
  if (!picture) return PostError(kErrVideoCancelled);
  if (converter_.joinable()) return;  // one picture per job
  converter_ = std::thread([weak = weak_from_this(), conversions = conversions_, options = options_,
                            picture = std::move(*picture)] {
    TImageBytes bytes;
    std::string failure;
    try {
      bytes = conversions.convertCamera(picture, options);
      if (bytes.empty()) failure = kErrConversionFailed;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    const auto self = weak.lock();
    if (!self || self->cancelled_.load()) return;
    if (failure.empty())
      self->PostDone(std::move(bytes));
    else
      self->PostError(kErrVideoScan + failure);
  });
}

void TVideoScannerDevice::PostDone(TImageBytes bytes) {
  gui_.Post([self = shared_from_this(), bytes = std::move(bytes)]() mutable {
    if (self->ended_ || self->cancelled_.load()) return;
    self->ended_ = true;
    if (self->onDone_) self->onDone_(std::move(bytes), true);
  });
}

void TVideoScannerDevice::PostError(std::string text) {
  gui_.Post([self = shared_from_this(), text = std::move(text)] {
    if (self->ended_ || self->cancelled_.load()) return;
    self->ended_ = true;
    if (self->onError_) self->onError_(text);
  });
}

}  // namespace kestrane
