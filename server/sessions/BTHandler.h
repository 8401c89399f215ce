#pragma once
// The "bt" session: an RFCOMM connection from a page to a Bluetooth device that the allow list holds,
// relayed until the page closes it.

#include <string>

#include "server/sessions/LinkSessionHandler.h"

namespace kestrane {

inline constexpr const char* kErrBtParameters =
    "Bluetooth Comm required parameters were not specified or are invalid";

class TBTHandler : public TLinkSessionHandler {
 public:
  TBTHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data,
             TDeviceSessionOptions options);

  // A connect failure escapes with the link's text and ends the connection; the connect itself runs
  // beside the GUI thread.
  void Run() override;

 private:
  int SendToDevice(TDeviceLink& link, std::string_view text, const std::stop_token& stop) override;
};

}  // namespace kestrane
