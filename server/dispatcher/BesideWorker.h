#pragma once
// Work that would hold the GUI thread (network exchanges, connects, conversions, device and spooler
// writes) runs on a thread of the dispatcher's own, one piece at a time in the order it was handed over,
// and its outcome is posted back to the GUI thread. The thread starts with the first piece and ends when
// nothing is left, so a page that never needs it costs no thread.
//
// Stop tells the running piece to give up (its stop token), drops what is queued, turns outcomes not
// delivered yet into nothing (an outcome running on the GUI thread is waited for) and joins the thread,
// which the stop lets go within moments: every wait of the work on a peer or a program watches the
// token. On the GUI thread the thread is not joined but handed to the bridge's keeper, which joins it
// once it ends, so the GUI thread never waits for a page's work; the thread then holds only what the
// worker shares with it, never the worker.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/Exceptions.h"
#include "core/GuiBridge.h"
#include "server/dispatcher/SessionGuard.h"

namespace kestrane {

using TBesideWork = std::function<void(std::stop_token)>;
using TBesideOutcome = std::function<void(std::exception_ptr)>;

// The page has handed over more work than is held for it.
class EBesideBusy : public Exception {
 public:
  EBesideBusy() : Exception("Too many requests of this page are waiting to be processed") {}
};

// The wait for the GUI thread was given up: the work beside it is being stopped.
class EBesideStopped : public Exception {
 public:
  EBesideStopped() : Exception("The request was stopped") {}
};

inline constexpr std::size_t kMaxBesideQueue = 1024;

class TBesideWorker {
 public:
  explicit TBesideWorker(IGuiBridge& gui) : gui_(gui), state_(std::make_shared<TState>(gui)) {}
  ~TBesideWorker() { Stop(); }
  TBesideWorker(const TBesideWorker&) = delete;
  TBesideWorker& operator=(const TBesideWorker&) = delete;

  // work runs beside the GUI thread, then outcome(its failure or null) on the GUI thread, unless Stop
  // came first. A full queue or a stopped worker gives the outcome its failure at once, on this thread.
  void Run(TBesideWork work, TBesideOutcome outcome);
  void Stop();

  IGuiBridge& Gui() const { return gui_; }
  // Runs fn on the GUI thread and waits for it, from beside it; gives up with EBesideStopped when the
  // worker stops meanwhile. On the GUI thread fn runs at once.
  void WaitOnGui(const std::function<void()>& fn);

 private:
  struct TPiece {
    TBesideWork work;
    TBesideOutcome outcome;
  };
  // What the thread uses: shared, so that a thread handed to the keeper never reaches the worker.
  struct TState {
    explicit TState(IGuiBridge& gui) : gui(gui) {}
    IGuiBridge& gui;  // not used once stopped
    TSessionGuard guard;
    std::stop_source stop;
    std::mutex lock;
    std::deque<TPiece> queue;  // under lock
    bool looping = false;      // under lock: the thread takes what is queued
    bool stopped = false;      // under lock
  };
  static void Loop(const std::shared_ptr<TState>& state);
  static void Deliver(TState& state, TBesideOutcome outcome, std::exception_ptr failure);

  IGuiBridge& gui_;
  std::shared_ptr<TState> state_;
  std::thread thread_;  // joined before a new one starts, and by Stop
};

}  // namespace kestrane
