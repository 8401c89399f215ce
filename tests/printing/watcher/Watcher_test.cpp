#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/EventLog.h"
#include "printing/queries/PrintJobStatusNames.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "printing/watcher/StatusRecorder.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane {
namespace {

// The spooler as the test scripts it: batches handed out one per poll, and job attributes by id.
struct TScript {
  std::mutex Mutex;
  std::deque<TChangeBatch> Batches;
  std::map<std::uint32_t, TJobFacts> Jobs;
  int FailOpens = 0;
  int Polls = 0;

  void Push(TChangeBatch batch) {
    std::lock_guard lock(Mutex);
    Batches.push_back(std::move(batch));
  }
  void SetJob(std::uint32_t id, int state) {
    std::lock_guard lock(Mutex);
    Jobs[id].State = state;
  }
};

class TScriptedEvents : public IJobEventSource {
 public:
  explicit TScriptedEvents(TScript& script) : script_(script) {}
  TChangeBatch Poll() override {
    std::lock_guard lock(script_.Mutex);
    ++script_.Polls;
    if (script_.Batches.empty()) return {};
    TChangeBatch batch = std::move(script_.Batches.front());
    script_.Batches.pop_front();
    return batch;
  }

 private:
  TScript& script_;
};

TPrintJobsWatcherSources ScriptedSources(TScript& script) {
  TPrintJobsWatcherSources sources;
  sources.OpenEvents = [&script]() -> std::unique_ptr<IJobEventSource> {
    std::lock_guard lock(script.Mutex);
    if (script.FailOpens > 0) {
      --script.FailOpens;
      throw std::runtime_error("connection refused");
    }
    return std::make_unique<TScriptedEvents>(script);
  };
  sources.OpenReader = [&script]() -> TJobFactsReader {
    return [&script](std::uint32_t id) -> std::optional<TJobFacts> {
      std::lock_guard lock(script.Mutex);
      auto it = script.Jobs.find(id);
      if (it == script.Jobs.end()) return std::nullopt;
      return it->second;
    };
  };
  sources.PollInterval = std::chrono::milliseconds(1);
  sources.FirstRetry = std::chrono::milliseconds(1);
  sources.LastRetry = std::chrono::milliseconds(4);
  sources.ServerName = "test";
  return sources;
}

TChangeEvent Event(int jobId, const char* name, int state, std::uint32_t flags) {
  TChangeEvent e;
  e.JobId = jobId;
  e.Event = name;
  e.JobState = state;
  e.Flags = flags;
  e.Printer = "queue";
  return e;
}

// A job's two statuses from its creation and first state in one cycle to its end in the next.
void ExpectCreatedThenCompleted(const std::vector<test::TCall>& seen, const char* firstState) {
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Status["state-description"], firstState);
  EXPECT_EQ(seen[0].Status["change-reason-description"], "ADD_JOB,SET_JOB");
  EXPECT_FALSE(seen[0].Last);
  EXPECT_EQ(seen[1].Status["state-description"], "PRINTED,COMPLETE");
  EXPECT_TRUE(seen[1].Last);
}

struct WatcherTest : ::testing::Test {
  test::TempDir dir;
  TEventLog log{dir / "events.log", "test", false};
  TScript script;
  test::TCalls calls;

  int Polls() {
    std::lock_guard lock(script.Mutex);
    return script.Polls;
  }
  // Waits until the poller has asked for, and handed on, everything pushed so far.
  void WaitUntilPolled() {
    int after = 0;
    ASSERT_TRUE(test::WaitUntil([&] {
      std::lock_guard lock(script.Mutex);
      if (!script.Batches.empty()) return false;
      if (after == 0) after = script.Polls + 1;
      return script.Polls > after;
    }));
  }

  std::string LogText() {
    std::string text;
    for (const auto& entry : TEventLog::ReadEntries(log.File())) text += entry.message + "\n";
    return text;
  }
};

