#pragma once
// A repeating timer whose ticks run on the GUI thread. Its own thread only waits and posts, so it never
// blocks on the GUI thread; at most one tick is queued at a time, so a busy GUI thread is not flooded.
// Stop may be called from any thread, a tick included; a tick still queued then does nothing.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/GuiBridge.h"

namespace kestrane {

class TGuiTimer {
 public:
  // The first tick comes one interval after construction.
  TGuiTimer(IGuiBridge& gui, std::chrono::milliseconds interval, std::function<void()> tick);
  ~TGuiTimer();
  TGuiTimer(const TGuiTimer&) = delete;
  TGuiTimer& operator=(const TGuiTimer&) = delete;

  void Stop();

  struct TShared;

 private:
  std::shared_ptr<TShared> shared_;
  std::thread thread_;
};

}  // namespace kestrane
