#include "devices/TcpClient.h"

#include <fmt/format.h>

#include "devices/SocketIo.h"

namespace kestrane {

void TTcpClient::Open() {
  Close();
  TUniqueFd socket;
  if (const int error = ConnectTcp(address_, port_, ConnectLimit(timeout_), socket)) {
    throw EDeviceLink(fmt::format("Could not connect to `{}:{}` - Error: {}", address_, port_, error));
  }
  Attach(std::move(socket), ClampReceiveBufferSize(receiveBufferSize_, kTcpReceiveBufferSize));
}

}  // namespace kestrane
