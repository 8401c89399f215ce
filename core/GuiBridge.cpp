#include "core/GuiBridge.h"

#include <exception>
#include <future>
#include <utility>

#include "core/BriefWait.h"

namespace kestrane {

TEventLoopGuiBridge::TEventLoopGuiBridge() : thread_([this] { Loop(); }) {}

TEventLoopGuiBridge::~TEventLoopGuiBridge() { Stop(); }

void TEventLoopGuiBridge::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  Wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TEventLoopGuiBridge::IsGuiThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void TEventLoopGuiBridge::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(fn));
  }
  Wake();
}

void TEventLoopGuiBridge::Wake() {
  changes_.fetch_add(1, std::memory_order_release);
  changes_.notify_one();
}

void TEventLoopGuiBridge::InvokeSync(std::function<void()> fn) {
  if (IsGuiThread()) {
    fn();
    return;
  }
  auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
  auto done = task->get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) throw EGuiBridgeStopped();
    queue_.push_back([task] { (*task)(); });
  }
  Wake();
  done.get();  // rethrows what the work threw
}

void TEventLoopGuiBridge::Loop() {
  // Everything queued is taken at once: one wake-up and one lock serve a whole burst of hand-overs.
  std::deque<std::function<void()>> batch;
  bool worked = false;
  for (;;) {
    // Read before the queue: whatever is queued after this changes the count, and the wait below
    // returns at once.
    const std::uint32_t seen = changes_.load(std::memory_order_acquire);
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() && stopping_) return;
      batch.swap(queue_);
    }
    if (batch.empty()) {
      // Awake after work, the loop looks out for more a moment before it sleeps.
      const bool more = std::exchange(worked, false) &&
                        YieldUntil([&] { return changes_.load(std::memory_order_acquire) != seen; }, kGuiLinger);
      if (!more) changes_.wait(seen, std::memory_order_acquire);
      continue;
    }
    worked = true;
    while (!batch.empty()) {
      auto work = std::move(batch.front());
      batch.pop_front();
      try {
        work();
      } catch (...) {
        // Posted work has nobody to report to; InvokeSync work carries its failure in its future.
      }
    }
  }
}

}  // namespace kestrane
