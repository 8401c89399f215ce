#include "server/sessions/TcpHandler.h"

#include <fmt/printf.h>

#include "core/ProgramInfo.h"
#include "devices/TcpClient.h"
#include "server/sites/SiteAddress.h"

namespace kestrane {

TTcpHandler::TTcpHandler(TSubscriberManager& manager, TMessageType type, const std::string& id, Json data,
                         TDeviceSessionOptions options)
    : TLinkSessionHandler(manager, type, id, std::move(data), std::move(options)) {}

void TTcpHandler::Run() {
  if (IsQuorvaneProduct()) {
    SendError(kErrQuorvane, TErrorKind::Request, true);
    return;
  }
  const std::int64_t port = JsonInt(Data, "port", 0);
  const std::string address = JsonString(Data, "address");
  const std::int64_t timeout = JsonInt(Data, "timeout", 1000);
  const std::int64_t receiveBufferSize = JsonInt(Data, "receive_buffer_size", kTcpReceiveBufferSize);
  if (port < 1 || address.empty()) {
    SendError(kErrTcpParameters, TErrorKind::Request, true);
    return;
  }
  // The allow list decides "address:port" as a URL; an address that such a URL would read differently
  // (a user part, a scheme, a path, a second port) would be checked as one endpoint and connected to
  // as another, so it is refused.
  const std::string site = fmt::sprintf("%s:%d", address, port);
  const auto endpoint = SplitSiteUrl(site);
  if (!endpoint || endpoint->host != address || endpoint->port != port) {
    SendError(kErrTcpParameters, TErrorKind::Request, true);
    return;
  }
  if (!IsAllowed(site)) {
    SendError(fmt::sprintf("Cannot connect to `%s:%d` because it's not in the allow list.", address, port),
              TErrorKind::Request, true);
    return;
  }
  std::string host = endpoint->host;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  if (!TakeSessionSlot()) return;
  // The connect runs beside the GUI thread; the link is made and relayed on it once connected, so no
  // device input can come before "Connected". A failed connect ends the page's connection.
  auto connected = std::make_shared<TUniqueFd>();
  RunBeside([connected, host, port = endpoint->port, limit = SessionConnectTimeout(timeout)](std::stop_token stop) {
    *connected = TTcpClient::Connect(host, port, limit, stop);  // the page leaving stops it
  },
            [this, connected, host, port = endpoint->port, receiveBufferSize](std::exception_ptr failure) {
              if (failure) std::rethrow_exception(failure);
              auto client = std::make_unique<TTcpClient>(*options_.gui);
              client->SetReceiveBufferSize(ClampReceiveBufferSize(receiveBufferSize, kTcpReceiveBufferSize));
              client->SetAddress(host);
              client->SetPort(port);
              client->Adopt(std::move(*connected));
              Relay(std::move(client));
            });
}

int TTcpHandler::SendToDevice(TDeviceLink& link, std::string_view text, const std::stop_token& stop) {
  return static_cast<TTcpClient&>(link).Send(text, stop);
}

}  // namespace kestrane
