#pragma once
// An agent that does not hold the configured port keeps itself listed with the one that does: it
// registers again when that agent is replaced (the socket listening on the port is another one), and
// when nobody listens there any more it takes the port itself, so that the other users' agents have one
// to register with and their pages a list to read.

#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace kestrane {

struct TRegistrationActions {
  // Registers with whoever listens on the port; whether it took the registration. Stops when asked.
  std::function<bool(std::stop_token stop)> Register;
  // Nobody listens on the port: try to take it (the outcome shows in a later look at the port).
  std::function<void()> TakePort;
  // This agent listens on the port itself now.
  std::function<bool()> HoldsPort;
};

class TRegistrationWatch {
 public:
  // Registers at once, then looks at the port every `period` on a thread of its own.
  TRegistrationWatch(std::uint16_t port, std::chrono::milliseconds period, TRegistrationActions actions,
                     std::filesystem::path procNet = "/proc/net");
  // Stops a registration under way and joins the thread.
  ~TRegistrationWatch();
  TRegistrationWatch(const TRegistrationWatch&) = delete;
  TRegistrationWatch& operator=(const TRegistrationWatch&) = delete;

 private:
  void Loop();
  // One look at the port: registers again or takes it, as the holder calls for.
  void Check();

  const std::uint16_t port_;
  const std::chrono::milliseconds period_;
  const TRegistrationActions actions_;
  const std::filesystem::path procNet_;
  // The thread's own: the listeners that took this agent's registration, and the last that refused it.
  std::vector<std::uint64_t> registeredWith_;
  std::vector<std::uint64_t> refusedBy_;
  unsigned sinceRefused_ = 0;
  std::stop_source stop_;
  std::mutex lock_;  // for the wait alone
  std::condition_variable_any wake_;
  std::thread thread_;  // last: it uses everything above
};

}  // namespace kestrane
