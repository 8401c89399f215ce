#include "devices/SocketIo.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kestrane {

namespace {

using TClock = std::chrono::steady_clock;

// 0 when fd became ready for writing before the deadline, else the errno (ETIMEDOUT when it passed).
int WaitWritable(int fd, TClock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return 0;
    if (ready < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

std::chrono::milliseconds ConnectLimit(int timeout) {
  const std::chrono::milliseconds asked{timeout};
  return timeout <= 0 || asked > kConnectLimit ? kConnectLimit : asked;
}

int ConnectWithin(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  const auto deadline = TClock::now() + limit;
  if (::connect(fd, address, length) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  if (const int waited = WaitWritable(fd, deadline)) return waited;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
  return error;
}

int WriteAll(int fd, std::string_view bytes, TWriteKind kind, std::chrono::milliseconds stallLimit) {
  while (!bytes.empty()) {
    const auto written = kind == TWriteKind::Socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                                    : ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const int waited = WaitWritable(fd, TClock::now() + stallLimit)) return waited;
    } else {
      // A write of nothing would repeat for ever; say that the device took no more.
      return written < 0 ? errno : EIO;
    }
  }
  return 0;
}

}  // namespace kestrane
