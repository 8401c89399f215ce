#pragma once
// Follows every spooled job through the server-wide change subscription and hands each change of a
// job to the callbacks subscribed for its id, until the job ends.
//
// A poller thread reads the notifications (one answer is one cycle) and splits them by job; jobs are
// partitioned over W status workers by id, so the statuses of one job are built, and delivered, in
// order by one worker with its own spooler connection. One dispatcher thread calls the callbacks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Mutex.h"
#include "platform/cups/CupsNotifications.h"
#include "printing/watchers/JobStatusBuilder.h"
#include "printing/queries/VexTypes.h"

namespace kestrane {

class TEventLog;
enum class TEventType;

// `update` is borrowed for the call; `last` marks the job's final status.
using TPrintJobUpdateEvent = std::function<void(std::uint32_t jobId, const TPrintJobStatus& update, bool last)>;

using IJobEventSource = IChangeEventSource;

// Reads one job's attributes; nothing when the spooler no longer knows the job.
using TJobFactsReader = std::function<std::optional<TJobFacts>(std::uint32_t jobId)>;

// Where the watcher gets its events and job attributes; the spooler unless a test says otherwise.
struct TPrintJobsWatcherSources {
  // Raises when the spooler cannot be reached or refuses the subscription.
  std::function<std::unique_ptr<IJobEventSource>()> OpenEvents;
  // Called once on each worker's own thread.
  std::function<TJobFactsReader()> OpenReader;
  // Nothing watched: the spooler is asked at the idle pace, and not at all while a watcher sharing
  // the subscription asks more often. A new subscription is answered by a poll at once. A watched job
  // is followed at the quick pace right after news of it and for its first moments of printing, when
  // a small job ends; each quiet poll then doubles the wait up to the active pace, and once no watched
  // job has moved for the quiet span, up to the quiet pace, until the next news. A poll costs the
  // spooler about 0.17 ms of its one thread, so the quick pace keeps it up to a sixth busier while it
  // lasts (a series of small jobs: 40% of a core against 38% at a 2 ms pace); a steady quick pace
  // would slow the very jobs it follows, and a job waiting on a stopped queue would cost the spooler
  // 60 questions a second.
  std::chrono::milliseconds PollInterval = 2 * TCupsChangeSubscription::PollInterval;
  std::chrono::milliseconds ActivePollInterval{15};
  std::chrono::milliseconds QuickPollInterval{1};
  std::chrono::milliseconds QuickPrintingSpan{100};
  std::chrono::milliseconds QuietSpan{3000};
  std::chrono::milliseconds QuietPollInterval{1000};
  std::chrono::milliseconds FirstRetry{500};
  std::chrono::milliseconds LastRetry{10000};
  std::string ServerName;

  // With `shared`, the subscription is the one every watcher given it reads.
  static TPrintJobsWatcherSources Spooler(std::shared_ptr<TSharedChangeEvents> shared = nullptr);
};

class TPrintJobsWatcher {
 public:
  using TToken = std::uint64_t;

  // eventLog is borrowed and may be null; workerCount 0 or less means one per usable processor.
  TPrintJobsWatcher(TEventLog* eventLog, int workerCount,
                    TPrintJobsWatcherSources sources = TPrintJobsWatcherSources::Spooler());
  // Stops every thread; no callback runs after it returns.
  ~TPrintJobsWatcher();
  TPrintJobsWatcher(const TPrintJobsWatcher&) = delete;
  TPrintJobsWatcher& operator=(const TPrintJobsWatcher&) = delete;

  void Start();

  // Any thread, also inside a callback. A job that ended before this call still gets its final
  // status, through the dispatcher like any other.
  TToken SubscribeJob(std::uint32_t jobId, TPrintJobUpdateEvent callback);
  // From another thread both wait for a callback in flight, and the removed callbacks are skipped
  // even in a dispatch already under way. Inside a callback they return at once and the dispatch in
  // progress still reaches every callback it started with.
  void Unsubscribe(TToken token);
  void UnsubscribeJob(std::uint32_t jobId);
  // The jobs someone follows, each once.
  std::vector<std::uint32_t> FollowedJobs() { return SubscribedJobs(); }

  unsigned WorkerCount() const { return static_cast<unsigned>(workers_.size()); }

