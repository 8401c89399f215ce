#include "printing/targets/NetworkPrinter.h"

#include <sys/socket.h>

#include <cstring>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "core/UniqueFd.h"
#include "devices/SocketIo.h"
#include "printing/documents/JobFileInfo.h"
#include "printing/targets/PrinterTargetSteps.h"

namespace kestrane {
namespace {

// What the printer may have said is read and dropped before closing: closing a socket with unread
// input resets the connection, and a reset can discard the end of the job before the printer has it.
void Finish(TUniqueFd& socket) {
  ::shutdown(socket.get(), SHUT_WR);
  char unread[4096];
  while (::recv(socket.get(), unread, sizeof unread, MSG_DONTWAIT) > 0) {
  }
  socket.Reset();
}

}  // namespace

TNetworkPrinter::TNetworkPrinter(const Json& printer)
    : dnsName_(JsonString(printer, "dns")), ipAddr_(JsonString(printer, "ip")) {
  const std::int64_t port = JsonInt(printer, "port");
  if ((ipAddr_.empty() && dnsName_.empty()) || port < 1 || port > 65535)
    throw Exception("NetworkPrinter required parameters were not specified.");
  port_ = static_cast<std::int32_t>(port);
}

void TNetworkPrinter::Print(TJobFileInfo& description, TPrinter&) {
  TTargetFile file(description, kNetworkChunkSize);
  const std::string& address = ipAddr_.empty() ? dnsName_ : ipAddr_;
  name_ = fmt::sprintf("%s:%d", address, port_);

  TUniqueFd socket;
  if (const int error = ConnectTcp(address, port_, kNetworkConnectLimit, socket, description.stop))
    throw Exception(fmt::format("Could not connect to the network printer. Connection Error: {}", error));

  file.SendCopies(copies_, [&](std::string_view chunk) {
    if (const int error = WriteAll(socket.get(), chunk, TWriteKind::Socket, kWriteStallLimit, description.stop)) {
      throw Exception(
          fmt::format("Could not send to the network printer. Socket Error: {} - {}", error, std::strerror(error)));
    }
  });
  Finish(socket);
}

}  // namespace kestrane
