#pragma once
// One scan from a scanner. Created on the GUI thread by the scan-job handler, it opens the device and
// sets its options on the scanners watcher's thread, where the whole scan then runs as a chain of tasks:
// start a frame, read a chunk, and at each page's end encode it and either send it on or collect it.
// JPEG pages are encoded and PDF pages deflated as their lines arrive, so neither is held as a picture.
// Results and failures are posted to the GUI thread; the job never waits for it.
//
// The job outlives its handler: a handler that goes away ends its guard (so no event reaches it) and
// cancels the job, whose chain then stops at its next task and closes the device there.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/GuiBridge.h"
#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneFrames.h"
#include "server/imaging/ImageFlate.h"
#include "server/imaging/ImageJpeg.h"
#include "server/imaging/ScanConversions.h"
#include "server/scanning/ClientScanJobParser.h"
#include "server/scanning/ScanJobSeams.h"
#include "server/scanning/ScannersWatcher.h"

namespace kestrane {

inline constexpr const char* kErrInvalidScanner = "The specified scanner name `%s` is not valid.";
inline constexpr const char* kErrTwainNotInstalledStart = "Twain is not installed. Could not start scan job.";
inline constexpr const char* kErrScanCancelled = "Scan job cancelled.";
inline constexpr const char* kErrPerformScan = "Could not perform scan job. ";
inline constexpr const char* kErrConversionFailed = "Image conversion failed.";
inline constexpr const char* kErrSourcePrefix = "Scanner source error: ";
inline constexpr const char* kErrScannerBusy = "Scanner source error: The scanner `%s` is busy with another scan job.";

// Bytes asked for with each read; small enough that other scanner tasks wait little between reads.
inline constexpr int kScanChunkBytes = 64 * 1024;

using TScanDoneEvent = std::function<void(TImageBytes bytes, bool last)>;
using TScanErrorEvent = std::function<void(const std::string& text)>;

class TScannerDevice : public std::enable_shared_from_this<TScannerDevice> {
 public:
  // Opens the named scanner (exact name) and sets its options; GUI thread, waits for the watcher.
  // Throws "Twain is not installed." or the invalid-name text.
  static std::shared_ptr<TScannerDevice> Create(const TClientScanJobParser& parameters, TScannersWatcher& watcher,
                                                IGuiBridge& gui, TScanJobSeams seams = {});
  ~TScannerDevice();

  // Set before Start; called on the GUI thread. Done carries a result and whether it is the last;
  // the first error, or a last result, ends the job's events.
  void SetEvents(TScanDoneEvent onDone, TScanErrorEvent onError);
  void Start();
  // Any thread: the scan stops at its next step, and no later event is delivered.
  void Cancel();
  // Any thread: the user cancelled; the scan stops at its next step and ends with "Scan job cancelled.".
  void UserCancel();

  const TClientScanJobParser& Parameters() const { return parameters_; }

 private:
  TScannerDevice(const TClientScanJobParser& parameters, TScannersWatcher& watcher, IGuiBridge& gui,
                 TScanJobSeams seams);
  void Open(TSaneLibrary& library);

  // The chain on the watcher's thread.
  void StartFrame();
  void BeginFrame(const SANE_Parameters& parameters);
  void ReadChunk();
  void PageDone();
  void TransferDone();
  void Fail(const std::string& text);
  void CloseDevice();
  void Next(void (TScannerDevice::*step)());

  // Delivery on the GUI thread.
  void PostDone(TImageBytes bytes, bool last);
  void PostError(std::string text);
  void PostProgress(int percent);

  const TClientScanJobParser parameters_;  // a copy: the request's data does not outlive Run
  const TScanOptions options_;
  TScannersWatcher& watcher_;
  IGuiBridge& gui_;
  TScanJobSeams seams_;
  TScanDoneEvent onDone_;
  TScanErrorEvent onError_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> userCancelled_{false};
  // GUI thread only (the destructor runs when nothing else holds the job).
  bool ended_ = false;  // the job's last event was delivered
  std::unique_ptr<IScanProgress> progress_;

  // Watcher thread only.
  std::unique_ptr<TSaneDevice> device_;
  TSaneFrameAssembler frames_;
  std::vector<TImageBytes> packed_;     // collected TIFF pages, lossless PNG until the file is made
  std::vector<TFlatePicture> pdfPages_;  // collected PDF pages, deflated
  std::unique_ptr<TJpegWriter> jpeg_;    // the file the current page's lines go into, when they stream
  std::unique_ptr<TFlateWriter> flate_;  // the same for a PDF page
  std::vector<std::uint8_t> buffer_;
  int pagesScanned_ = 0;
  int pageLimit_ = 1;  // 0: until the feeder is empty
  bool inPage_ = false;
  std::int64_t frameBytes_ = 0;  // what the current frame holds; 0 when the device does not tell
  std::int64_t frameRead_ = 0;
  int percent_ = -2;  // last reported
  TSaneLibrary* library_ = nullptr;
};

}  // namespace kestrane
