#include "server/scanning/ScannerDevice.h"

#include <fmt/printf.h>

#include <algorithm>

#include "core/TextUtils.h"
#include "server/imaging/ScanConversion.h"
#include "server/imaging/ScanPictureCodec.h"
#include "server/imaging/ScanToPdf.h"
#include "server/scanning/ScannerInfo.h"
#include "server/sessions/DeviceSession.h"

namespace kestrane {

namespace {

// The device's own name for a grey or a colour scan ("Gray", "Grayscale", "Color", "Colour"...).
std::string ModeChoice(const std::vector<std::string>& modes, bool grey) {
  for (const auto& mode : modes) {
    const std::string lower = LowerAscii(mode);
    if (grey ? (lower.find("gray") != std::string::npos || lower.find("grey") != std::string::npos)
             : (lower.find("color") != std::string::npos || lower.find("colour") != std::string::npos))
      return mode;
  }
  return grey ? SANE_VALUE_SCAN_MODE_GRAY : SANE_VALUE_SCAN_MODE_COLOR;
}

std::string ErrorCode(SANE_Status status) { return "Error code " + std::to_string(static_cast<int>(status)); }

}  // namespace

std::shared_ptr<TScannerDevice> TScannerDevice::Create(const TClientScanJobParser& parameters,
                                                       TScannersWatcher& watcher, IGuiBridge& gui,
                                                       TScanJobSeams seams) {
  std::shared_ptr<TScannerDevice> job(new TScannerDevice(parameters, watcher, gui, std::move(seams)));
  watcher.Invoke([&job](TSaneLibrary& library) { job->Open(library); }, kErrTwainNotInstalled);
  return job;
}

TScannerDevice::TScannerDevice(const TClientScanJobParser& parameters, TScannersWatcher& watcher, IGuiBridge& gui,
                               TScanJobSeams seams)
    : parameters_(parameters),
      options_(parameters.ConversionOptions()),
      watcher_(watcher),
      gui_(gui),
      seams_(std::move(seams)) {
  seams_.conversions = WithDefaultConversions(std::move(seams_.conversions));
}

TScannerDevice::~TScannerDevice() {
  ReleaseOnGui(&gui_, std::move(progress_));
  // Only a job that never started gets here with its device open (a started chain closes it, and it
  // holds the job until then); the device is closed on the thread that owns the library.
  if (!device_ || watcher_.OnWatcherThread()) return;
  std::shared_ptr<TSaneDevice> device(std::move(device_));
  watcher_.Post([device](TSaneLibrary&) mutable { device.reset(); });
}

void TScannerDevice::Open(TSaneLibrary& library) {
  library_ = &library;
  bool listed = false;
  for (const auto& device : library.Devices()) listed = listed || device.name == parameters_.ScannerName;
  if (!listed) throw Exception(fmt::sprintf(kErrInvalidScanner, parameters_.ScannerName));
  try {
    device_ = std::make_unique<TSaneDevice>(library, parameters_.ScannerName);
  } catch (const ESaneStatus& error) {
    // Another scan holds it (or is still letting it go): the page hears which device is taken.
    if (error.Status() == SANE_STATUS_DEVICE_BUSY) throw Exception(fmt::sprintf(kErrScannerBusy, parameters_.ScannerName));
    throw Exception(std::string(kErrSourcePrefix) + error.what());
  }
  TSaneDevice& device = *device_;
  // Black and white is scanned in colour and reduced by the conversion afterwards. A device that
  // refuses a setting keeps its own value.
  const bool grey = parameters_.PixelColorMode == TPixelMode::pmGrayscale;
  device.SetString(SANE_NAME_SCAN_MODE, ModeChoice(device.StringChoices(SANE_NAME_SCAN_MODE), grey));
  device.SetNumber(SANE_NAME_SCAN_RESOLUTION, parameters_.Resolution);
  device.SetNumber(SANE_NAME_SCAN_X_RESOLUTION, parameters_.Resolution);
  device.SetNumber(SANE_NAME_SCAN_Y_RESOLUTION, parameters_.Resolution);

  const auto sources = device.StringChoices(SANE_NAME_SCAN_SOURCE);
  TScanSource source = TScanSource::Flatbed;
  if (parameters_.EnableDuplex) {
    const std::string duplex = DuplexSource(sources);
    if (duplex.empty())
      device.SetBool("duplex", true);
    else if (device.SetString(SANE_NAME_SCAN_SOURCE, duplex))
      source = TScanSource::Duplex;
  }
  // The feeder is used whenever the device offers one and the page asks for it.
  const std::string feeder = FeederSource(sources);
  if (parameters_.EnableFeeder && source == TScanSource::Flatbed && !feeder.empty() &&
      device.SetString(SANE_NAME_SCAN_SOURCE, feeder))
    source = TScanSource::Feeder;
  // A device keeps the source an earlier job chose; a job without the feeder takes the flatbed.
  if (source == TScanSource::Flatbed)
    for (const auto& choice : sources)
      if (choice != feeder && choice != DuplexSource(sources)) {
        device.SetString(SANE_NAME_SCAN_SOURCE, choice);
        break;
      }
  pageLimit_ = ScanPictureLimit(source, parameters_.EnableFeeder, parameters_.FeederCount);
  if (seams_.configureDevice) seams_.configureDevice(device);
  buffer_.resize(kScanChunkBytes);
}

void TScannerDevice::SetEvents(TScanDoneEvent onDone, TScanErrorEvent onError) {
  onDone_ = std::move(onDone);
  onError_ = std::move(onError);
}

void TScannerDevice::Start() {
  if (!watcher_.Installed()) throw Exception(kErrTwainNotInstalledStart);
  if (parameters_.ShowProgressUI && seams_.progress)
    progress_ = seams_.progress(parameters_.ScannerName, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->UserCancel();
    });
  Next(&TScannerDevice::StartFrame);
}

