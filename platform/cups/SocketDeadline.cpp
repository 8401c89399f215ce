#include "platform/cups/SocketDeadline.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrane {

TSocketDeadline::TSocketDeadline(std::chrono::steady_clock::time_point deadline)
    : deadline_(deadline), thread_([this] { Run(); }) {}

TSocketDeadline::~TSocketDeadline() {
  Stop();
  TMutexLock hold(lock_);
  if (socket_ >= 0) close(socket_);
}

bool TSocketDeadline::Stop() {
  {
    TMutexLock hold(lock_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
  TMutexLock hold(lock_);
  return ended_;
}

void TSocketDeadline::Watch(int fd) {
  const int socket = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
  TMutexLock hold(lock_);
  if (socket_ >= 0) close(socket_);
  socket_ = socket;
  if (expired_ && socket_ >= 0) ended_ = shutdown(socket_, SHUT_RDWR) == 0 || ended_;
}

void TSocketDeadline::Run() {
  TMutexLock hold(lock_);
  const auto left = deadline_ - std::chrono::steady_clock::now();
  if (hold.WaitFor(changed_, left, [this]() REQUIRES(lock_) { return stopping_; })) return;
  expired_ = true;
  if (socket_ >= 0) ended_ = shutdown(socket_, SHUT_RDWR) == 0;
}

}  // namespace kestrane
