#include "server/connection/GuiCall.h"

#include <sched.h>

#include <atomic>

#include <boost/asio/post.hpp>

namespace kestrane {

struct TGuiCall::TCore {
  std::mutex lock;
  std::condition_variable idle;
  boost::asio::io_context* io = nullptr;  // null once cancelled
  bool running = false;
  // Outcomes handed to the io_context so far, for the caller counting its calls.
  std::atomic<std::uint64_t> answered{0};
};

namespace {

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
    try {
      work_();
    } catch (...) {
      failure = std::current_exception();
    }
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

  // The failure moves into the posted outcome, so the io thread holds its last reference: the exception
  // is freed by the thread that read it, never by this one behind its back.
  void PostOutcome(std::exception_ptr failure) {
    if (core_->io == nullptr || !done_) return;
    boost::asio::post(*core_->io, [done = std::move(done_), failure = std::move(failure)] { done(failure); });
    done_ = nullptr;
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
  bridge_.Post([job] { job->Run(); });
  AwaitAnswer();
}

void TGuiCall::AwaitAnswer() const {
  const auto until = std::chrono::steady_clock::now() + kQuickAnswer;
  // Yielding rather than spinning flat out: the GUI thread, or a page's own thread, may be waiting for
  // this very processor.
  while (core_->answered.load(std::memory_order_acquire) != calls_ && std::chrono::steady_clock::now() < until)
    ::sched_yield();
}

void TGuiCall::Cancel() {
  std::unique_lock guard(core_->lock);
  core_->io = nullptr;
  core_->idle.wait(guard, [this] { return !core_->running; });
}

}  // namespace kestrane
