/*
 * Bounded, non-blocking connects and complete writes on descriptors, each reporting an errno
 * value. ConnectTcp resolves the host, then gives each address a fresh socket and passes it to
 * ConnectWithin with whatever is left of one shared deadline. ConnectWithin switches the socket to
 * non-blocking and, while the connect is pending, waits in WaitWritable. WriteAll repeats send or
 * write and, on EAGAIN, waits in the same helper with a new stall bound for each wait.
 * WaitWritable polls the descriptor together with the stop descriptor, so a stop request wakes it.
 */
#include "devices/SocketIo.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/StopFd.h"
#include "platform/system/AddrInfoPtr.h"

namespace kestrane {

namespace {

using TClock = std::chrono::steady_clock;

// 0 when fd became ready for writing before the deadline, else the errno (ETIMEDOUT when it passed,
// ECANCELED when the stop came first).
int WaitWritable(int fd, TClock::time_point deadline, const TStopFd& stop) {
  for (;;) {
    if (stop.Requested()) return ECANCELED;
    // Rounding up keeps a sub-millisecond remainder alive: 0.4 ms left gives a 1 ms poll rather
    // than an immediate ETIMEDOUT.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd entries[2] = {{fd, POLLOUT, 0}, {stop.Get(), POLLIN, 0}};
    const int ready = ::poll(entries, 2, static_cast<int>(left));
    // When the stop descriptor woke the poll, ready is also positive, so the stop must be checked
    // before ready to give ECANCELED rather than 0.
    if (stop.Requested()) return ECANCELED;
    if (ready > 0) return 0;
    // EINTR and a poll that timed out both loop; the next pass recomputes the time left and
    // returns ETIMEDOUT once it reaches 0.
    if (ready < 0 && errno != EINTR) return errno;
  }
}

}  // namespace

std::chrono::milliseconds ConnectLimit(int timeout) {
  const std::chrono::milliseconds asked{timeout};
  // For example, 0 or 90000 both give 60000 ms, while 5000 gives 5000 ms.
  return timeout <= 0 || asked > kConnectLimit ? kConnectLimit : asked;
}

int ConnectWithin(int fd, const sockaddr* address, socklen_t length, std::chrono::milliseconds limit,
                  const std::stop_token& stop) {
  if (stop.stop_requested()) return ECANCELED;
  const int flags = ::fcntl(fd, F_GETFL);
  // The flag is never restored, so the caller keeps a non-blocking descriptor.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
  const auto deadline = TClock::now() + limit;
  if (::connect(fd, address, length) == 0) return 0;
  // An interrupted connect carries on asynchronously, so it is waited for just like EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  if (const int waited = WaitWritable(fd, deadline, TStopFd(stop))) return waited;
  int error = 0;
  socklen_t size = sizeof error;
  // Once the socket is writable, SO_ERROR holds the connect's outcome: 0 means connected.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) return errno;
  return error;
}

int ConnectTcp(const std::string& host, int port, std::chrono::milliseconds limit, TUniqueFd& socket,
               const std::stop_token& stop) {
  if (port < 1 || port > 65535 || host.empty()) return EINVAL;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;  // no AI_ADDRCONFIG: it hides 127.0.0.1 on a machine with loopback only
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
    return status == EAI_SYSTEM ? errno : status;
  }
  const AddrInfoPtr list(found);

  const auto deadline = TClock::now() + limit;
  int error = ETIMEDOUT;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    // The truncating cast counts a remainder under 1 ms as 0, which ends the search with
    // ETIMEDOUT.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    // A candidate that fails to connect is closed when it leaves scope, so failed attempts leave
    // no descriptor open.
    TUniqueFd candidate(::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol));
    if (!candidate) {
      error = errno;
      continue;
    }
    error = ConnectWithin(candidate.get(), entry->ai_addr, entry->ai_addrlen, left, stop);
    if (error == 0) {
      socket = std::move(candidate);
      return 0;
    }
    // A stop ends the search at once; any other error moves on to the next address and, if it was
    // the last, is returned.
    if (error == ECANCELED) return error;
  }
  return error;
}

int WriteAll(int fd, std::string_view bytes, TWriteKind kind, std::chrono::milliseconds stallLimit,
             const std::stop_token& stop) {
  std::optional<TStopFd> stopFd;  // made at the first wait: a device that keeps up never needs it
  while (!bytes.empty()) {
    const auto written = kind == TWriteKind::Socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                                    : ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!stopFd) stopFd.emplace(stop);
      // Each stall gets its own deadline from now, so a slow device that keeps taking bytes is
      // never bounded in total.
      if (const int waited = WaitWritable(fd, TClock::now() + stallLimit, *stopFd)) return waited;
    } else {
      // A write of nothing would repeat for ever; say that the device took no more.
      return written < 0 ? errno : EIO;
    }
  }
  return 0;
}

}  // namespace kestrane
