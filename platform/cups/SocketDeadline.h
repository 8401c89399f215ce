#pragma once
// Ends a connection's exchange at its deadline from a thread of its own. libcups looks at the clock only
// while nothing comes: a header line, a chunk's size or a request's write that goes on a byte at a time, or
// a header without end, kept it inside one call past every bound. At the deadline the socket is shut down,
// which makes every read or write blocked on it inside libcups return at once.
// One lives with each connection and serves its exchanges one after another: its thread is started by the
// first and waits between them, so that an exchange costs no thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "core/Mutex.h"

namespace kestrane {

class TSocketDeadline {
 public:
  TSocketDeadline() = default;
  ~TSocketDeadline();
  TSocketDeadline(const TSocketDeadline&) = delete;
  TSocketDeadline& operator=(const TSocketDeadline&) = delete;

  // An exchange starts: the socket watched is ended at `deadline` unless Stop comes first.
  void Arm(std::chrono::steady_clock::time_point deadline) EXCLUDES(lock_);
  // The socket behind `fd` is the one ended at the deadline from now on (none for a negative fd); past the
  // deadline it is ended at once. A duplicate of the descriptor is kept: the number libcups closes on a
  // reconnect, and another thread may open again, is never shut down.
  void Watch(int fd) EXCLUDES(lock_);
  // The exchange is over, and nothing is shut down from now on: whether the deadline came first and ended
  // a socket.
  bool Stop() EXCLUDES(lock_);

 private:
  void Run() EXCLUDES(lock_);
  void CloseSocket() REQUIRES(lock_);

  TMutex lock_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point deadline_ GUARDED_BY(lock_);
  std::uint64_t exchange_ GUARDED_BY(lock_) = 0;  // counts Arm: a wait for an older deadline is over
  int socket_ GUARDED_BY(lock_) = -1;
  bool armed_ GUARDED_BY(lock_) = false;
  bool expired_ GUARDED_BY(lock_) = false;
  bool ended_ GUARDED_BY(lock_) = false;
  bool quitting_ GUARDED_BY(lock_) = false;
  std::thread thread_;  // the owner's only: started by the first Arm, joined by the destructor
};

}  // namespace kestrane
