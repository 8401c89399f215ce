#pragma once
// The bytes of unfinished and undelivered text messages held across all connections. Each connection
// takes what its text buffer grows by and gives it back once the message is handled, so many pages
// sending large text at once cannot together take more memory than the budget.

#include <atomic>
#include <cstddef>

namespace kestrane {

class TTextBudget {
 public:
  explicit TTextBudget(std::size_t limit) : limit_(limit) {}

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
