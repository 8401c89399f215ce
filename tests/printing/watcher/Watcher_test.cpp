#include <gtest/gtest.h>

#include <cups/ipp.h>

#include <stdexcept>

#include "core/EventLog.h"
#include "fixtures/ScriptedSpooler.h"
#include "printing/queries/PrintJobStatusNames.h"
#include "printing/watcher/StatusRecorder.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane {
namespace {

using test::JobEvent;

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
  test::TScriptedSpooler script;
  test::TCalls calls;

  // Waits until the poller has asked for, and handed on, everything pushed so far.
  void WaitUntilPolled() {
    int after = 0;
    ASSERT_TRUE(test::WaitUntil([&] {
      if (!script.Drained()) return false;
      if (after == 0) after = script.Polls() + 1;
      return script.Polls() > after;
    }));
  }

  std::string LogText() {
    std::string text;
    for (const auto& entry : TEventLog::ReadEntries(log.File())) text += entry.message + "\n";
    return text;
  }
};

TEST_F(WatcherTest, MergesOneCycleIntoOneStatusAndEndsTheSubscriptionWithTheLast) {
  script.SetJob(7, IPP_JSTATE_PROCESSING);
  TPrintJobsWatcher watcher(&log, 2, script.Sources());
  watcher.SubscribeJob(7, calls.Callback("a"));
  watcher.Start();
  script.Push({false,
               {JobEvent(7, "job-created", IPP_JSTATE_HELD, PRINTER_CHANGE_ADD_JOB), JobEvent(7, "job-state-changed", IPP_JSTATE_PROCESSING, PRINTER_CHANGE_SET_JOB),
                JobEvent(8, "job-created", IPP_JSTATE_PENDING, PRINTER_CHANGE_ADD_JOB)}});
  script.Push({false, {JobEvent(7, "job-completed", IPP_JSTATE_COMPLETED, PRINTER_CHANGE_DELETE_JOB)}});
  script.Push({false, {JobEvent(7, "job-state-changed", IPP_JSTATE_COMPLETED, PRINTER_CHANGE_DELETE_JOB)}});
  std::vector<test::TCall> seen = calls.WaitFor(2);
  ExpectCreatedThenCompleted(seen, "SPOOLING,PRINTING");
  // The third batch repeats the end; nobody is subscribed any more. A later status of another job
  // shows the queue moved on past it.
  script.SetJob(9, IPP_JSTATE_PENDING);
  watcher.SubscribeJob(9, calls.Callback("b"));
  script.Push({false, {JobEvent(9, "job-created", IPP_JSTATE_PENDING, PRINTER_CHANGE_ADD_JOB)}});
  seen = calls.WaitFor(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].Who, "b");
}

TEST_F(WatcherTest, UnsubscribingInsideACallbackSkipsNothingOfThisStatusAndEverythingAfter) {
  script.SetJob(3, IPP_JSTATE_PENDING);
  script.SetJob(4, IPP_JSTATE_PENDING);
  TPrintJobsWatcher watcher(&log, 1, script.Sources());
  watcher.SubscribeJob(3, calls.Callback("first", [&] { watcher.UnsubscribeJob(3); }));
  watcher.SubscribeJob(3, calls.Callback("second"));
  watcher.SubscribeJob(4, calls.Callback("other"));
  watcher.Start();
  script.Push({false, {JobEvent(3, "job-created", IPP_JSTATE_PENDING, PRINTER_CHANGE_ADD_JOB)}});
  script.Push({false, {JobEvent(3, "job-progress", IPP_JSTATE_PROCESSING, PRINTER_CHANGE_WRITE_JOB), JobEvent(4, "job-created", IPP_JSTATE_PENDING, PRINTER_CHANGE_ADD_JOB)}});
  const std::vector<test::TCall> seen = calls.WaitFor(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Who, "first");
  EXPECT_EQ(seen[1].Who, "second");
  EXPECT_EQ(seen[2].Who, "other");
}

TEST_F(WatcherTest, ATokenRemovesOneCallbackAndTheSameCallbackTwiceIsCalledTwice) {
  script.SetJob(3, IPP_JSTATE_PENDING);
  TPrintJobsWatcher watcher(&log, 1, script.Sources());
  const auto token = watcher.SubscribeJob(3, calls.Callback("gone"));
  watcher.SubscribeJob(3, calls.Callback("twice"));
  watcher.SubscribeJob(3, calls.Callback("twice"));
  watcher.Unsubscribe(token);
  watcher.Start();
  script.Push({false, {JobEvent(3, "job-created", IPP_JSTATE_PENDING, PRINTER_CHANGE_ADD_JOB)}});
  const std::vector<test::TCall> seen = calls.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Who, "twice");
  EXPECT_EQ(seen[1].Who, "twice");
}

