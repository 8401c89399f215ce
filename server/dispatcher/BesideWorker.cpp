#include "server/dispatcher/BesideWorker.h"

namespace kestrane {

void TBesideWorker::Run(TBesideWork work, TBesideOutcome outcome) {
  std::exception_ptr refused;
  {
    std::lock_guard guard(state_->lock);
    if (state_->stopped) {
      refused = std::make_exception_ptr(EBesideStopped());
    } else if (state_->queue.size() >= kMaxBesideQueue) {
      refused = std::make_exception_ptr(EBesideBusy());
    } else {
      state_->queue.push_back(TPiece{std::move(work), std::move(outcome)});
      if (state_->looping) return;
      // The last thread has left its loop; it has nothing more to do but end.
      if (thread_.joinable()) thread_.join();
      state_->looping = true;
      thread_ = std::thread([state = state_] { Loop(state); });
      return;
    }
  }
  if (outcome) outcome(refused);
}

void TBesideWorker::Loop(const std::shared_ptr<TState>& state) {
  for (;;) {
    TPiece piece;
    {
      std::lock_guard guard(state->lock);
      if (state->queue.empty() || state->stopped) {
        state->looping = false;
        return;
      }
      piece = std::move(state->queue.front());
      state->queue.pop_front();
    }
    std::exception_ptr failure;
    try {
      piece.work(state->stop.get_token());
    } catch (...) {
      failure = std::current_exception();
    }
    piece.work = nullptr;  // what the work held goes here, before the outcome runs
    Deliver(*state, std::move(piece.outcome), std::move(failure));
  }
}

void TBesideWorker::Deliver(TState& state, TBesideOutcome outcome, std::exception_ptr failure) {
  if (!outcome) return;
  // Under the lock: once stopped, the bridge may be gone with the worker's owner.
  std::lock_guard guard(state.lock);
  if (state.stopped) return;
  state.gui.Post(state.guard.Wrap([outcome = std::move(outcome), failure = std::move(failure)] { outcome(failure); }));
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
  gui_.Post(state_->guard.Wrap([call, &fn] {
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
  if (!call->done.wait(guard, state_->stop.get_token(), [&] { return call->finished; })) throw EBesideStopped();
  if (call->failure) std::rethrow_exception(call->failure);
}

void TBesideWorker::Stop() {
  std::deque<TPiece> dropped;  // released outside the lock: the pieces may hold the last handle of a handler
  {
    std::lock_guard guard(state_->lock);
    state_->stopped = true;
    dropped.swap(state_->queue);
  }
  state_->guard.End();
  state_->stop.request_stop();
  if (!thread_.joinable()) return;
  if (gui_.IsGuiThread())
    gui_.Keeper().Keep(std::move(thread_));
  else
    thread_.join();
}

}  // namespace kestrane
