#include "printing/documents/OfficeKeeper.h"

#include "printing/documents/OfficeProfile.h"

namespace kestrane {

// One document's turn: it has the instance alone and gives it back, when it still serves, however the
// conversion ends. A stop while it waits for the turn leaves it without one.
class TOfficeKeeper::TTurn {
 public:
  TTurn(TOfficeKeeper& keeper, std::chrono::seconds idle, const std::stop_token& stop) : keeper_(keeper) {
    std::unique_lock guard(keeper_.lock_);
    taken = keeper_.changed_.wait(guard, stop, [this] { return !keeper_.busy_; });
    if (!taken) return;
    keeper_.busy_ = true;
    keeper_.idle_ = idle;
    instance = std::move(keeper_.instance_);
  }
  ~TTurn() {
    if (!taken) return;
    if (instance && !instance->Serves()) instance.reset();
    {
      const std::lock_guard guard(keeper_.lock_);
      keeper_.instance_ = std::move(instance);
      keeper_.busy_ = false;
      keeper_.lastUse_ = TClock::now();
    }
    keeper_.changed_.notify_all();
  }
  TTurn(const TTurn&) = delete;
  TTurn& operator=(const TTurn&) = delete;

  bool taken = false;
  std::unique_ptr<TOfficeInstance> instance;

 private:
  TOfficeKeeper& keeper_;
};

TOfficeKeeper::TOfficeKeeper() : watcher_([this] { Watch(); }) {}

TOfficeKeeper::~TOfficeKeeper() {
  {
    const std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

TOfficeReply TOfficeKeeper::Convert(const TOfficeTools& tools, const std::string& owner, const std::string& module,
                                    const std::string& source, const std::string& target, const std::string& password,
                                    const std::stop_token& stop) {
  TTurn turn(*this, tools.idle, stop);
  if (!turn.taken) {
    TOfficeReply reply;
    reply.stopped = true;
    return reply;
  }
  const TClock::time_point deadline = TClock::now() + tools.timeout;
  for (bool retried = false;; retried = true) {
    if (turn.instance && turn.instance->Owner() != owner) {
      // Its profile goes with it: nothing in it needs saving. It is ended beside the new owner's start,
      // by the watching thread: killing it and waiting for its processes took a quarter of a second
      // that the new owner's document waited for, and it serves nobody from here on.
      EndBeside(std::move(turn.instance));
    }
    if (turn.instance && (!turn.instance->Serves() || !turn.instance->Runs(tools))) turn.instance.reset();
    const bool reused = turn.instance != nullptr;
    if (!reused)
      turn.instance = std::make_unique<TOfficeInstance>(tools, owner, PristineOfficeProfile(tools, deadline, stop));
    TOfficeReply reply = turn.instance->Convert(module, source, target, password, deadline, stop);
    // An instance that ended while idle is not the document's doing: a fresh one gets it.
    if (reply.status == kOfficeGone && !reply.timedOut && !reply.stopped && reused && !retried) continue;
    return reply;
  }
}

void TOfficeKeeper::EndBeside(std::unique_ptr<TOfficeInstance> instance) {
  {
    const std::lock_guard guard(lock_);
    ending_.push_back(std::move(instance));
  }
  changed_.notify_all();
}

void TOfficeKeeper::EndAbandoned(std::unique_lock<std::mutex>& guard) {
  while (!ending_.empty()) {
    std::vector<std::unique_ptr<TOfficeInstance>> ending = std::move(ending_);
    ending_.clear();
    guard.unlock();
    for (auto& instance : ending) {
      instance->Abandon();
      instance.reset();
    }
    guard.lock();
  }
}

void TOfficeKeeper::Watch() {
  std::unique_lock guard(lock_);
  while (!stopping_) {
    if (!ending_.empty()) {
      EndAbandoned(guard);
      continue;
    }
    if (!instance_ || busy_) {
      changed_.wait(guard);
      continue;
    }
    const TClock::time_point until = lastUse_ + idle_;
    if (TClock::now() < until) {
      changed_.wait_until(guard, until);
      continue;
    }
    std::unique_ptr<TOfficeInstance> ending = std::move(instance_);
    guard.unlock();
    ending.reset();
    guard.lock();
  }
  EndAbandoned(guard);
  std::unique_ptr<TOfficeInstance> ending = std::move(instance_);
  guard.unlock();
}

TOfficeKeeper& OfficeKeeper() {
  static TOfficeKeeper keeper;
  return keeper;
}

}  // namespace kestrane