TEST_F(WatcherTest, AThrowingCallbackIsLoggedAndDispatchingGoesOn) {
  script.SetJob(3, IPP_JSTATE_PROCESSING);
  TPrintJobsWatcher watcher(&log, 1, script.Sources());
  watcher.SubscribeJob(3, [](std::uint32_t, const TPrintJobStatus&, bool) { throw std::runtime_error("page gone"); });
  watcher.SubscribeJob(3, calls.Callback("after"));
  watcher.Start();
  script.Push({false, {JobEvent(3, "job-created", IPP_JSTATE_PENDING, PRINTER_CHANGE_ADD_JOB)}});
  script.Push({false, {JobEvent(3, "job-completed", IPP_JSTATE_COMPLETED, PRINTER_CHANGE_DELETE_JOB)}});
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
    test::TScriptedSpooler local;
    test::TCalls seenCalls;
    TPrintJobsWatcher watcher(&log, 3, local.Sources());
    watcher.Start();
    if (c.Discard) local.SetJob(11, IPP_JSTATE_PROCESSING);
    if (!c.Discard && c.Known) local.SetJob(11, IPP_JSTATE_COMPLETED);
    watcher.SubscribeJob(11, seenCalls.Callback("late"));
    if (c.Discard) {
      local.SetJob(11, IPP_JSTATE_COMPLETED);
      local.Push({true, {}});
    }
    // A second look-up of the same ended job finds nobody subscribed.
    local.Push({true, {}});
    std::vector<test::TCall> seen = seenCalls.WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].Last);
    EXPECT_EQ(seen[0].Status["state-description"], c.Known ? "PRINTED,COMPLETE" : "DELETED");
    local.SetJob(12, IPP_JSTATE_PENDING);
    watcher.SubscribeJob(12, seenCalls.Callback("marker"));
    local.Push({false, {JobEvent(12, "job-created", IPP_JSTATE_PENDING, PRINTER_CHANGE_ADD_JOB)}});
    seen = seenCalls.WaitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].Who, "marker");
  }
}

// The spooler lost job 5 and gave its id to another job, which a second page follows: the first page
// hears its own job end as deleted, the second page hears its job, and neither hears the other's.
TEST_F(WatcherTest, AnIdGivenToAnotherJobEndsTheFirstJobDeletedAndFollowsTheSecond) {
  script.SetJob(5, IPP_JSTATE_PROCESSING, "first job");
  TPrintJobsWatcher watcher(&log, 2, script.Sources());
  watcher.Start();
  watcher.SubscribeJob(5, calls.Callback("first"));
  script.Push({false, {JobEvent(5, "job-state-changed", IPP_JSTATE_PROCESSING, PRINTER_CHANGE_SET_JOB)}});
  ASSERT_EQ(calls.WaitFor(1).size(), 1u);

  script.SetJob(5, IPP_JSTATE_PENDING, "second job");
  watcher.SubscribeJob(5, calls.Callback("second"));
  std::vector<test::TCall> seen = calls.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Who, "first");
  EXPECT_EQ(seen[1].Status["state-description"], "DELETED");
  EXPECT_TRUE(seen[1].Last);

  script.SetJob(5, IPP_JSTATE_COMPLETED, "second job");
  script.Push({false, {JobEvent(5, "job-completed", IPP_JSTATE_COMPLETED, PRINTER_CHANGE_DELETE_JOB)}});
  seen = calls.WaitFor(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].Who, "second");
  EXPECT_EQ(seen[2].Status["state-description"], "PRINTED,COMPLETE");
  EXPECT_TRUE(seen[2].Last);
}

// The idle pace is an hour here: every status below arrives only because a subscription and a
// watched job make the watcher poll at once and then often.
TEST_F(WatcherTest, ASubscriptionPollsAtOnceAndAWatchedJobIsFollowedAtTheActivePace) {
  TPrintJobsWatcherSources sources = script.Sources();
  sources.PollInterval = std::chrono::hours(1);
  sources.ActivePollInterval = std::chrono::milliseconds(1);
  TPrintJobsWatcher watcher(&log, 2, sources);
  watcher.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return script.Polls() >= 1; }));
  script.SetJob(5, IPP_JSTATE_HELD);
  script.Push({false, {JobEvent(5, "job-created", IPP_JSTATE_HELD, PRINTER_CHANGE_ADD_JOB)}});
  watcher.SubscribeJob(5, calls.Callback("page"));
  std::vector<test::TCall> seen = calls.WaitFor(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].JobId, 5u);
  EXPECT_EQ(seen[0].Status["change-reason-description"], "ADD_JOB");
  EXPECT_FALSE(seen[0].Last);
  script.Push({false, {JobEvent(5, "job-state-changed", IPP_JSTATE_PROCESSING, PRINTER_CHANGE_SET_JOB)}});
  script.Push({false, {JobEvent(5, "job-completed", IPP_JSTATE_COMPLETED, PRINTER_CHANGE_DELETE_JOB)}});
  seen = calls.WaitFor(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].Status["state-description"], "PRINTING");
  EXPECT_TRUE(seen[2].Last);
}

