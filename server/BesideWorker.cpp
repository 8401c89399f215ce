#include "server/BesideWorker.h"

#include <memory>

namespace kestrane {

void TBesideWorker::Run(TBesideWork work, TBesideOutcome outcome) {
  std::exception_ptr refused;
  {
    std::lock_guard guard(lock_);
    if (stopped_) {
      refused = std::make_exception_ptr(EBesideStopped());
    } else if (queue_.size() >= kMaxBesideQueue) {
      refused = std::make_exception_ptr(EBesideBusy());
    } else {
      queue_.push_back(TPiece{std::move(work), std::move(outcome)});
      if (looping_) return;
      // The last thread has left its loop; it has nothing more to do but end.
      if (thread_.joinable()) thread_.join();
      looping_ = true;
      thread_ = std::thread([this] { Loop(); });
      return;
    }
  }
  if (outcome) outcome(refused);
}

void TBesideWorker::Loop() {
  for (;;) {
    TPiece piece;
    {
      std::lock_guard guard(lock_);
      if (queue_.empty() || stopped_) {
        looping_ = false;
        return;
      }
      piece = std::move(queue_.front());
      queue_.pop_front();
    }
    std::exception_ptr failure;
    try {
      piece.work(stop_.get_token());
    } catch (...) {
      failure = std::current_exception();
    }
    piece.work = nullptr;  // what the work held goes here, before the outcome runs
    Deliver(std::move(piece.outcome), std::move(failure));
  }
}

void TBesideWorker::Deliver(TBesideOutcome outcome, std::exception_ptr failure) {
  if (!outcome) return;
  gui_.Post(guard_.Wrap([outcome = std::move(outcome), failure = std::move(failure)] { outcome(failure); }));
}

void TBesideWorker::WaitOnGui(const std::function<void()>& fn) {
  if (gui_.IsGuiThread()) return fn();
  struct TCall {
    std::mutex lock;
    std::condition_variable_any done;
    bool finished = false;
    std::exception_ptr failure;
  };
  auto call = std::make_shared<TCall>();
  // fn is borrowed: the guard ends (waiting for a running call) before the stop that lets this wait go.
  gui_.Post(guard_.Wrap([call, &fn] {
    std::exception_ptr failure;
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard guard(call->lock);
    call->failure = std::move(failure);
    call->finished = true;
    call->done.notify_all();
  }));
  std::unique_lock guard(call->lock);
  if (!call->done.wait(guard, stop_.get_token(), [&] { return call->finished; })) throw EBesideStopped();
  if (call->failure) std::rethrow_exception(call->failure);
}

void TBesideWorker::Stop() {
  std::deque<TPiece> dropped;  // released outside the lock: the pieces may hold the last handle of a handler
  {
    std::lock_guard guard(lock_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  guard_.End();
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrane
