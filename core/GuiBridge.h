#pragma once
// Work that belongs to the GUI thread (dispatch, handlers, dialogs) is handed over through this bridge.
// The shell implements it over Qt; headless code and tests use TEventLoopGuiBridge.
//
// The bridge is the last to go. Every thread that posts here (a connection, a watcher, a device reader,
// a job's worker) has ended before the bridge is destroyed: its owner joins it, and the owner goes
// before the bridge (work still queued runs while the bridge stops, so an owner held by that work goes
// on the GUI thread). A worker therefore holds its owner only weakly and never makes that hold strong on
// its own thread: were it the owner's last holder, the owner's destructor would run on the very thread
// it has to join. No thread is detached to get round that; a detached thread outlives every owner. An
// owner on the GUI thread that must not wait for its thread hands it to the bridge's keeper instead,
// which joins it when it ends; the application waits for the keeper, bounded, before it exits, and the
// bridge, going last, joins whatever is left.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "core/Exceptions.h"
#include "core/ThreadKeeper.h"

namespace kestrane {

class IGuiBridge {
 public:
  virtual ~IGuiBridge() = default;
  // Runs fn on the GUI thread and waits for it; an exception fn throws is thrown again here.
  // Already on the GUI thread, fn runs inline.
  virtual void InvokeSync(std::function<void()> fn) = 0;
  // Queues fn for the GUI thread without waiting.
  virtual void Post(std::function<void()> fn) = 0;
  virtual bool IsGuiThread() const = 0;
  // Runs fn now when on the GUI thread, else queues it there without waiting.
  void RunOnGui(std::function<void()> fn) {
    if (IsGuiThread())
      fn();
    else
      Post(std::move(fn));
  }
  // Where the GUI thread's owners leave the threads they must not wait for.
  TThreadKeeper& Keeper() { return keeper_; }

 private:
  TThreadKeeper keeper_;
};

// The bridge has stopped: the work was not run.
class EGuiBridgeStopped : public Exception {
 public:
  EGuiBridgeStopped() : Exception("The GUI thread is not running") {}
};

// A plain event-loop thread standing in for the GUI thread.
class TEventLoopGuiBridge final : public IGuiBridge {
 public:
  TEventLoopGuiBridge();
  ~TEventLoopGuiBridge() override;  // runs what is queued, then stops

  void InvokeSync(std::function<void()> fn) override;
  void Post(std::function<void()> fn) override;
  bool IsGuiThread() const override;

  // Stops after the queued work; later InvokeSync calls throw EGuiBridgeStopped, Posts are dropped.
  void Stop();

 private:
  void Loop();
  // The loop is to look at the queue again.
  void Wake();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  // Counts what the loop has to look at; it sleeps on this word alone (a condition variable would have
  // it wake one more futex when it lets go of the mutex it took back), and waking a loop that is
  // awake takes no system call.
  std::atomic<std::uint32_t> changes_{0};
  std::thread thread_;
};

}  // namespace kestrane
