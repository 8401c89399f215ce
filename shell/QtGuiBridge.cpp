#include "shell/QtGuiBridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include "core/BriefWait.h"

namespace kestrane {

TQtGuiBridge::TQtGuiBridge(TUnhandledEvent onUnhandled)
    : guiThread_(std::this_thread::get_id()), receiver_(std::make_unique<QObject>()) {
  queue_->onUnhandled = std::move(onUnhandled);
  if (QCoreApplication::instance() == nullptr || QCoreApplication::instance()->thread() != QThread::currentThread()) {
    throw Exception("The GUI bridge must be created on the GUI thread");
  }
}

TQtGuiBridge::~TQtGuiBridge() { Stop(); }

bool TQtGuiBridge::IsGuiThread() const { return std::this_thread::get_id() == guiThread_; }

void TQtGuiBridge::Stop() {
  std::deque<TWork> dropped;
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
    dropped.swap(queue_->items);
  }
  for (auto& work : dropped) {
    if (work.done) work.done->set_exception(std::make_exception_ptr(EGuiBridgeStopped()));
  }
}

void TQtGuiBridge::Enqueue(TWork work) {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->stopping) {
      if (work.done) throw EGuiBridgeStopped();
      return;
    }
    queue_->items.push_back(std::move(work));
    // The GUI thread is looking out for it and takes it without a delivery.
    if (queue_->lingering) return;
  }
  // One delivery per item, each taking the oldest: a modal dialog opened by one item runs a nested
  // event loop in which the next items still run, in order. The deliveries hold only a weak handle, so a
  // delivery that outlives the bridge does nothing.
  std::weak_ptr<TQueue> weak = queue_;
  QMetaObject::invokeMethod(
      receiver_.get(),
      [weak] {
        if (auto queue = weak.lock()) {
          if (RunOne(*queue)) Linger(*queue);
        }
      },
      Qt::QueuedConnection);
}

void TQtGuiBridge::Linger(TQueue& queue) {
  for (;;) {
    {
      std::lock_guard lock(queue.mutex);
      queue.lingering = !queue.stopping;
    }
    YieldUntil(
        [&] {
          std::lock_guard lock(queue.mutex);
          return !queue.items.empty();
        },
        kGuiLinger);
    {
      std::lock_guard lock(queue.mutex);
      // What is queued from here on, or while the next piece runs (it may open a dialog and wait in
      // its event loop), has its own delivery again.
      queue.lingering = false;
      if (queue.items.empty()) return;
    }
    RunOne(queue);
  }
}

bool TQtGuiBridge::RunOne(TQueue& queue) {
  TWork work;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.items.empty()) return false;
    work = std::move(queue.items.front());
    queue.items.pop_front();
  }
  try {
    work.fn();
    if (work.done) work.done->set_value();
  } catch (...) {
    // An exception must never unwind through Qt's event loop.
    if (work.done) {
      work.done->set_exception(std::current_exception());
    } else if (queue.onUnhandled) {
      try {
        queue.onUnhandled(std::current_exception());
      } catch (...) {
      }
    }
  }
  return true;
}

void TQtGuiBridge::InvokeSync(std::function<void()> fn) {
  if (IsGuiThread()) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  Enqueue({std::move(fn), std::move(done)});
  finished.get();  // throws what the work threw
}

void TQtGuiBridge::Post(std::function<void()> fn) { Enqueue({std::move(fn), nullptr}); }

}  // namespace kestrane
