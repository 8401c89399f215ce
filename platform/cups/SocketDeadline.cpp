/*
 * Arm records a deadline and wakes a thread started on first use, Watch hands that thread a
 * duplicate of the socket, Run shuts the duplicate down once the deadline passes, and Stop disarms
 * and reports whether that happened.
 */
#include "platform/cups/SocketDeadline.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrane {

TSocketDeadline::~TSocketDeadline() {
  {
    TMutexLock hold(lock_);
    quitting_ = true;
  }
  changed_.notify_one();
  // The thread is joined before the duplicate is closed, so Run never shuts down a closed
  // descriptor.
  if (thread_.joinable()) thread_.join();
  TMutexLock hold(lock_);
  CloseSocket();
}

void TSocketDeadline::Arm(std::chrono::steady_clock::time_point deadline) {
  {
    TMutexLock hold(lock_);
    deadline_ = deadline;
    // Bumping the count ends Run's wait on an earlier deadline, so it starts over with this one.
    ++exchange_;
    armed_ = true;
    expired_ = false;
    ended_ = false;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  changed_.notify_one();
}

void TSocketDeadline::Watch(int fd) {
  // Duplicated before the lock is taken; only the duplicate is ever shut down and closed here.
  const int socket = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
  TMutexLock hold(lock_);
  CloseSocket();
  socket_ = socket;
  // Already past the deadline, the new socket is ended at once; an earlier successful end stays
  // reported.
  if (expired_ && socket_ >= 0) ended_ = shutdown(socket_, SHUT_RDWR) == 0 || ended_;
}

bool TSocketDeadline::Stop() {
  TMutexLock hold(lock_);
  armed_ = false;
  CloseSocket();
  return ended_;
}

void TSocketDeadline::CloseSocket() {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

void TSocketDeadline::Run() {
  TMutexLock hold(lock_);
  while (!quitting_) {
    if (!armed_ || expired_) {
      hold.Wait(changed_, [this]() REQUIRES(lock_) { return quitting_ || (armed_ && !expired_); });
      continue;
    }
    const std::uint64_t exchange = exchange_;
    const auto left = deadline_ - std::chrono::steady_clock::now();
    // Over early when the exchange ends or another one starts, which has a deadline of its own.
    if (hold.WaitFor(changed_, left, [&]() REQUIRES(lock_) { return quitting_ || !armed_ || exchange_ != exchange; }))
      continue;
    expired_ = true;
    // ended_ records only a shutdown that succeeded.
    if (socket_ >= 0) ended_ = shutdown(socket_, SHUT_RDWR) == 0;
  }
}

}  // namespace kestrane