TEST_F(WatcherTest, MergesOneCycleIntoOneStatusAndEndsTheSubscriptionWithTheLast) {
  script.SetJob(7, 5);
  TPrintJobsWatcher watcher(&log, 2, ScriptedSources(script));
  watcher.SubscribeJob(7, calls.Callback("a"));
  watcher.Start();
  script.Push({false,
               {Event(7, "job-created", 4, PRINTER_CHANGE_ADD_JOB), Event(7, "job-state-changed", 5, PRINTER_CHANGE_SET_JOB),
                Event(8, "job-created", 3, PRINTER_CHANGE_ADD_JOB)}});
  script.Push({false, {Event(7, "job-completed", 9, PRINTER_CHANGE_DELETE_JOB)}});
  script.Push({false, {Event(7, "job-state-changed", 9, PRINTER_CHANGE_DELETE_JOB)}});
  std::vector<test::TCall> seen = calls.WaitFor(2);
  ExpectCreatedThenCompleted(seen, "SPOOLING,PRINTING");
  // The third batch repeats the end; nobody is subscribed any more. A later status of another job
  // shows the queue moved on past it.
  script.SetJob(9, 3);
  watcher.SubscribeJob(9, calls.Callback("b"));
  script.Push({false, {Event(9, "job-created", 3, PRINTER_CHANGE_ADD_JOB)}});
  seen = calls.WaitFor(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].Who, "b");
}

TEST_F(WatcherTest, UnsubscribingInsideACallbackSkipsNothingOfThisStatusAndEverythingAfter) {
  script.SetJob(3, 3);
  script.SetJob(4, 3);
  TPrintJobsWatcher watcher(&log, 1, ScriptedSources(script));
  watcher.SubscribeJob(3, calls.Callback("first", [&] { watcher.UnsubscribeJob(3); }));
  watcher.SubscribeJob(3, calls.Callback("second"));
  watcher.SubscribeJob(4, calls.Callback("other"));
  watcher.Start();
  script.Push({false, {Event(3, "job-created", 3, PRINTER_CHANGE_ADD_JOB)}});
  script.Push({false, {Event(3, "job-progress", 5, PRINTER_CHANGE_WRITE_JOB), Event(4, "job-created", 3, PRINTER_CHANGE_ADD_JOB)}});
  const std::vector<test::TCall> seen = calls.WaitFor(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Who, "first");
  EXPECT_EQ(seen[1].Who, "second");
  EXPECT_EQ(seen[2].Who, "other");
}

TEST_F(WatcherTest, ATokenRemovesOneCallbackAndTheSameCallbackTwiceIsCalledTwice) {
  script.SetJob(3, 3);
  TPrintJobsWatcher watcher(&log, 1, ScriptedSources(script));
  const auto token = watcher.SubscribeJob(3, calls.Callback("gone"));
  watcher.SubscribeJob(3, calls.Callback("twice"));
  watcher.SubscribeJob(3, calls.Callback("twice"));
  watcher.Unsubscribe(token);
  watcher.Start();
  script.Push({false, {Event(3, "job-created", 3, PRINTER_CHANGE_ADD_JOB)}});
  const std::vector<test::TCall> seen = calls.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Who, "twice");
  EXPECT_EQ(seen[1].Who, "twice");
}

TEST_F(WatcherTest, AThrowingCallbackIsLoggedAndDispatchingGoesOn) {
  script.SetJob(3, 5);
  TPrintJobsWatcher watcher(&log, 1, ScriptedSources(script));
  watcher.SubscribeJob(3, [](std::uint32_t, const TPrintJobStatus&, bool) { throw std::runtime_error("page gone"); });
  watcher.SubscribeJob(3, calls.Callback("after"));
  watcher.Start();
  script.Push({false, {Event(3, "job-created", 3, PRINTER_CHANGE_ADD_JOB)}});
  script.Push({false, {Event(3, "job-completed", 9, PRINTER_CHANGE_DELETE_JOB)}});
  const std::vector<test::TCall> seen = calls.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].Last);
  EXPECT_NE(LogText().find("page gone"), std::string::npos);
}

// A job can end before its subscriber appears, or while the events that say so are lost.
TEST_F(WatcherTest, AnEndedJobFoundByALookUpGetsExactlyOneFinalStatus) {
  const struct {
    const char* Name;
    bool Discard;  // ended after subscribing, but the notifications were dropped
    bool Known;
  } cases[] = {{"completed before subscribing", false, true},
               {"gone before subscribing", false, false},
               {"ended while events were lost", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScript local;
    test::TCalls seenCalls;
    TPrintJobsWatcher watcher(&log, 3, ScriptedSources(local));
    watcher.Start();
    if (c.Discard) local.SetJob(11, 5);
    if (!c.Discard && c.Known) local.SetJob(11, 9);
    watcher.SubscribeJob(11, seenCalls.Callback("late"));
    if (c.Discard) {
      local.SetJob(11, 9);
      local.Push({true, {}});
    }
    // A second look-up of the same ended job finds nobody subscribed.
    local.Push({true, {}});
    std::vector<test::TCall> seen = seenCalls.WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].Last);
    EXPECT_EQ(seen[0].Status["state-description"], c.Known ? "PRINTED,COMPLETE" : "DELETED");
    local.SetJob(12, 3);
    watcher.SubscribeJob(12, seenCalls.Callback("marker"));
    local.Push({false, {Event(12, "job-created", 3, PRINTER_CHANGE_ADD_JOB)}});
    seen = seenCalls.WaitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].Who, "marker");
  }
}

