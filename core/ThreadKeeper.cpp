/*
 * Hands each kept thread to one joiner thread, started by the first Keep, which takes threads from
 * kept_ in order and joins each outside the lock. joining_ counts the join under way so that Count
 * and WaitAll still see it. The destructor sets ending_, and the joiner drains whatever is left
 * before it returns.
 */
#include "core/ThreadKeeper.h"

#include <utility>

namespace kestrane {

TThreadKeeper::~TThreadKeeper() {
  std::thread joiner;
  {
    TMutexLock guard(lock_);
    ending_ = true;
    // Moved out under the lock so the join below runs unlocked, because the joiner needs lock_ to
    // finish.
    joiner = std::move(joiner_);
  }
  changed_.notify_all();
  if (joiner.joinable()) joiner.join();
}

void TThreadKeeper::Keep(std::thread thread) {
  if (!thread.joinable()) return;
  {
    TMutexLock guard(lock_);
    kept_.push_back(std::move(thread));
    if (!joiner_.joinable()) joiner_ = std::thread([this] { JoinLoop(); });
  }
  changed_.notify_all();
}

bool TThreadKeeper::WaitAll(std::chrono::milliseconds bound) {
  TMutexLock guard(lock_);
  return guard.WaitFor(changed_, bound, [this]() REQUIRES(lock_) { return kept_.empty() && joining_ == 0; });
}

std::size_t TThreadKeeper::Count() const {
  TMutexLock guard(lock_);
  return kept_.size() + joining_;
}

void TThreadKeeper::JoinLoop() {
  for (;;) {
    std::thread next;
    {
      TMutexLock guard(lock_);
      guard.Wait(changed_, [this]() REQUIRES(lock_) { return !kept_.empty() || ending_; });
      // Ending, the threads still kept are joined all the same.
      if (kept_.empty()) return;
      next = std::move(kept_.front());
      kept_.pop_front();
      ++joining_;
    }
    next.join();
    {
      TMutexLock guard(lock_);
      --joining_;
    }
    changed_.notify_all();
  }
}

}  // namespace kestrane
