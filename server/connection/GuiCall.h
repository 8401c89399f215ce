#pragma once
// A connection's calls to the GUI thread, one at a time. The work is queued on the bridge and its outcome
// comes back to the connection's io_context, so the connection keeps sending queued replies while the
// GUI thread works, and never blocks on the GUI thread itself: a shutdown that runs on the GUI thread
// cannot deadlock with it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>

#include "core/GuiBridge.h"

namespace kestrane {

class TGuiCall {
 public:
  TGuiCall(IGuiBridge& bridge, boost::asio::io_context& io);
  ~TGuiCall();
  TGuiCall(const TGuiCall&) = delete;
  TGuiCall& operator=(const TGuiCall&) = delete;

  // Runs work on the GUI thread, then done(failure or null) on the io_context. Work that the bridge drops
  // completes with EGuiBridgeStopped. Called on the io_context's thread, it gives the GUI thread a moment
  // (kQuickAnswer) before it returns: most work is done in microseconds, and its outcome (with the replies
  // it queued) is then the io_context's next work, without the thread sleeping and being woken for it.
  void Call(std::function<void()> work, std::function<void(std::exception_ptr)> done);

  // On the GUI thread, in this call's work, while its caller still waits in Call: what the work queues
  // for the connection is looked at by the caller once Call returns, and needs no wake of its own.
  bool CallerWaitsHere() const;

  // No queued work will start any more and no outcome is delivered; waits for work that is running.
  void Cancel();

  struct TCore;

 private:
  // Long enough for a GUI thread that was asleep to wake and answer a short call; short against what
  // sleeping and being woken again costs.
  static constexpr std::chrono::microseconds kQuickAnswer{50};

  // Until the outcome of every call made so far has been handed to the io_context, or the time is up.
  void AwaitAnswer() const;

  IGuiBridge& bridge_;
  std::shared_ptr<TCore> core_;
  std::uint64_t calls_ = 0;  // made so far; the caller's thread only
};

}  // namespace kestrane