 private:
  struct TEntry {
    TToken Token = 0;
    TPrintJobUpdateEvent Callback;
    std::atomic<bool> Active{true};
    std::uint64_t Since = 0;  // the subscription's number: answers read before it say nothing of its job
    // The job this entry follows, from the first answer read after it subscribed; the dispatcher's own.
    std::optional<std::string> Identity;
  };
  // What a worker learnt of a job, for the dispatcher to hand to each entry it concerns.
  struct TBuilt {
    enum class TAnswer { Unread, Unknown, Read };  // no answer; the spooler knows no such job; facts
    TPrintJobStatus Status;
    TAnswer Answer = TAnswer::Unread;
    std::string Identity;  // of the job read, with Read
    bool Deliver = true;   // false: an answer that only tells which job carries the id
    std::uint64_t ReadAfter = 0;  // subscriptions made before the answer was asked for
  };
  struct TWorkItem {
    std::uint32_t JobId = 0;
    bool Lookup = false;  // no events: only a look-up that reports an ended job
    std::vector<TJobCycleEvent> Events;
    std::string Printer;
  };
  struct TWorker {
    TMutex Mutex;
    std::condition_variable Wake;
    std::deque<TWorkItem> Items GUARDED_BY(Mutex);
    std::thread Thread;
  };

  void PollLoop();
  bool OpenEvents(std::unique_ptr<IJobEventSource>& events, std::chrono::milliseconds& retry, bool& down);
  // Watched jobs that started printing, with when the watcher heard of it; the poller's own.
  using TPrintingSince = std::map<std::uint32_t, std::chrono::steady_clock::time_point>;

  // True when an event was of a watched job.
  bool Distribute(const std::vector<TChangeEvent>& events, TPrintingSince& printing);
  void ScheduleLookups(const std::vector<std::uint32_t>& jobIds);
  void Schedule(TWorkItem item);
  void WorkLoop(TWorker& worker);
  std::optional<TBuilt> Build(TJobFactsReader& reader, const TWorkItem& item);
  void DispatchLoop();
  void Dispatch(const TBuilt& built);
  // The status `entry` is to hear of `built`, if any; `gone` is made when an entry's job has left.
  static const TPrintJobStatus* StatusFor(TEntry& entry, const TBuilt& built, std::optional<TPrintJobStatus>& gone);
  std::vector<std::uint32_t> SubscribedJobs();
  bool Watching();
  bool WaitForStop(std::chrono::milliseconds period);
  // Waits `pace` while a job is watched, else the idle pace; `subscribed` tells whether a new
  // subscription cut the wait short. True when the watcher stops.
  bool WaitForNextPoll(std::chrono::milliseconds pace, bool& subscribed);
  bool OnDispatcher() const;
  void WaitForCallbackInFlight();
  void Log(TEventType type, const std::string& message);

  TEventLog* eventLog_;
  TPrintJobsWatcherSources sources_;
  std::vector<std::unique_ptr<TWorker>> workers_;

  TMutex mutex_;  // subscriptions, the status queue and stopping
  std::condition_variable changed_;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> stop_{false};  // read by the workers without the lock
  bool started_ GUARDED_BY(mutex_) = false;
  TToken nextToken_ GUARDED_BY(mutex_) = 1;
  std::map<std::uint32_t, std::vector<std::shared_ptr<TEntry>>> subscriptions_ GUARDED_BY(mutex_);
  std::deque<TBuilt> statuses_ GUARDED_BY(mutex_);
  std::atomic<std::uint64_t> subscribed_{0};  // subscriptions made so far; numbers them
  bool pollSoon_ GUARDED_BY(mutex_) = false;  // a subscription wants the next poll now
  // The latest events of jobs nobody watched yet, oldest first: a job is often subscribed only once
  // its data is sent, after the spooler has told of its creation.
  std::deque<TWorkItem> unwatched_ GUARDED_BY(mutex_);

  // Held while a callback runs; a callback may subscribe, which takes mutex_.
  TMutex callMutex_ ACQUIRED_BEFORE(mutex_);
  std::thread poller_;
  std::thread dispatcher_;
  std::atomic<std::thread::id> dispatcherId_{};
};

}  // namespace kestrane
