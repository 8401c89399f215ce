#pragma once
// A stop request as a descriptor: an eventfd that becomes readable once the token is asked to stop, so
// that a wait in poll() beside a socket or a pipe ends at the request instead of at its own bound.

#include <optional>
#include <stop_token>

#include "core/UniqueFd.h"

namespace kestrane {

class TStopFd {
 public:
  // A token that can never stop gives no descriptor (Get() is -1, which poll() passes over).
  explicit TStopFd(const std::stop_token& stop);
  TStopFd(const TStopFd&) = delete;
  TStopFd& operator=(const TStopFd&) = delete;

  int Get() const { return fd_.get(); }
  bool Requested() const { return stop_.stop_requested(); }

 private:
  struct TSignal {
    int fd;
    void operator()() const noexcept;
  };
  std::stop_token stop_;
  TUniqueFd fd_;
  // After fd_: it goes first, so the request can no longer write to a closed descriptor.
  std::optional<std::stop_callback<TSignal>> callback_;
};

}  // namespace kestrane
