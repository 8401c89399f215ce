#include "server/scanning/ScanJobHandler.h"

#include <fmt/printf.h>

#include "core/DataFolders.h"
#include "core/ProgramInfo.h"
#include "server/scanning/ScannersWatcher.h"
#include "server/sites/SiteLists.h"

namespace kestrane {

TScanJobHandler::TScanJobHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data,
                                 TScanJobOptions options)
    : TSubscriber(manager, type, id, std::move(data)), options_(std::move(options)) {
}

TScanJobHandler::~TScanJobHandler() {
  guard_.End();
  if (ScannerDevice) ScannerDevice->Cancel();
  if (VideoDevice) VideoDevice->Cancel();
}

void TScanJobHandler::Run() {
  if (IsQuorvaneProduct()) {
    SendError(kErrQuorvane, TErrorKind::Request, true);
    return;
  }
  // A refused scan (a parameter, the allow list, a busy or missing device) is this request's end, not
  // the connection's: the page's other requests and sessions go on.
  try {
    Begin();
  } catch (const std::exception& error) {
    SendError(error.what(), TErrorKind::Request, true);
  }
}

void TScanJobHandler::Begin() {
  const TClientScanJobParser parameters(Data);
  if (parameters.UseVideoDevice) {
    // Cameras are never asked about: the user puts their names on the allow list.
    bool allowed = false;
    try {
      allowed = GetSiteStatus(GetUserDataFolder(), parameters.VideoDeviceName) == siteAllowed;
    } catch (const std::exception&) {
      allowed = false;
    }
    if (!allowed) throw Exception(fmt::sprintf(kErrVideoNotAllowed, parameters.VideoDeviceName));
  }
  PrepareScanJob(parameters);
  SendMessage(Json{{"result", kScanStarting}}, false);
  // Both only start the job: its results and failures come later, through the events.
  if (VideoDevice)
    VideoDevice->Start();
  else
    ScannerDevice->Start();
}

void TScanJobHandler::PrepareScanJob(const TClientScanJobParser& parameters) {
  TScanDoneEvent onDone = [guard = guard_, this](TImageBytes bytes, bool last) {
    guard.Wrap([&] { OnScanDone(std::move(bytes), last); })();
  };
  TScanErrorEvent onError = [guard = guard_, this](const std::string& text) {
    guard.Wrap([&] { OnScanError(text); })();
  };
  if (parameters.UseVideoDevice) {
    if (options_.gui == nullptr) throw Exception(kErrVideoScan + std::string(kErrNoCameraWindow));
    VideoDevice = TVideoScannerDevice::Create(parameters, *options_.gui, options_.seams);
    VideoDevice->SetEvents(std::move(onDone), std::move(onError));
    return;
  }
  if (!ScannersWatcher || options_.gui == nullptr) throw Exception(kErrNoScanner);
  ScannerDevice = TScannerDevice::Create(parameters, *ScannersWatcher, *options_.gui, options_.seams);
  ScannerDevice->SetEvents(std::move(onDone), std::move(onError));
}

void TScanJobHandler::OnScanDone(TImageBytes bytes, bool last) {
  // A last reply destroys this handler inside the call: nothing of it is touched afterwards.
  try {
    if (!bytes.empty())
      SendOwnedBinary(std::move(bytes), last);
    else if (last)
      Finish();
  } catch (const std::exception& error) {
    SendError(kErrRetrieveScan + std::string(error.what()), TErrorKind::Request, true);
  }
}

void TScanJobHandler::OnScanError(const std::string& text) {
  // The page hears of a cancel as of any other end without pictures; the store keeps it as what it is.
  const bool cancelled = text == kErrScanCancelled;
  SendError(text, TErrorKind::Request, true, cancelled ? TEventType::Information : TEventType::Error);
}

}  // namespace kestrane
