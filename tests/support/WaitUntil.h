#pragma once
// Polls a condition that nothing announces (a spooler's state, a log, a peer) until it holds or the
// limit has passed.

#include <chrono>
#include <functional>
#include <thread>

namespace kestrane::test {

inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace kestrane::test
