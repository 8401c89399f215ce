#pragma once
// Owns threads whose first owner must not wait for them: a worker stopped on the GUI thread cannot join
// a thread that may still be inside a library call for a while. The keeper joins each as it ends, on a
// joining thread of its own, and the application waits for the keeper, bounded, before it exits. So
// every thread is joined by someone; none is detached.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <thread>

#include "core/Mutex.h"

namespace kestrane {

class TThreadKeeper {
 public:
  TThreadKeeper() = default;
  // Joins every thread kept, waiting for those still running.
  ~TThreadKeeper();
  TThreadKeeper(const TThreadKeeper&) = delete;
  TThreadKeeper& operator=(const TThreadKeeper&) = delete;

  // Takes the thread, which is joined once it ends; any thread.
  void Keep(std::thread thread) EXCLUDES(lock_);
  // Waits until every thread kept so far has been joined, or `bound` has passed: whether they all were.
  bool WaitAll(std::chrono::milliseconds bound) EXCLUDES(lock_);
  // Threads kept and not joined yet.
  std::size_t Count() const EXCLUDES(lock_);

 private:
  void JoinLoop() EXCLUDES(lock_);

  mutable TMutex lock_;
  std::condition_variable changed_;
  std::deque<std::thread> kept_ GUARDED_BY(lock_);
  std::size_t joining_ GUARDED_BY(lock_) = 0;  // taken from kept_, its join under way
  bool ending_ GUARDED_BY(lock_) = false;
  std::thread joiner_ GUARDED_BY(lock_);  // started with the first thread kept
};

}  // namespace kestrane
