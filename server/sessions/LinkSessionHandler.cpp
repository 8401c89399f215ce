#include "server/sessions/LinkSessionHandler.h"

#include <exception>

#include <fmt/printf.h>

#include "core/DataFolders.h"
#include "server/sites/SiteLists.h"

namespace kestrane {

TLinkSessionHandler::TLinkSessionHandler(TSubscriberManager& manager, TMessageType type, const std::string& id,
                                         Json data, TDeviceSessionOptions options)
    : TSubscriber(manager, type, id, std::move(data)), options_(std::move(options)), page_(&manager) {}

TLinkSessionHandler::~TLinkSessionHandler() {
  guard_.End();
  ReleaseOnGui(options_.gui, std::move(link_));
}

bool TLinkSessionHandler::IsAllowed(std::string_view site) {
  try {
    return GetSiteStatus(GetUserDataFolder(), site) == siteAllowed;
  } catch (const std::exception&) {
    return false;
  }
}

bool TLinkSessionHandler::TakeSessionSlot() {
  if (!options_.sessionSlots) return true;
  slot_ = options_.sessionSlots->Take(page_);
  if (slot_) return true;
  SendError(fmt::sprintf(kErrTooManySessions, options_.sessionSlots->PerPage(), options_.sessionSlots->Total()), TErrorKind::Request, true);
  return false;
}

void TLinkSessionHandler::Relay(std::unique_ptr<TDeviceLink> link) {
  link_ = std::move(link);
  link_->SetOnReadData(guard_.Wrap([this] { OnLinkData(); }));
  link_->SetOnClosed(guard_.Wrap([this] { OnLinkClosed(); }));
  OnMessage = [this](TFollowUp& data, bool isJson) { OnLinkMessage(data, isJson); };
  SendMessage(Json{{"result", "Connected"}}, false);
}

void TLinkSessionHandler::OnLinkMessage(TFollowUp& data, bool isJson) {
  if (!isJson) return;
  Json& message = std::get<Json>(data);
  if (JsonBool(message, "close", false)) {
    Finish();
    return;
  }
  const auto member = message.is_object() ? message.find("data") : message.end();
  if (member == message.end() || !member->is_string() || member->get_ref<const std::string&>().empty() || !link_)
    return;
  // The text is taken out of the follow-up, never copied: it may be as large as a message, and this is
  // the GUI thread.
  auto text = std::make_shared<const std::string>(std::move(member->get_ref<std::string&>()));
  // A device that does not read would hold the GUI thread for as long as a write may stall. The link
  // lives while the write runs (the handler is kept alive, and the link goes only with it); the writes
  // of one page go out in the order they came.
  auto result = std::make_shared<int>(0);
  RunBeside([this, link = link_.get(), text = std::move(text), result](std::stop_token stop) {
    *result = SendToDevice(*link, *text, stop);
  },
            [this, result](std::exception_ptr failure) {
              if (failure) std::rethrow_exception(failure);  // the link's own failure ends the connection
              if (*result != 0)
                SendError("Could not send data. Error code: " + std::to_string(*result), TErrorKind::Request, true);
            });
}

void TLinkSessionHandler::OnLinkData() {
  const std::string text = link_->ReadData();
  if (!text.empty()) SendMessage(Json{{"data", text}}, false);
}

void TLinkSessionHandler::OnLinkClosed() {
  // What the device sent before it left has been delivered already; ending the request closes the link.
  SendError(kErrDeviceClosed, TErrorKind::Request, true);
}

}  // namespace kestrane
