#include "core/StopFd.h"

#include <sys/eventfd.h>

#include <cstdint>

namespace kestrane {

void TStopFd::TSignal::operator()() const noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

TStopFd::TStopFd(const std::stop_token& stop) : stop_(stop) {
  if (!stop.stop_possible()) return;
  fd_ = TUniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Without a descriptor the wait still ends at its own bound; the request is then seen by Requested().
  if (fd_) callback_.emplace(stop, TSignal{fd_.get()});
}

}  // namespace kestrane
