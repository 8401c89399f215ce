#pragma once
// Mutexes the thread-safety analysis knows (core/ThreadAnnotations.h): TMutex and TRecursiveMutex, and
// TMutexLock / TRecursiveMutexLock holding one for a scope. A condition variable waits through the
// lock that holds its mutex, so a predicate that reads guarded members is declared REQUIRES(the mutex):
// the predicate runs with the mutex held.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/ThreadAnnotations.h"

namespace kestrane {

class CAPABILITY("mutex") TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class TMutexLock;
  std::mutex mutex_;
};

class SCOPED_CAPABILITY TMutexLock {
 public:
  explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~TMutexLock() RELEASE() {}
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;

  // Lets go of the mutex while waiting; holds it again when the predicate is checked and on return.
  template <class Predicate>
  void Wait(std::condition_variable& changed, Predicate ready) {
    changed.wait(lock_, std::move(ready));
  }
  // The predicate's last answer: false when the time ran out first.
  template <class Rep, class Period, class Predicate>
  bool WaitFor(std::condition_variable& changed, std::chrono::duration<Rep, Period> limit, Predicate ready) {
    return changed.wait_for(lock_, limit, std::move(ready));
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

// For the one kind of guarded state whose owner re-enters it on purpose (say where, at the member).
// The analysis does not count re-entries: a nested acquisition must not be visible in one function.
class CAPABILITY("mutex") TRecursiveMutex {
 public:
  TRecursiveMutex() = default;
  TRecursiveMutex(const TRecursiveMutex&) = delete;
  TRecursiveMutex& operator=(const TRecursiveMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class SCOPED_CAPABILITY TRecursiveMutexLock {
 public:
  explicit TRecursiveMutexLock(TRecursiveMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~TRecursiveMutexLock() RELEASE() { mutex_.Unlock(); }
  TRecursiveMutexLock(const TRecursiveMutexLock&) = delete;
  TRecursiveMutexLock& operator=(const TRecursiveMutexLock&) = delete;

 private:
  TRecursiveMutex& mutex_;
};

}  // namespace kestrane
