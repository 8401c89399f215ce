#pragma once
// Records what the watcher's callbacks receive and lets a test wait until enough has arrived.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/Json.h"
#include "printing/watchers/PrintJobsWatcher.h"

namespace kestrane::test {

struct TCall {
  std::string Who;
  std::uint32_t JobId;
  Json Status;
  bool Last;
};

// Collects the callbacks' calls and lets a test wait until enough arrived.
class TCalls {
 public:
  TPrintJobUpdateEvent Callback(std::string who, std::function<void()> extra = {}) {
    return [this, who, extra](std::uint32_t id, const TPrintJobStatus& status, bool last) {
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({who, id, status.ToJSON(), last});
      }
      changed_.notify_all();
      if (extra) extra();
    };
  }
  std::vector<TCall> WaitFor(std::size_t count) {
    return WaitUntil([count](const std::vector<TCall>& calls) { return calls.size() >= count; });
  }
  std::vector<TCall> WaitUntil(const std::function<bool(const std::vector<TCall>&)>& done) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done(calls_); });
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TCall> calls_;
};

}  // namespace kestrane::test