// The idle pace is an hour here: every status below arrives only because a subscription and a
// watched job make the watcher poll at once and then often.
TEST_F(WatcherTest, ASubscriptionPollsAtOnceAndAWatchedJobIsFollowedAtTheActivePace) {
  TPrintJobsWatcherSources sources = ScriptedSources(script);
  sources.PollInterval = std::chrono::hours(1);
  sources.ActivePollInterval = std::chrono::milliseconds(1);
  TPrintJobsWatcher watcher(&log, 2, sources);
  watcher.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return Polls() >= 1; }));
  script.SetJob(5, 3);
  script.Push({false, {Event(5, "job-created", 3, PRINTER_CHANGE_ADD_JOB)}});
  watcher.SubscribeJob(5, calls.Callback("page"));
  std::vector<test::TCall> seen = calls.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].JobId, 5u);
  EXPECT_EQ(seen[0].Status["change-reason-description"], "ADD_JOB");
  EXPECT_FALSE(seen[0].Last);
  script.Push({false, {Event(5, "job-state-changed", 5, PRINTER_CHANGE_SET_JOB)}});
  script.Push({false, {Event(5, "job-completed", 9, PRINTER_CHANGE_DELETE_JOB)}});
  seen = calls.WaitFor(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].Status["state-description"], "PRINTING");
  EXPECT_TRUE(seen[2].Last);
}

// A page subscribes once its data is sent; what the spooler said of the job before that is not lost.
TEST_F(WatcherTest, EventsOfAJobBeforeItsSubscriptionReachTheLateSubscriberFirst) {
  TPrintJobsWatcher watcher(&log, 2, ScriptedSources(script));
  watcher.Start();
  script.SetJob(6, 5);
  script.Push({false,
               {Event(6, "job-created", 3, PRINTER_CHANGE_ADD_JOB), Event(6, "job-state-changed", 5, PRINTER_CHANGE_SET_JOB),
                Event(4, "job-created", 3, PRINTER_CHANGE_ADD_JOB)}});
  WaitUntilPolled();
  watcher.SubscribeJob(6, calls.Callback("late"));
  script.Push({false, {Event(6, "job-completed", 9, PRINTER_CHANGE_DELETE_JOB)}});
  const std::vector<test::TCall> seen = calls.WaitFor(2);
  ExpectCreatedThenCompleted(seen, "PRINTING");
}

TEST_F(WatcherTest, AnUnreachableSpoolerIsReportedOnceAndRetried) {
  script.FailOpens = 3;
  script.SetJob(5, 3);
  TPrintJobsWatcher watcher(&log, 1, ScriptedSources(script));
  watcher.SubscribeJob(5, calls.Callback("a"));
  watcher.Start();
  script.Push({false, {Event(5, "job-created", 3, PRINTER_CHANGE_ADD_JOB)}});
  ASSERT_EQ(calls.WaitFor(1).size(), 1u);
  const std::string text = LogText();
  EXPECT_NE(text.find("Print Jobs Watcher is not running."), std::string::npos);
  EXPECT_EQ(text.find("Print Jobs Watcher is not running."), text.rfind("Print Jobs Watcher is not running."));
}

TEST_F(WatcherTest, DestroyWithoutStartAndWithWorkQueuedReturns) {
  { TPrintJobsWatcher idle(&log, 2, ScriptedSources(script)); }
  TPrintJobsWatcher watcher(&log, 0, ScriptedSources(script));
  EXPECT_EQ(watcher.WorkerCount(), WatcherWorkerCount(0));
  watcher.SubscribeJob(1, calls.Callback("a"));
  watcher.Start();
}

}  // namespace
}  // namespace kestrane
