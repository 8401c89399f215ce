#pragma once
// Ends a connection at a deadline from a thread of its own. libcups looks at the clock only while nothing
// comes: a header line, a chunk's size or a request's write that goes on a byte at a time, or a header
// without end, kept it inside one call past every bound. At the deadline the socket is shut down, which makes
// every read or write blocked on it inside libcups return at once.

#include <chrono>
#include <condition_variable>
#include <thread>

#include "core/Mutex.h"

namespace kestrane {

class TSocketDeadline {
 public:
  explicit TSocketDeadline(std::chrono::steady_clock::time_point deadline);
  ~TSocketDeadline();
  TSocketDeadline(const TSocketDeadline&) = delete;
  TSocketDeadline& operator=(const TSocketDeadline&) = delete;

  // The socket behind `fd` is the one ended at the deadline from now on (none for a negative fd); past the
  // deadline it is ended at once. A duplicate of the descriptor is kept: the number libcups closes on a
  // reconnect, and another thread may open again, is never shut down.
  void Watch(int fd) EXCLUDES(lock_);
  // Stops the thread, so that nothing is shut down once the owner has the connection back: whether the
  // deadline came first and ended a socket.
  bool Stop() EXCLUDES(lock_);

 private:
  void Run() EXCLUDES(lock_);

  const std::chrono::steady_clock::time_point deadline_;
  TMutex lock_;
  std::condition_variable changed_;
  int socket_ GUARDED_BY(lock_) = -1;
  bool expired_ GUARDED_BY(lock_) = false;
  bool stopping_ GUARDED_BY(lock_) = false;
  bool ended_ GUARDED_BY(lock_) = false;
  std::thread thread_;  // last: started once the members it reads are made
};

}  // namespace kestrane
