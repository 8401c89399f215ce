#include "server/connection/GuiCall.h"

#include <atomic>
#include <deque>
#include <utility>

#include <boost/asio/post.hpp>

#include "core/BriefWait.h"

namespace kestrane {

struct TGuiCall::TCore {
  std::mutex lock;
  std::condition_variable idle;
  boost::asio::io_context* io = nullptr;  // null once cancelled
  bool running = false;
  // The caller still waits in Call: outcomes are left for it to pass on from its own thread, and the
  // work's replies for it to look at, so the GUI thread interrupts no io thread.
  bool callerWaits = false;
  // Outcomes not yet delivered, oldest first. Whoever hands them on (the GUI thread, or the caller once
  // its wait ends) posts a delivery that takes them all in this order, so they keep it either way.
  std::deque<std::function<void()>> outcomes;
  // Outcomes queued so far, for the caller counting its calls.
  std::atomic<std::uint64_t> answered{0};

  // On the io thread: what is queued, in order, unless the call was cancelled meanwhile.
  static void Deliver(const std::shared_ptr<TCore>& core) {
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard guard(core->lock);
      if (core->io == nullptr) return;
      ready.swap(core->outcomes);
    }
    for (auto& outcome : ready) outcome();
  }
  // Under the lock.
  void PostDelivery(const std::shared_ptr<TCore>& self) {
    boost::asio::post(*io, [self] { Deliver(self); });
  }
};

namespace {

// The call whose work this thread runs, if any.
thread_local const TGuiCall::TCore* tWorkOf = nullptr;

class TGuiJob {
 public:
  TGuiJob(std::shared_ptr<TGuiCall::TCore> core, std::function<void()> work, std::function<void(std::exception_ptr)> done)
      : core_(std::move(core)), work_(std::move(work)), done_(std::move(done)) {}
  TGuiJob(const TGuiJob&) = delete;
  TGuiJob& operator=(const TGuiJob&) = delete;

  // The bridge threw the work away without running it.
  ~TGuiJob() {
    if (!ran_) Deliver(std::make_exception_ptr(EGuiBridgeStopped()));
  }

  void Run() {
    ran_ = true;
    {
      std::lock_guard guard(core_->lock);
      if (core_->io == nullptr) return;
      core_->running = true;
    }
    std::exception_ptr failure;
    const TGuiCall::TCore* const outer = std::exchange(tWorkOf, core_.get());
    try {
      work_();
    } catch (...) {
      failure = std::current_exception();
    }
    tWorkOf = outer;
    {
      // One lock round per call for both: the outcome goes out and a waiting Cancel may go on.
      std::lock_guard guard(core_->lock);
      PostOutcome(std::move(failure));
      core_->running = false;
    }
    core_->idle.notify_all();
  }

 private:
  void Deliver(std::exception_ptr failure) {
    std::lock_guard guard(core_->lock);
    PostOutcome(std::move(failure));
  }

  // The failure moves into the queued outcome, so the io thread that delivers it holds its last
  // reference: the exception is freed by the thread that read it, never by this one behind its back.
  void PostOutcome(std::exception_ptr failure) {
    if (core_->io == nullptr || !done_) return;
    core_->outcomes.emplace_back([done = std::move(done_), failure = std::move(failure)] { done(failure); });
    done_ = nullptr;
    if (!core_->callerWaits) core_->PostDelivery(core_);
    core_->answered.fetch_add(1, std::memory_order_release);
  }

  std::shared_ptr<TGuiCall::TCore> core_;
  std::function<void()> work_;
  std::function<void(std::exception_ptr)> done_;
  bool ran_ = false;
};

}  // namespace

TGuiCall::TGuiCall(IGuiBridge& bridge, boost::asio::io_context& io) : bridge_(bridge), core_(std::make_shared<TCore>()) {
  core_->io = &io;
}

TGuiCall::~TGuiCall() { Cancel(); }

void TGuiCall::Call(std::function<void()> work, std::function<void(std::exception_ptr)> done) {
  ++calls_;
  auto job = std::make_shared<TGuiJob>(core_, std::move(work), std::move(done));
  {
    std::lock_guard guard(core_->lock);
    core_->callerWaits = true;
  }
  bridge_.Post([job] { job->Run(); });
  AwaitAnswer();
  std::lock_guard guard(core_->lock);
  core_->callerWaits = false;
  if (core_->io != nullptr && !core_->outcomes.empty()) core_->PostDelivery(core_);
}

bool TGuiCall::CallerWaitsHere() const {
  if (tWorkOf != core_.get()) return false;
  std::lock_guard guard(core_->lock);
  return core_->callerWaits;
}

void TGuiCall::AwaitAnswer() const {
  YieldUntil([this] { return core_->answered.load(std::memory_order_acquire) == calls_; }, kQuickAnswer);
}

void TGuiCall::Cancel() {
  std::unique_lock guard(core_->lock);
  core_->io = nullptr;
  core_->idle.wait(guard, [this] { return !core_->running; });
}

}  // namespace kestrane
