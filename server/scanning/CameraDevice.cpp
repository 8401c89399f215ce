#include "server/scanning/CameraDevice.h"

#include <fmt/printf.h>

#include "server/sessions/DeviceSession.h"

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
  // The converter never holds the job, so this never runs on it: it is always there to be joined, and
  // the bridge it posts to is still there while it runs.
  if (converter_.joinable()) converter_.join();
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
  // Later, not inside the window's own call: the job that ends may take the window with it.
  if (!picture) {
    gui_.Post([self = shared_from_this()] { self->Fail(kErrVideoCancelled); });
    return;
  }
  if (converter_.joinable()) return;  // one picture per job
  // The thread holds the job only weakly, and only the GUI thread makes that hold strong: were the
  // converter the job's last holder, it would have to outlive the job that joins it.
  converter_ = std::thread([weak = weak_from_this(), &gui = gui_, conversions = conversions_, options = options_,
                            picture = std::move(*picture)] {
    TImageBytes bytes;
    std::string failure;
    try {
      bytes = conversions.convertCamera(picture, options);
      if (bytes.empty()) failure = kErrConversionFailed;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    gui.Post([weak, bytes = std::move(bytes), failure = std::move(failure)]() mutable {
      const auto self = weak.lock();
      if (!self) return;
      if (failure.empty())
        self->Deliver(std::move(bytes));
      else
        self->Fail(kErrVideoScan + failure);
    });
  });
}

void TVideoScannerDevice::Deliver(TImageBytes bytes) {
  if (ended_ || cancelled_.load()) return;
  ended_ = true;
  if (onDone_) onDone_(std::move(bytes), true);
}

void TVideoScannerDevice::Fail(const std::string& text) {
  if (ended_ || cancelled_.load()) return;
  ended_ = true;
  if (onError_) onError_(text);
}

}  // namespace kestrane
