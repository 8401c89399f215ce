#pragma once
// The "scan_job" request: reads and checks the scan parameters, makes the scanner job or the camera job
// (a camera only when the allow list holds its name), tells the page that scanning starts, and then
// sends every result as a binary reply and the first failure as the last, error reply. There are no
// follow-ups.

#include <memory>
#include <string>

#include "core/GuiBridge.h"
#include "server/dispatcher/Subscriber.h"
#include "server/scanning/CameraDevice.h"
#include "server/scanning/ScanJobSeams.h"
#include "server/scanning/ScannerDevice.h"
#include "server/sessions/DeviceSession.h"

namespace kestrane {

inline constexpr const char* kScanStarting = "Parsing OK. Starting scanning";
inline constexpr const char* kErrNoScanner = "Could not establish a connection with scanner. Check if TWAIN is installed";
inline constexpr const char* kErrVideoNotAllowed =
    "Cannot perform video scan job because the device name `%s` is not in the allow list.";
inline constexpr const char* kErrRetrieveScan = "Could not retreive the scanned image: ";

struct TScanJobOptions {
  // Where results are delivered and windows shown; the application's GUI thread, which must outlive
  // every connection.
  IGuiBridge* gui = nullptr;
  TScanJobSeams seams;
};

class TScanJobHandler : public TSubscriber {
 public:
  TScanJobHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data,
                  TScanJobOptions options);
  // No event reaches the handler afterwards; a running scan is cancelled and ends on its own thread, a
  // camera window closes.
  ~TScanJobHandler() override;

  // Failures of the parameters, the allow list and the device's opening end the request with an
  // error reply; the connection stays.
  void Run() override;

 private:
  void Begin();
  void PrepareScanJob(const TClientScanJobParser& parameters);
  void OnScanDone(TImageBytes bytes, bool last);
  void OnScanError(const std::string& text);

  TScanJobOptions options_;
  TSessionGuard guard_;
  std::shared_ptr<TScannerDevice> ScannerDevice;
  std::shared_ptr<TVideoScannerDevice> VideoDevice;
};

}  // namespace kestrane
