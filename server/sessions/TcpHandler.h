#pragma once
// The "tcp" session: a raw TCP connection from a page to an address and port that the allow list
// holds, relayed until the page closes it.

#include <string>

#include "server/sessions/LinkSessionHandler.h"

namespace kestrane {

inline constexpr const char* kErrTcpParameters = "TCP Comm required parameters were not specified or are invalid";

class TTcpHandler : public TLinkSessionHandler {
 public:
  TTcpHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data,
              TDeviceSessionOptions options);

  // A connect failure escapes with the link's text and ends the connection; the connect itself runs
  // beside the GUI thread.
  void Run() override;

 private:
  int SendToDevice(TDeviceLink& link, std::string_view text, const std::stop_token& stop) override;
};

}  // namespace kestrane