void TScannerDevice::Cancel() {
  if (cancelled_.exchange(true) || !parameters_.ShowProgressUI || !seams_.progress) return;
  // The progress window goes with its handler; it lives on the GUI thread.
  gui_.RunOnGui([self = shared_from_this()] { self->progress_.reset(); });
}

void TScannerDevice::UserCancel() { userCancelled_.store(true); }

void TScannerDevice::Next(void (TScannerDevice::*step)()) {
  watcher_.Post([self = shared_from_this(), step](TSaneLibrary&) {
    try {
      if (self->cancelled_.load()) {
        // The handler is gone: nobody hears the end, the device is freed for the next job.
        self->CloseDevice();
        return;
      }
      if (self->userCancelled_.load()) return self->Fail(kErrScanCancelled);
      ((*self).*step)();
    } catch (const std::exception& error) {
      self->Fail(kErrPerformScan + std::string(error.what()));
    }
  });
}

void TScannerDevice::StartFrame() {
  SANE_Status status = device_->Start();
  if (status == SANE_STATUS_GOOD) {
    SANE_Parameters parameters{};
    status = device_->Parameters(parameters);
    if (status == SANE_STATUS_GOOD) {
      BeginFrame(parameters);
      frameBytes_ = parameters.lines > 0 ? std::int64_t{parameters.lines} * parameters.bytes_per_line : 0;
      frameRead_ = 0;
      if (!inPage_) percent_ = -2;
      inPage_ = true;
      PostProgress(frameBytes_ > 0 ? 0 : -1);
      Next(&TScannerDevice::ReadChunk);
      return;
    }
  }
  if (status == SANE_STATUS_CANCELLED) return Fail(kErrScanCancelled);
  const bool firstFrameOfPage = !inPage_;
  if (status == SANE_STATUS_NO_DOCS && firstFrameOfPage && pagesScanned_ > 0) return TransferDone();
  // The device refused to start the scan at all (an empty feeder included): the source failed.
  if (firstFrameOfPage && pagesScanned_ == 0) return Fail(kErrSourcePrefix + library_->StatusText(status));
  Fail(ErrorCode(status));
}

void TScannerDevice::BeginFrame(const SANE_Parameters& parameters) {
  // A page in one pass goes line by line into its JPEG file (which needs its height first) or into its
  // PDF picture; nothing holds the page.
  const bool onePass = !inPage_ && (parameters.format == SANE_FRAME_GRAY || parameters.format == SANE_FRAME_RGB);
  const int channels = parameters.format == SANE_FRAME_RGB ? 3 : 1;
  if (onePass && StreamsJpeg(options_) && parameters.lines > 0) {
    frames_.BeginFrame(parameters, [this](std::span<const std::uint8_t> row) { jpeg_->Row(row); });
    jpeg_ = std::make_unique<TJpegWriter>(parameters.pixels_per_line, parameters.lines, channels,
                                          parameters_.JpgCompressionQuality, parameters_.Resolution);
    return;
  }
  if (onePass && StreamsPdf(options_)) {
    frames_.BeginFrame(parameters, [this](std::span<const std::uint8_t> row) { flate_->Row(row); });
    flate_ = std::make_unique<TFlateWriter>(parameters.pixels_per_line, channels, std::max(0, parameters.lines));
    return;
  }
  frames_.BeginFrame(parameters);
}

