/*
 * The timer thread sleeps one interval at a time and posts a tick to the bridge unless one is
 * still pending; Stop sets the flag, wakes the thread and joins it.
 */
#include "core/GuiTimer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kestrane {

struct TGuiTimer::TShared {
  TShared(IGuiBridge& bridge, std::function<void()> fn) : gui(bridge), tick(std::move(fn)) {}

  IGuiBridge& gui;
  const std::function<void()> tick;  // never changed, so a queued tick may read it after Stop
  std::atomic<bool> stopped{false};
  std::atomic<bool> queued{false};
  std::mutex lock;
  std::condition_variable wake;
};

namespace {

void Loop(const std::shared_ptr<TGuiTimer::TShared>& shared, std::chrono::milliseconds interval) {
  for (;;) {
    {
      std::unique_lock guard(shared->lock);
      // True means stopped; a wait that runs the full interval falls through to post a tick.
      if (shared->wake.wait_for(guard, interval, [&] { return shared->stopped.load(); })) return;
    }
    if (shared->queued.exchange(true)) continue;  // the last tick has not run yet
    std::weak_ptr<TGuiTimer::TShared> weak = shared;
    shared->gui.Post([weak] {
      const auto self = weak.lock();
      if (!self) return;
      // Cleared before the tick runs, so the next interval may queue another.
      self->queued = false;
      if (!self->stopped) self->tick();
    });
  }
}

}  // namespace

TGuiTimer::TGuiTimer(IGuiBridge& gui, std::chrono::milliseconds interval, std::function<void()> tick)
    : shared_(std::make_shared<TShared>(gui, std::move(tick))) {
  thread_ = std::thread([shared = shared_, interval] { Loop(shared, interval); });
}

TGuiTimer::~TGuiTimer() { Stop(); }

void TGuiTimer::Stop() {
  {
    // Setting the flag under the lock keeps the loop from checking it just before the notify and
    // then sleeping through a whole interval.
    std::lock_guard guard(shared_->lock);
    shared_->stopped = true;
  }
  shared_->wake.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace kestrane
