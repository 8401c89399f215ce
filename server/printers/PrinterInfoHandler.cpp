/*
 * Answers printer requests in two ways. A subscription registers a mask with the printers watcher,
 * replies "OK" at once, forwards each event as {"event", "update"} and ends when the page sends
 * {"close": true}. The two list requests run beside the GUI thread and the rest run in place.
 * RunQuery sends their one reply, and Answer turns any std::exception into the request's error.
 * The watcher token is the subscription's only state, and it is reset to 0 once unsubscribed.
 */
#include "server/printers/PrinterInfoHandler.h"

#include <exception>
#include <functional>
#include <stop_token>

#include "printing/watchers/PrintersWatcher.h"
#include "server/printers/PrinterListing.h"

namespace kestrane {

TInfoPrintersHandler::TInfoPrintersHandler(TSubscriberManager& manager, TMessageType type, const std::string& id,
                                           Json data)
    : TSubscriber(manager, type, id, std::move(data)) {}

TInfoPrintersHandler::~TInfoPrintersHandler() { Unsubscribe(); }

void TInfoPrintersHandler::Run() {
  // The subscription types return here without a final reply, so the request stays open for
  // events.
  switch (MessageType()) {
    case TMessageType::on_printer_creation:
      Subscribe(kPrinterCreationMask);
      return;
    case TMessageType::on_printer_modification:
      Subscribe(kPrinterModificationMask);
      return;
    case TMessageType::on_printer_deletion:
      Subscribe(kPrinterDeletionMask);
      return;
    case TMessageType::printers_list:
    case TMessageType::printers_complete_list:
      // The spooler answers these, and it may be a print server of the network that answers slowly or
      // not at all: the question is asked beside the GUI thread, so that no other page waits for it.
      RunBeside([this](std::stop_token) { Answer([this] { RunQuery(); }); },
                [this](std::exception_ptr failure) {
                  // This catches a failure of the side task itself; a failure of the query was
                  // already caught by Answer. The failure is rethrown inside Answer so that it
                  // also becomes the error reply.
                  if (failure) Answer([&] { std::rethrow_exception(failure); });
                });
      return;
    default:
      // refresh_printers arrives here. Any other type falls through to RunQuery's default and gets
      // no reply.
      Answer([this] { RunQuery(); });
      return;
  }
}

void TInfoPrintersHandler::Answer(const std::function<void()>& query) {
  try {
    query();
  } catch (const std::exception& e) {
    SendError(e.what(), TErrorKind::Query, true);
  }
}

void TInfoPrintersHandler::RunQuery() {
  switch (MessageType()) {
    case TMessageType::printers_list:
      SendMessage(Json{{"result", ListPrinterNames(JsonBool(Data, "locals_only", false))}}, true);
      return;
    case TMessageType::printers_complete_list: {
      const std::int64_t level = JsonInt(Data, "detail_level", 0);
      const std::string name = JsonString(Data, "printer_name");
      const auto iconSize = static_cast<int>(JsonInt(Data, "printer_icon", 0));
      Json result = level == 1 ? ListPrintersLevel1(name, iconSize, JsonString(Data, "extended_attributes"))
                               : ListPrintersLevel0(name, iconSize);
      SendMessage(Json{{"result", std::move(result)}}, true);
      return;
    }
    case TMessageType::refresh_printers:
      // Without a running watcher there is nothing to refresh, so the request ends with an error.
      if (!PrintersWatcher) {
        SendError(kErrWatcherNotRunning, TErrorKind::Query, true);
        return;
      }
      PrintersWatcher->RefreshPrinters();
      SendMessage(Json{{"result", "OK"}}, true);
      return;
    default:
      return;
  }
}

void TInfoPrintersHandler::Subscribe(std::uint32_t mask) {
  if (!PrintersWatcher) {
    SendError(kErrWatcherNotRunning, TErrorKind::Query, true);
    return;
  }
  OnMessage = [this](TFollowUp& followUp, bool isJson) {
    // Only a JSON follow-up carrying "close": true ends the subscription. Anything else is ignored
    // and the events keep coming.
    if (!isJson) return;
    const Json* data = std::get_if<Json>(&followUp);
    if (data == nullptr || !JsonBool(*data, "close", false)) return;
    Unsubscribe();
    Finish();
  };
  // The page hears "OK" before any event: an event found before it subscribed is none of its business.
  SendMessage(Json{{"result", "OK"}}, false);
  token_ = PrintersWatcher->Subscribe(
      mask, [this](std::uint32_t evtType, const TExtendedInfoPrinter& update, bool) { OnPrinterEvent(evtType, update); });
  // A zero token means the watcher refused the subscription, after the page has already heard
  // "OK".
  if (token_ == 0) SendError(kErrWatcherNotRunning, TErrorKind::Query, true);
}

void TInfoPrintersHandler::OnPrinterEvent(std::uint32_t evtType, const TExtendedInfoPrinter& update) {
  SendMessage(Json{{"event", static_cast<std::int32_t>(evtType)}, {"update", update.ToJSON()}}, false);
}

void TInfoPrintersHandler::Unsubscribe() {
  // Safe to call twice: the token is cleared, so the destructor's call after a close does nothing.
  if (token_ == 0 || !PrintersWatcher) return;
  PrintersWatcher->Unsubscribe(token_);
  token_ = 0;
}

}  // namespace kestrane
