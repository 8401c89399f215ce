#pragma once
// Printer and job change notifications: one server-wide pull subscription, polled on its own
// connection. Spooler events are reported with the familiar change flags; a lost subscription, a
// sequence gap or a server restart is reported as "discarded" and the caller refreshes everything.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Mutex.h"

namespace kestrane {

class TCupsConnection;

// Change flags, numbered as the callers of the familiar notification interface expect.
inline constexpr std::uint32_t PRINTER_CHANGE_ADD_PRINTER = 0x00000001;
inline constexpr std::uint32_t PRINTER_CHANGE_SET_PRINTER = 0x00000002;
inline constexpr std::uint32_t PRINTER_CHANGE_DELETE_PRINTER = 0x00000004;
inline constexpr std::uint32_t PRINTER_CHANGE_PRINTER = 0x000000FF;
inline constexpr std::uint32_t PRINTER_CHANGE_ADD_JOB = 0x00000100;
inline constexpr std::uint32_t PRINTER_CHANGE_SET_JOB = 0x00000200;
inline constexpr std::uint32_t PRINTER_CHANGE_DELETE_JOB = 0x00000400;
inline constexpr std::uint32_t PRINTER_CHANGE_WRITE_JOB = 0x00000800;
inline constexpr std::uint32_t PRINTER_CHANGE_JOB = 0x0000FF00;

struct TChangeEvent {
  std::uint32_t Flags = 0;
  std::string Event;  // the spooler's event name
  std::string Printer;
  int JobId = 0;
  int JobState = 0;
  int Sequence = 0;
};

struct TChangeBatch {
  bool Discarded = false;
  std::vector<TChangeEvent> Events;
};

// The flags of one spooler event (0 for events we do not report); a job that reached a terminal
// state (canceled, aborted, completed) is a deleted job.
std::uint32_t ChangeFlagsOf(std::string_view event, int jobState);

class TCupsChangeSubscription;

// Where a watcher reads its change batches; the spooler's subscription unless a test says otherwise.
class IChangeEventSource {
 public:
  virtual ~IChangeEventSource() = default;
  // Raises when the subscription is lost for good; the watcher then subscribes again.
  virtual TChangeBatch Poll() = 0;
  // The same for a reader content with what the spooler said up to `maxAge` ago; a subscription of
  // its own always asks.
  virtual TChangeBatch PollAtMostAged(std::chrono::milliseconds maxAge) {
    static_cast<void>(maxAge);
    return Poll();
  }
};

// A new server-wide subscription of the spooler; raises when the spooler cannot be reached.
std::unique_ptr<IChangeEventSource> OpenSpoolerChangeEvents();

// One subscription read by every watcher of the process: each reader gets every event once, in
// order, and a reader's poll asks the spooler only when the last answer is older than it allows, so
// watchers side by side cost the spooler what the most eager of them costs alone.
class TSharedChangeEvents : public std::enable_shared_from_this<TSharedChangeEvents> {
 public:
  explicit TSharedChangeEvents(std::function<std::unique_ptr<IChangeEventSource>()> open = OpenSpoolerChangeEvents);
  TSharedChangeEvents(const TSharedChangeEvents&) = delete;
  TSharedChangeEvents& operator=(const TSharedChangeEvents&) = delete;
  ~TSharedChangeEvents();

  // A reader of the events from now on; raises, as a subscription does, when the spooler cannot be
  // reached. The object must be owned by a shared_ptr.
  std::unique_ptr<IChangeEventSource> OpenReader();

 private:
  class TReader;
  struct TCursor {
    std::uint64_t Next = 0;  // the number of the first event it has not had
    bool Discarded = false;
  };

  TChangeBatch Poll(TCursor& cursor, std::chrono::milliseconds maxAge);
  void Forget(TCursor& cursor);
  void OpenLocked() REQUIRES(mutex_);
  void TrimLocked() REQUIRES(mutex_);

  std::function<std::unique_ptr<IChangeEventSource>()> open_;
  TMutex mutex_;
  std::unique_ptr<IChangeEventSource> source_ GUARDED_BY(mutex_);
  std::deque<TChangeEvent> events_ GUARDED_BY(mutex_);
  std::uint64_t first_ GUARDED_BY(mutex_) = 0;  // the number of events_.front()
  std::vector<TCursor*> cursors_ GUARDED_BY(mutex_);
  bool asked_ GUARDED_BY(mutex_) = false;
  std::chrono::steady_clock::time_point askedAt_ GUARDED_BY(mutex_);
};

class TCupsChangeSubscription {
 public:
  // Polling more often only loads the spooler; much less and a printer's change shows late. A job
  // someone waits for is followed faster (printing/watchers/PrintJobsWatcher.h).
  static constexpr std::chrono::milliseconds PollInterval{1000};

  TCupsChangeSubscription();
  ~TCupsChangeSubscription();
  TCupsChangeSubscription(const TCupsChangeSubscription&) = delete;
  TCupsChangeSubscription& operator=(const TCupsChangeSubscription&) = delete;

  // One round: the events since the last round, in order. Renews the lease when it runs low.
  TChangeBatch Poll();
  int SubscriptionId() const { return id_; }

 private:
  void Subscribe();
  void Renew();
  void Cancel();

  std::unique_ptr<TCupsConnection> connection_;
  int id_ = 0;
  int lastSequence_ = 0;
  std::chrono::steady_clock::time_point renewAt_;
};

}  // namespace kestrane
