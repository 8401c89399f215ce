#pragma once
// What the link tests share (with the counting GUI thread of fixtures/): a record of the
// notifications a link raised (each with the text ReadData gave), connected socket pairs, a loopback
// listener, the connects knocking at it and a refusing RFCOMM connector.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/GuiBridge.h"
#include "core/UniqueFd.h"
#include "devices/Bluetooth.h"
#include "devices/SocketIo.h"
#include "fixtures/CountingGui.h"

namespace kestrane::test {

inline constexpr std::chrono::seconds kPatience{20};

// Filled on the GUI thread by a link's events, read by the test.
class TNotifications {
 public:
  void AddData(std::string text) {
    {
      std::lock_guard guard(lock_);
      texts_.push_back(std::move(text));
    }
    changed_.notify_all();
  }
  void AddClosed() {
    {
      std::lock_guard guard(lock_);
      ++closed_;
    }
    changed_.notify_all();
  }
  // Waits until the notifications together hold `size` bytes; false when they never do.
  bool WaitForBytes(std::size_t size) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kPatience, [&] { return JoinedLocked().size() >= size; });
  }
  bool WaitForCount(std::size_t count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kPatience, [&] { return texts_.size() >= count; });
  }
  bool WaitForClosed() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kPatience, [&] { return closed_ > 0; });
  }
  std::vector<std::string> Texts() {
    std::lock_guard guard(lock_);
    return texts_;
  }
  std::string Joined() {
    std::lock_guard guard(lock_);
    return JoinedLocked();
  }
  int Closed() {
    std::lock_guard guard(lock_);
    return closed_;
  }

 private:
  std::string JoinedLocked() const {
    std::string all;
    for (const auto& text : texts_) all += text;
    return all;
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
  int closed_ = 0;
};

struct TSocketPair {
  TSocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    near = TUniqueFd(fds[0]);
    far = TUniqueFd(fds[1]);
  }
  TUniqueFd near;
  TUniqueFd far;
};

inline void WriteFully(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    done += static_cast<std::size_t>(n);
  }
}

// Reads until the peer closes.
inline std::string ReadToEnd(int fd) {
  std::string all;
  char chunk[65536];
  for (;;) {
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return all;
    all.append(chunk, static_cast<std::size_t>(n));
  }
}

inline sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listener on 127.0.0.1 that the test accepts from by hand.
class TLoopbackListener {
 public:
  explicit TLoopbackListener(int backlog = 8) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_.get(), backlog) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("listener");
    }
    port_ = ntohs(address.sin_port);
  }
  int Port() const { return port_; }
  TUniqueFd Accept() { return TUniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
  void Reset() { fd_.Reset(); }

 private:
  TUniqueFd fd_;
  int port_ = 0;
};

// Connections that fill the queue of a listener that never accepts (made with backlog 0), until the
// kernel drops further handshakes; empty when the queue never filled.
inline std::vector<TUniqueFd> FillListenQueue(const TLoopbackListener& full) {
  const sockaddr_in address = Loopback(full.Port());
  std::vector<TUniqueFd> queued;
  for (int i = 0; i < 16; ++i) {
    TUniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool dropped = ConnectWithin(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                       std::chrono::milliseconds(300)) == ETIMEDOUT;
    queued.push_back(std::move(socket));
    if (dropped) return queued;
  }
  return {};
}

// How many sockets of this machine are still knocking at 127.0.0.1:port (SYN sent, no answer yet): a
// connect that a full queue holds is one of them until it gives up.
inline std::size_t KnockingAt(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", static_cast<unsigned>(port));
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote == wanted && state == "02") ++count;
  }
  return count;
}

// A listener whose queue is full, and the connects that already knock at it: one more knocks while a
// connect to it waits, until that connect gives up.
struct TFullQueue {
  bool Filled() const { return !queued.empty(); }
  bool Knocked() const { return KnockingAt(listener.Port()) > knocking; }
  bool Quiet() const { return KnockingAt(listener.Port()) == knocking; }

  TLoopbackListener listener{0};
  std::vector<TUniqueFd> queued = FillListenQueue(listener);
  std::size_t knocking = KnockingAt(listener.Port());
};

// An RFCOMM connector that records that it was asked and refuses, as a device out of reach does.
inline TRfcommConnector RefusingConnector(bool& called) {
  return [&called](std::uint64_t, int, std::chrono::milliseconds, const std::stop_token&) {
    called = true;
    TRfcommConnection refused;
    refused.failedStep = "Connect";
    refused.error = ECONNREFUSED;
    return refused;
  };
}

}  // namespace kestrane::test
