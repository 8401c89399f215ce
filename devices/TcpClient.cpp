#include "devices/TcpClient.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "devices/SocketIo.h"

namespace kestrane {

namespace {

struct TAddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

void TTcpClient::Open() {
  Close();
  const auto fail = [this](int code) {
    return EDeviceLink(fmt::format("Could not connect to `{}:{}` - Error: {}", address_, port_, code));
  };
  if (port_ < 1 || port_ > 65535 || address_.empty()) throw fail(EINVAL);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;  // no AI_ADDRCONFIG: it hides 127.0.0.1 on a machine with loopback only
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port_);
  if (const int status = ::getaddrinfo(address_.c_str(), service.c_str(), &hints, &found)) {
    throw fail(status == EAI_SYSTEM ? errno : status);
  }
  const std::unique_ptr<addrinfo, TAddrInfoFree> list(found);

  // Every address of the name is tried in turn, all within the one time-out.
  const auto deadline = std::chrono::steady_clock::now() + ConnectLimit(timeout_);
  int error = ETIMEDOUT;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error = ETIMEDOUT;
      break;
    }
    TUniqueFd socket(::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    if (!socket) {
      error = errno;
      continue;
    }
    error = ConnectWithin(socket.get(), entry->ai_addr, entry->ai_addrlen, left);
    if (error == 0) {
      Attach(std::move(socket), ClampReceiveBufferSize(receiveBufferSize_, kTcpReceiveBufferSize));
      return;
    }
  }
  throw fail(error);
}

}  // namespace kestrane
