/*
 * Answers the one-shot requests that need no open session, such as version, fonts, ports,
 * scanners, paper and tray queries, site management and IPP messages. Run picks the path: an IPP
 * message is read on the calling thread and posted on another, and every other type is answered at
 * once by Reply. Each reply wraps its value under "result", except ping and printer_delete_jobs.
 * Any exception becomes a Query error sent back in place of a reply. The shared TMiscSources
 * supply the system lists and settings the replies read.
 */
#include "server/oneshot/MiscHandler.h"

#include <exception>

#include "core/DataFolders.h"
#include "core/HostInfo.h"
#include "core/MachineIdentity.h"
#include "core/ProgramInfo.h"
#include "devices/BluetoothDevices.h"
#include "platform/system/FontFamilies.h"
#include "printing/queries/PrinterQueries.h"
#include "server/dispatcher/SubscriberManager.h"
#include "server/oneshot/IppExchange.h"
#include "server/oneshot/SessionCertificate.h"
#include "server/sites/SiteManagement.h"

namespace kestrane {

namespace {

// An empty name list still gives an empty JSON array, never null.
Json NameArray(const std::vector<std::string>& names) {
  Json array = Json::array();
  for (const auto& name : names) array.push_back(name);
  return array;
}

Json Result(Json value) { return Json{{"result", std::move(value)}}; }

}  // namespace

TMiscHandler::TMiscHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data,
                           std::shared_ptr<const TMiscSources> sources)
    : TSubscriber(manager, type, id, std::move(data)), sources_(std::move(sources)) {}

// The list is built once, on first use, and names every type this handler can take.
const std::vector<TMessageType>& TMiscHandler::Types() {
  using T = TMessageType;
  static const std::vector<TMessageType> types = {
      T::about,          T::update,           T::ping,          T::fonts_list,          T::serial_ports_list,
      T::scanner_list,   T::session_certificate, T::mac_address, T::get_user,           T::get_default_paper_name,
      T::get_default_tray_name, T::get_paper_info, T::get_papers, T::get_trays,          T::bt_devices_list,
      T::get_media_types, T::get_device_id,   T::printer_delete_jobs, T::ipp_message,    T::sites_manager,
      T::video_input_list, T::scanners_complete_list};
  return types;
}

void TMiscHandler::Run() {
  // An IPP exchange can wait on printer time-outs, so it leaves this path and replies later from
  // RunIppMessage.
  if (MessageType() == TMessageType::ipp_message) return RunIppMessage();
  Json reply;
  // A failure while building the reply and one while sending it are caught apart, so a reply that
  // failed is never sent.
  try {
    reply = Reply();
  } catch (const std::exception& error) {
    SendError(error.what(), TErrorKind::Query, true);
    return;
  }
  try {
    SendMessage(reply, true);
  } catch (const std::exception& error) {
    SendError(error.what(), TErrorKind::Query, true);
  }
}

Json TMiscHandler::Reply() {
  switch (MessageType()) {
    case TMessageType::about:
      return Result(GetFileVersion());
    case TMessageType::update:
      return Result(kUpdateNotImplemented);
    case TMessageType::ping:
      // Ping answers with "pong" rather than a "result" field.
      return Json{{"pong", nullptr}};
    case TMessageType::fonts_list:
      return Result(NameArray(ListFontFamilies()));
    case TMessageType::serial_ports_list:
      return Result(NameArray(sources_->serialPorts.List()));
    case TMessageType::scanner_list:
      return Result(ScannerList());
    case TMessageType::session_certificate: {
      // Manager is held weakly; once it is gone, no certificate can be issued, and the failure
      // reaches Run's catch.
      auto manager = Manager.lock();
      if (!manager) throw Exception(kErrNoCertificateAuthority);
      return Result(GetSessionCertificate(*manager));
    }
    case TMessageType::mac_address:
      return Result(TNetUtils::GetMacAddress(sources_->sysfsRoot));
    case TMessageType::get_user:
      return Result(GetEnvUserName());
    case TMessageType::get_default_paper_name:
      return Result(QueryDefaultPaperName(Data));
    case TMessageType::get_default_tray_name:
      return Result(QueryDefaultTrayName(Data));
    case TMessageType::get_paper_info:
      return Result(QueryPaperInfo(Data));
    case TMessageType::get_papers:
      return Result(QueryPapers(Data));
    case TMessageType::get_trays:
      return Result(QueryTrays(Data));
    case TMessageType::bt_devices_list:
      return Result(TBTDeviceManager().GetDevices());
    case TMessageType::get_media_types:
      return Result(QueryMediaTypes(Data));
    case TMessageType::get_device_id:
      return Result(GetDeviceId(sources_->machineIdFiles));
    case TMessageType::printer_delete_jobs:
      PurgePrintJobs(Data);
      // Deleting jobs answers with an empty object, not a "result".
      return Json::object();
    case TMessageType::sites_manager: {
      auto manager = Manager.lock();
      // With the manager gone, the site change gets an empty origin and is still applied.
      ManageSite(Data, manager ? manager->Origin() : std::string(), GetUserDataFolder());
      return Result(true);
    }
    case TMessageType::video_input_list:
      // A missing video source answers an empty list rather than failing.
      return Result(NameArray(sources_->videoInputNames ? sources_->videoInputNames() : std::vector<std::string>{}));
    case TMessageType::scanners_complete_list:
      return Result(ScannersCompleteList());
    default:
      // A type listed in Types but not handled here answers with this error.
      throw Exception(kErrNotSupported);
  }
}

// The allow list is read here, the exchange with the printer (which may take its time-outs) beside the
// GUI thread; the reply comes back to it.
void TMiscHandler::RunIppMessage() {
  std::shared_ptr<const TIppRequest> request;
  try {
    // The request is read and checked against the allow list before anything reaches the network,
    // so a refused URI fails here at once.
    request = std::make_shared<const TIppRequest>(ReadIppRequest(Data, GetUserDataFolder()));
  } catch (const std::exception& error) {
    SendError(error.what(), TErrorKind::Query, true);
    return;
  }
  // The result is shared between the two lambdas: the exchange writes it and the completion reads
  // it.
  auto reply = std::make_shared<Json>();
  // The page leaving stops the exchange; its outcome is then dropped.
  RunBeside([request, reply, timeoutMs = sources_->ippTimeoutMs](std::stop_token stop) {
    *reply = Result(PostIppRequest(*request, timeoutMs, std::move(stop)));
  },
            [this, reply](std::exception_ptr failure) {
              // Without a failure, the completion sends the result the exchange stored.
              if (!failure) return SendMessage(*reply, true);
              try {
                // The failure is rethrown only so its text can be read for the error reply.
                std::rethrow_exception(failure);
              } catch (const std::exception& error) {
                SendError(error.what(), TErrorKind::Query, true);
              }
            });
}

Json TMiscHandler::ScannerList() {
  // Without a watcher or a name source, the scanner list answers an empty array.
  if (!ScannersWatcher || !sources_->scannerNames) return Json::array();
  return NameArray(sources_->scannerNames(*ScannersWatcher));
}

// Without a watcher there is nothing to ask, the same as for the names.
Json TMiscHandler::ScannersCompleteList() {
  if (!ScannersWatcher || !sources_->scannersInfo) return Json::array();
  return sources_->scannersInfo(*ScannersWatcher, JsonString(Data, "scanner_name"));
}

}  // namespace kestrane
