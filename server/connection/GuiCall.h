#pragma once
// A connection's calls to the GUI thread, one at a time. The work is queued on the bridge and its outcome
// comes back to the connection's io_context, so the connection keeps sending queued replies while the
// GUI thread works, and never blocks on the GUI thread itself: a shutdown that runs on the GUI thread
// cannot deadlock with it.

#include <condition_variable>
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
  // completes with EGuiBridgeStopped.
  void Call(std::function<void()> work, std::function<void(std::exception_ptr)> done);

  // No queued work will start any more and no outcome is delivered; waits for work that is running.
  void Cancel();

  struct TCore;

 private:
  IGuiBridge& bridge_;
  std::shared_ptr<TCore> core_;
};

}  // namespace kestrane
