/*
 * Each callback made by Callback appends its tag, the delivered flags and the update's JSON to one
 * list under a mutex, then wakes every waiter on the condition variable. All copies that list out
 * under the lock, and Of filters the copy by tag. WaitFor filters inside the wait predicate, which
 * runs once at the start and again after each wake-up. The free predicates sort events: a list
 * refresh is an update equal to a single Parameters entry, a default change carries an IsDefault
 * key, and Names matches the Name of any other update.
 */
#pragma once
// Records the printer events several subscribers receive, in the one order the watcher delivered them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/Json.h"
#include "printing/watchers/PrintersWatcher.h"

namespace kestrane::test {

struct TPrinterEvent {
  std::string Tag;
  std::uint32_t Flags = 0;
  Json Update;
};

inline bool IsListRefresh(const TPrinterEvent& e) { return e.Update == Json{{"Parameters", "Printers_List_Refreshed"}}; }
inline bool IsDefaultChange(const TPrinterEvent& e) { return e.Update.contains("IsDefault"); }
inline bool Names(const TPrinterEvent& e, const std::string& printer) {
  // Default-change updates are excluded even when their Name matches, and an update with no Name
  // reads as an empty name.
  return !IsDefaultChange(e) && e.Update.value("Name", "") == printer;
}

class TPrinterEvents {
 public:
  TPrintUpdateEvent Callback(const std::string& tag) {
    return [this, tag](std::uint32_t flags, const TExtendedInfoPrinter& update, bool last) {
      // A delivery with last set fails the test but is still recorded below.
      EXPECT_FALSE(last);
      {
        std::lock_guard lock(mutex_);
        events_.push_back({tag, flags, update.ToJSON()});
      }
      // The lock is released before notifying, so a woken WaitFor can take the mutex at once.
      changed_.notify_all();
    };
  }

  std::vector<TPrinterEvent> All() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<TPrinterEvent> Of(const std::string& tag) {
    std::vector<TPrinterEvent> mine;
    for (const auto& e : All())
      if (e.Tag == tag) mine.push_back(e);
    return mine;
  }
  // Waits until `done` holds for the events of `tag`; fails the test when that takes too long.
  std::vector<TPrinterEvent> WaitFor(const std::string& tag,
                                      const std::function<bool(const std::vector<TPrinterEvent>&)>& done,
                                      std::chrono::seconds limit = std::chrono::seconds(15)) {
    std::unique_lock lock(mutex_);
    auto mine = [&] {
      std::vector<TPrinterEvent> selected;
      for (const auto& e : events_)
        if (e.Tag == tag) selected.push_back(e);
      return selected;
    };
    // With a predicate, wait_for returns the predicate's final value, so false means the limit
    // passed before `done` held.
    const bool reached = changed_.wait_for(lock, limit, [&] { return done(mine()); });
    EXPECT_TRUE(reached) << "the expected printer events did not arrive for " << tag;
    return mine();
  }
  // Waits for an event of `tag` about the printer.
  std::vector<TPrinterEvent> WaitForPrinter(const std::string& tag, const std::string& printer) {
    return WaitFor(tag, [&](const auto& events) {
      return std::any_of(events.begin(), events.end(), [&](const TPrinterEvent& e) { return Names(e, printer); });
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TPrinterEvent> events_;
};

}  // namespace kestrane::test
