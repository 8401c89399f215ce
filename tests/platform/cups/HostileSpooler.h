#pragma once
// A print spooler on 127.0.0.1 that answers as the test scripts it: endless, trickling, silent, compressed or
// merely long answers. Each connection is served on a thread of its own; each request on it (headers, the
// 100 Continue libcups waits for, then the announced body) is handed to the script with the socket.
// A script that writes without end stops when the client goes or the peer does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cerrno>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrane::test {

class THostileSpooler {
 public:
  // fd: the connection; index: the requests seen before this one, on every connection.
  using TScript = std::function<void(THostileSpooler& peer, int fd, int index)>;
  // Called once a request's header is read, before its body: false when it has dealt with the request
  // itself (a refusal of what is still being sent) and the connection ends.
  using THeadScript = std::function<bool(THostileSpooler& peer, int fd, int index)>;

  explicit THostileSpooler(TScript script, THeadScript onHead = {})
      : script_(std::move(script)), onHead_(std::move(onHead)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = eventfd(0, EFD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || wake_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("the hostile spooler cannot listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~THostileSpooler() {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
    thread_.join();
    for (std::thread& connection : connections_) connection.join();
    close(listener_);
    close(wake_);
  }
  THostileSpooler(const THostileSpooler&) = delete;
  THostileSpooler& operator=(const THostileSpooler&) = delete;

  // The value of CUPS_SERVER that names this peer.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Requests() const { return requests_.load(); }
  // The header lines of the last request, as sent.
  std::string LastHeaders() const {
    std::lock_guard guard(lock_);
    return headers_;
  }

  // Sends everything, waiting for the client as long as it takes; false once the client or the peer is gone.
  bool Send(int fd, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      if (!WaitFor(fd, POLLOUT)) return false;
      const ssize_t put = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put <= 0 && errno != EAGAIN) return false;
      if (put > 0) at += static_cast<std::size_t>(put);
    }
    return true;
  }
  // Reads nothing more; returns when the client resets the connection or the peer stops.
  void HoldUnread(int fd) { WaitFor(fd, 0); }
  // Returns when the client has closed its side or the peer stops.
  void WaitForClose(int fd) {
    char byte;
    while (WaitFor(fd, POLLIN) && recv(fd, &byte, 1, MSG_DONTWAIT) > 0) {
    }
  }

 private:
  // false when the peer stops or the socket failed
  bool WaitFor(int fd, short events) {
    pollfd fds[] = {{fd, events, 0}, {wake_, POLLIN, 0}};
    while (!stopping_) {
      if (poll(fds, 2, -1) < 0) return false;
      if (fds[1].revents) return false;
      if (fds[0].revents & (events | POLLHUP | POLLERR)) return !(fds[0].revents & POLLERR);
    }
    return false;
  }
  void Serve() {
    while (!stopping_) {
      if (!WaitFor(listener_, POLLIN)) return;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_.emplace_back([this, fd] {
        for (int index; ReadRequest(fd, index);) script_(*this, fd, index);
        close(fd);
      });
    }
  }
  // Reads one request whole, counted from its header on; false when the client went first.
  bool ReadRequest(int fd, int& index) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char piece[4096];
      if (!WaitFor(fd, POLLIN)) return false;
      const ssize_t got = recv(fd, piece, sizeof piece, MSG_DONTWAIT);
      if (got <= 0) return false;
      head.append(piece, static_cast<std::size_t>(got));
    }
    const std::size_t end = head.find("\r\n\r\n") + 4;
    std::string body = head.substr(end);
    head.resize(end);
    {
      std::lock_guard guard(lock_);
      headers_ = head;
    }
    index = requests_++;
    if (onHead_ && !onHead_(*this, fd, index)) return false;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("expect: 100-continue") != std::string::npos && !Send(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
      return false;
    const std::size_t length = lower.find("content-length:");
    const std::size_t want = length == std::string::npos ? 0 : std::stoul(lower.substr(length + 15));
    while (body.size() < want) {
      char piece[4096];
      if (!WaitFor(fd, POLLIN)) return false;
      const ssize_t got = recv(fd, piece, sizeof piece, MSG_DONTWAIT);
      if (got <= 0) return false;
      body.append(piece, static_cast<std::size_t>(got));
    }
    return true;
  }

  TScript script_;
  THeadScript onHead_;
  int listener_ = -1;
  int wake_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  mutable std::mutex lock_;
  std::string headers_;
  std::vector<std::thread> connections_;  // used by the accepting thread only, until it is joined
  std::thread thread_;
};

// The wire form of IPP answers, for the scripts.
inline std::string Int16(std::size_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}
// An IPP answer's start: version 2.0, status successful-ok, request id 1, the operation group.
inline std::string IppHead() {
  return std::string("\x02\x00\x00\x00\x00\x00\x00\x01\x01", 9) + "\x47" + Int16(18) + "attributes-charset" +
         Int16(5) + "utf-8" + "\x04";
}
// One printer attribute with an integer value: 15 bytes that cost libcups far more.
inline std::string IntegerValue(int n) {
  return "\x21" + Int16(6) + "job-id" + Int16(4) + std::string{0, 0, static_cast<char>(n >> 8), static_cast<char>(n)};
}
inline std::string Chunk(const std::string& bytes) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}
inline const std::string kOkHead = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\n";
inline constexpr int kSmallAnswerJobId = 7;
// A whole HTTP answer with a short, valid IPP message.
inline std::string SmallIppAnswer() {
  const std::string body = IppHead() + IntegerValue(kSmallAnswerJobId) + "\x03";
  return kOkHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace kestrane::test
