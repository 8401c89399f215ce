#pragma once
// Which of a connection's status reports go to the GUI thread: every received chunk reports that data
// is arriving, but the tray needs to hear of a change only, and of data arriving a few times a second
// at most.

#include <chrono>
#include <mutex>
#include <optional>

#include "server/connection/ServerEvents.h"

namespace kestrane {

class TStatusThrottle {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TStatusThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(250)) : interval_(interval) {}

  // Whether `status` is to be reported at `now`. A status refused is as if never reported, so the
  // one that follows it is judged against what the GUI was told last.
  bool Admit(TServerStatus status, TClock::time_point now);

 private:
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::optional<TServerStatus> last_;
  std::optional<TClock::time_point> lastReceiving_;
};

}  // namespace kestrane