void TScannerDevice::ReadChunk() {
  SANE_Int length = 0;
  const SANE_Status status = device_->Read(buffer_.data(), static_cast<SANE_Int>(buffer_.size()), length);
  if (status == SANE_STATUS_GOOD) {
    frames_.Append(std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(length)));
    frameRead_ += length;
    if (frameBytes_ > 0) PostProgress(static_cast<int>(std::min<std::int64_t>(100, frameRead_ * 100 / frameBytes_)));
    return Next(&TScannerDevice::ReadChunk);
  }
  if (status == SANE_STATUS_EOF) {
    if (frames_.EndFrame()) return PageDone();
    return Next(&TScannerDevice::StartFrame);  // the next colour of a three-pass page
  }
  if (status == SANE_STATUS_CANCELLED) return Fail(kErrScanCancelled);
  Fail(ErrorCode(status));
}

void TScannerDevice::PageDone() {
  inPage_ = false;
  TRawPicture picture = ToRawPicture(frames_.TakePicture());
  const std::unique_ptr<TJpegWriter> jpeg = std::move(jpeg_);
  const std::unique_ptr<TFlateWriter> flate = std::move(flate_);
  ++pagesScanned_;
  if (parameters_.ImageFormat == ifPDF) {
    // Lossless in the document: the page's rows deflated, never encoded on the way.
    pdfPages_.push_back(flate ? flate->Finish() : PdfPicture(picture, options_.RotAngle));
  } else {
    TImageBytes bytes;
    if (jpeg)
      bytes = jpeg->Finish();
    else if (parameters_.ImageFormat == ifTIFF)
      bytes = PackPage(picture);
    else
      bytes = seams_.conversions.convertPage(picture, options_);
    if (bytes.empty()) return Fail(std::string(kErrPerformScan) + kErrConversionFailed);
    if (parameters_.ImageFormat == ifTIFF)
      packed_.push_back(std::move(bytes));
    else
      PostDone(std::move(bytes), false);
  }
  if (pageLimit_ != 0 && pagesScanned_ >= pageLimit_) return TransferDone();
  Next(&TScannerDevice::StartFrame);
}

void TScannerDevice::TransferDone() {
  CloseDevice();
  if (!::kestrane::CollectsPages(parameters_.ImageFormat)) return PostDone({}, true);
  TImageBytes bytes;
  if (parameters_.ImageFormat == ifPDF) {
    std::vector<TFlatePicture> pages = std::move(pdfPages_);
    pdfPages_.clear();
    bytes = seams_.conversions.convertPdfPages(std::move(pages), options_);
  } else {
    std::vector<TRawPicture> pages;
    for (TImageBytes& packed : packed_) {
      pages.push_back(UnpackPage(packed));
      packed = {};
    }
    packed_.clear();
    bytes = seams_.conversions.convertPages(std::move(pages), options_);
  }
  if (bytes.empty()) return PostError(std::string(kErrPerformScan) + kErrConversionFailed);
  PostDone(std::move(bytes), true);
}

void TScannerDevice::Fail(const std::string& text) {
  CloseDevice();
  packed_.clear();
  pdfPages_.clear();
  flate_.reset();
  jpeg_.reset();
  PostError(text);
}

void TScannerDevice::CloseDevice() {
  if (!device_) return;
  device_->Cancel();  // ends the scan in the device; required before the handle is reused or closed
  device_.reset();
}

void TScannerDevice::PostProgress(int percent) {
  // Watcher thread; a window is told only what changed.
  if (!parameters_.ShowProgressUI || !seams_.progress || percent == percent_) return;
  percent_ = percent;
  gui_.Post([self = shared_from_this(), page = pagesScanned_ + 1, percent] {
    if (!self->ended_ && self->progress_) self->progress_->Progress(page, percent);
  });
}

void TScannerDevice::PostDone(TImageBytes bytes, bool last) {
  gui_.Post([self = shared_from_this(), bytes = std::move(bytes), last]() mutable {
    if (self->ended_) return;
    self->ended_ = last;
    if (last) self->progress_.reset();
    if (self->onDone_) self->onDone_(std::move(bytes), last);
  });
}

void TScannerDevice::PostError(std::string text) {
  gui_.Post([self = shared_from_this(), text = std::move(text)] {
    if (self->ended_) return;
    self->ended_ = true;
    self->progress_.reset();
    if (self->onError_) self->onError_(text);
  });
}

}  // namespace kestrane
