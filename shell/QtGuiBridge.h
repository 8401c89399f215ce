#pragma once
// The GUI bridge over the Qt event loop: work from other threads is queued to the thread that runs
// QApplication, in the order it was handed over.

#include <QObject>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/GuiBridge.h"

namespace kestrane {

class TQtGuiBridge final : public IGuiBridge {
 public:
  // Called for posted work that failed: nobody waits for it. Empty: the failure is dropped.
  using TUnhandledEvent = std::function<void(std::exception_ptr)>;

  // Create and destroy on the GUI thread, while the application object exists.
  explicit TQtGuiBridge(TUnhandledEvent onUnhandled = {});
  ~TQtGuiBridge() override;  // Stop()

  void InvokeSync(std::function<void()> fn) override;
  void Post(std::function<void()> fn) override;
  bool IsGuiThread() const override;

  // Nothing queued runs any more: waiting callers get EGuiBridgeStopped, later InvokeSync calls throw it
  // and later posts are dropped. Callable from any thread. Call it before the GUI thread joins a thread
  // that may be waiting in InvokeSync: the event loop no longer runs that thread's work.
  void Stop();

 private:
  struct TWork {
    std::function<void()> fn;
    std::shared_ptr<std::promise<void>> done;  // empty for posted work
  };
  struct TQueue {
    std::mutex mutex;
    std::deque<TWork> items;
    bool stopping = false;
    bool lingering = false;  // the GUI thread looks out for work itself: no delivery is needed
    TUnhandledEvent onUnhandled;
  };

  void Enqueue(TWork work);
  // The oldest piece of work, if any; whether there was one.
  static bool RunOne(TQueue& queue);
  // After work, the GUI thread stays a moment to run what comes next without a delivery.
  static void Linger(TQueue& queue);

  std::shared_ptr<TQueue> queue_ = std::make_shared<TQueue>();
  std::thread::id guiThread_;
  std::unique_ptr<QObject> receiver_;  // lives on the GUI thread; queued calls are delivered through it
};

}  // namespace kestrane
