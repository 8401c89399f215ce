/*
 * Open runs both halves on the calling thread: Close releases any earlier socket before Connect,
 * and Adopt hands the new socket to the base link. Connect turns a nonzero errno from ConnectTcp
 * into EDeviceLink.
 */
#include "devices/TcpClient.h"

#include <fmt/format.h>

#include "devices/SocketIo.h"

namespace kestrane {

void TTcpClient::Open() {
  Close();
  Adopt(Connect(address_, port_, timeout_));
}

TUniqueFd TTcpClient::Connect(const std::string& address, int port, int timeout, const std::stop_token& stop) {
  TUniqueFd socket;
  if (const int error = ConnectTcp(address, port, ConnectLimit(timeout), socket, stop)) {
    throw EDeviceLink(fmt::format("Could not connect to `{}:{}` - Error: {}", address, port, error));
  }
  return socket;
}

void TTcpClient::Adopt(TUniqueFd socket) {
  // An unset receive size of 0 becomes 8192 here.
  Attach(std::move(socket), ClampReceiveBufferSize(receiveBufferSize_, kTcpReceiveBufferSize));
}

}  // namespace kestrane
