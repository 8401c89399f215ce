#include "server/connection/RegistrationWatch.h"

#include <utility>

#include "server/connection/PeerCredentials.h"

namespace kestrane {

namespace {

constexpr unsigned kRefusedEvery = 5;  // looks between two registrations with a holder that refused

}  // namespace

TRegistrationWatch::TRegistrationWatch(std::uint16_t port, std::chrono::milliseconds period,
                                       TRegistrationActions actions, std::filesystem::path procNet)
    : port_(port), period_(period), actions_(std::move(actions)), procNet_(std::move(procNet)),
      thread_([this] { Loop(); }) {}

TRegistrationWatch::~TRegistrationWatch() {
  // The wait watches the stop itself, so it wakes at once.
  stop_.request_stop();
  thread_.join();
}

void TRegistrationWatch::Loop() {
  const std::stop_token stop = stop_.get_token();
  while (!stop.stop_requested()) {
    Check();
    std::unique_lock guard(lock_);
    wake_.wait_for(guard, stop, period_, [] { return false; });
  }
}

void TRegistrationWatch::Check() {
  if (actions_.HoldsPort()) return;
  std::vector<std::uint64_t> holder = ListeningPortInodes(port_, procNet_);
  if (holder.empty()) return actions_.TakePort();
  if (holder == registeredWith_) return;
  // A holder that refused (another program, or an agent still starting) is asked again less often.
  if (holder == refusedBy_ && ++sinceRefused_ % kRefusedEvery != 0) return;
  // The listeners are read before the registration: one that replaces them meanwhile differs next time.
  if (actions_.Register(stop_.get_token())) {
    registeredWith_ = std::move(holder);
    refusedBy_.clear();
  } else {
    refusedBy_ = std::move(holder);
    sinceRefused_ = 0;
  }
}

}  // namespace kestrane
