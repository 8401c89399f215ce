#pragma once
// Bytes held across all connections for one purpose: text messages being read or handled, replies
// waiting for their page. Each connection takes what it holds past its own share and gives it back once
// done, so many pages at once cannot together take more memory than the budget.

#include <atomic>
#include <cstddef>

namespace kestrane {

class TByteBudget {
 public:
  explicit TByteBudget(std::size_t limit) : limit_(limit) {}

  // False, taking nothing, when the bytes would take the total past the limit.
  bool Take(std::size_t bytes) {
    std::size_t held = held_.load();
    do {
      if (bytes > limit_ || held > limit_ - bytes) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
  }
  void Give(std::size_t bytes) { held_ -= bytes; }
  std::size_t Held() const { return held_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

}  // namespace kestrane
