#pragma once
// A listener held before it accepts: it waits for the server certificate it is given only on Release,
// so that connections made meanwhile wait in its port's queue; and how many wait there.

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "server/connection/ListeningThread.h"

namespace kestrane::test {

// Ends of connections to the port on the IPv4 loopback that the kernel has set up, accepted or not.
inline int EstablishedTo(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  const std::string local = fmt::format(":{:04X}", port);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    fields >> slot >> from >> to >> state;
    const auto atPort = [&](const std::string& end) {
      return end.size() >= local.size() && end.compare(end.size() - local.size(), local.size(), local) == 0;
    };
    if (state == "01" && (atPort(from) || atPort(to))) ++count;
  }
  return count;
}

// Declare it after the server (it is released before the server ends: the listener's thread waits for
// it) and before starting the server with the options it has changed.
class THeldCertificate {
 public:
  explicit THeldCertificate(TServerOptions& options) : state_(std::make_shared<TState>()) {
    options.MakeServerCertificate = [state = state_, certificate = options.ServerCertificate] {
      state->asked = true;
      state->released.wait();
      return certificate;
    };
    options.ServerCertificate.reset();
  }
  ~THeldCertificate() { Release(); }
  THeldCertificate(const THeldCertificate&) = delete;
  THeldCertificate& operator=(const THeldCertificate&) = delete;

  // The listener has its port open and waits for the certificate.
  bool Asked() const { return state_->asked.load(); }
  void Release() {
    if (!std::exchange(done_, true)) state_->release.set_value();
  }

 private:
  struct TState {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> asked{false};
  };
  std::shared_ptr<TState> state_;
  bool done_ = false;
};

}  // namespace kestrane::test