// The idle and active paces are an hour here. A job's end follows the start of its printing within
// milliseconds for a small job, so a printing job is polled at the quick pace: twenty quiet polls
// in a row, which a pace that doubled after each would spread over a quarter of an hour, and then
// its end.
TEST_F(WatcherTest, AJobThatStartedPrintingIsFollowedAtTheQuickPace) {
  TPrintJobsWatcherSources sources = script.Sources();
  sources.PollInterval = std::chrono::hours(1);
  sources.ActivePollInterval = std::chrono::hours(1);
  sources.QuickPollInterval = std::chrono::milliseconds(1);
  sources.QuickPrintingSpan = std::chrono::hours(1);
  TPrintJobsWatcher watcher(&log, 2, sources);
  watcher.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return script.Polls() >= 1; }));
  script.SetJob(5, IPP_JSTATE_PROCESSING);
  watcher.SubscribeJob(5, calls.Callback("page"));
  script.Push({false, {JobEvent(5, "job-state-changed", IPP_JSTATE_PROCESSING, PRINTER_CHANGE_SET_JOB)}});
  ASSERT_EQ(calls.WaitFor(1).size(), 1u);
  WaitUntilPolled();
  const int printing = script.Polls();
  ASSERT_TRUE(test::WaitUntil([&] { return script.Polls() >= printing + 20; }));
  script.SetJob(5, IPP_JSTATE_COMPLETED);
  script.Push({false, {JobEvent(5, "job-completed", IPP_JSTATE_COMPLETED, PRINTER_CHANGE_DELETE_JOB)}});
  const std::vector<test::TCall> seen = calls.WaitFor(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].Last);
}

// A page subscribes once its data is sent; what the spooler said of the job before that is not lost.
TEST_F(WatcherTest, EventsOfAJobBeforeItsSubscriptionReachTheLateSubscriberFirst) {
  TPrintJobsWatcher watcher(&log, 2, script.Sources());
  watcher.Start();
  script.SetJob(6, IPP_JSTATE_PROCESSING);
  script.Push({false,
               {JobEvent(6, "job-created", IPP_JSTATE_HELD, PRINTER_CHANGE_ADD_JOB),
                JobEvent(6, "job-state-changed", IPP_JSTATE_PROCESSING, PRINTER_CHANGE_SET_JOB),
                JobEvent(4, "job-created", IPP_JSTATE_HELD, PRINTER_CHANGE_ADD_JOB)}});
  WaitUntilPolled();
  watcher.SubscribeJob(6, calls.Callback("late"));
  script.Push({false, {JobEvent(6, "job-completed", IPP_JSTATE_COMPLETED, PRINTER_CHANGE_DELETE_JOB)}});
  const std::vector<test::TCall> seen = calls.WaitFor(2);
  ExpectCreatedThenCompleted(seen, "SPOOLING,PRINTING");
}

TEST_F(WatcherTest, AnUnreachableSpoolerIsReportedOnceAndRetried) {
  script.RefuseConnections(3);
  script.SetJob(5, IPP_JSTATE_PENDING);
  TPrintJobsWatcher watcher(&log, 1, script.Sources());
  watcher.SubscribeJob(5, calls.Callback("a"));
  watcher.Start();
  script.Push({false, {JobEvent(5, "job-created", IPP_JSTATE_PENDING, PRINTER_CHANGE_ADD_JOB)}});
  ASSERT_EQ(calls.WaitFor(1).size(), 1u);
  const std::string text = LogText();
  EXPECT_NE(text.find("Print Jobs Watcher is not running."), std::string::npos);
  EXPECT_EQ(text.find("Print Jobs Watcher is not running."), text.rfind("Print Jobs Watcher is not running."));
}

TEST_F(WatcherTest, DestroyWithoutStartAndWithWorkQueuedReturns) {
  { TPrintJobsWatcher idle(&log, 2, script.Sources()); }
  TPrintJobsWatcher watcher(&log, 0, script.Sources());
  EXPECT_EQ(watcher.WorkerCount(), WatcherWorkerCount(0));
  watcher.SubscribeJob(1, calls.Callback("a"));
  watcher.Start();
}

}  // namespace
}  // namespace kestrane
