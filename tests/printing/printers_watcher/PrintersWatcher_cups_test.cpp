/*
 * Runs a real TPrintersWatcher against the fixture's private CUPS server. Four subscribers with
 * different masks record what they receive, and the tests check which of them hear about queue
 * additions, deletions and default-printer changes, and in what order relative to the list
 * refresh. Settle adds a marker queue and waits for the tray subscriber to report it, so the
 * checks that follow see a complete record. A wrapping event source holds polls back so that
 * several spooler changes arrive in one batch. Other tests share one spooler subscription with the
 * print-jobs watcher, or stop the spooler to check error logging and recovery.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>

#include "core/EventLog.h"
#include "fixtures/CupsTestServer.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "printing/printers_watcher/PrinterEventRecorder.h"
#include "printing/queries/PrintJobStatusNames.h"
#include "printing/watcher/StatusRecorder.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "printing/watchers/PrintersWatcher.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane {
namespace {

using test::Names;
using test::TPrinterEvent;

// 0xFFFFFFFA is ~5, so every bit is set except 1 and 4. The unit tests use 1 and 4 as the creation
// and deletion masks.
constexpr std::uint32_t kModificationMask = 0xFFFFFFFA;

struct Subscriber {
  const char* tag;
  std::uint32_t mask;
};
// Tray's mask 7 covers bits 1, 2 and 4, so it overlaps creation, deletion and the list refresh.
// Settle relies on this subscriber to see the marker queue's addition.
constexpr Subscriber kSubscribers[] = {
    {"creation", PRINTER_CHANGE_ADD_PRINTER},
    {"modification", kModificationMask},
    {"deletion", PRINTER_CHANGE_DELETE_PRINTER},
    {"tray", 7},
};

// When no event names the printer this returns events.size(), and AnyAbout relies on that value.
std::size_t FirstAbout(const std::vector<TPrinterEvent>& events, const std::string& printer) {
  return static_cast<std::size_t>(
      std::find_if(events.begin(), events.end(), [&](const auto& e) { return Names(e, printer); }) - events.begin());
}
bool AnyAbout(const std::vector<TPrinterEvent>& events, const std::string& printer) {
  return FirstAbout(events, printer) < events.size();
}
std::size_t CountAbout(const std::vector<TPrinterEvent>& events, const std::string& printer) {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [&](const auto& e) { return Names(e, printer); }));
}

struct PrintersWatcherCupsTest : ::testing::Test {
  test::TCupsTestServer server;
  test::TPrinterEvents events;

  void SubscribeAll(TPrintersWatcher& watcher) {
    // A zero token means the watcher refused the subscription.
    for (const auto& s : kSubscribers) ASSERT_NE(watcher.Subscribe(s.mask, events.Callback(s.tag)), 0u);
  }
  // Everything the spooler reported before the marker's addition has been delivered once it arrives.
  void Settle(const std::string& marker) {
    server.AddPdfQueue(marker);
    events.WaitForPrinter("tray", marker);
  }
};

struct QueueChange {
  const char* name;
  bool add;
  const char* receiver;  // the mask that must see the printer's event
  const char* bystander;  // the mask that must not
  std::uint32_t bit;
};

class QueueChangeTest : public PrintersWatcherCupsTest, public ::testing::WithParamInterface<QueueChange> {};

TEST_P(QueueChangeTest, TheRightMasksGetTheEventAfterTheListRefresh) {
  const QueueChange c = GetParam();
  // For a deletion, the queue must exist before the watcher starts so that its removal is a change
  // the watcher observes.
  if (!c.add) server.AddPdfQueue("changing");
  TPrintersWatcher watcher(nullptr);
  SubscribeAll(watcher);
  watcher.Start();
  if (c.add)
    server.AddPdfQueue("changing");
  else
    server.DeleteQueue("changing");

  const auto received = events.WaitForPrinter(c.receiver, "changing");
  // Takes the receiver's first event that names the queue, skipping any earlier list refreshes.
  const TPrinterEvent& event = received[FirstAbout(received, "changing")];
  EXPECT_NE(event.Flags & c.bit, 0u);
  // Settling first means the bystander's silence is checked only after later events have already
  // arrived.
  Settle("marker");

  EXPECT_FALSE(AnyAbout(events.Of(c.bystander), "changing"));
  // The subscribers of list changes hear of the refresh first.
  for (const char* tag : {"tray", "modification"}) {
    const auto mine = events.Of(tag);
    ASSERT_FALSE(mine.empty()) << tag;
    EXPECT_TRUE(test::IsListRefresh(mine.front())) << tag << ": " << mine.front().Update.dump();
  }
  const auto tray = events.Of("tray");
  const std::size_t about = FirstAbout(tray, "changing");
  ASSERT_LT(about, tray.size());
  // The events before the queue's first event must include a list refresh, so the refresh reaches
  // tray earlier.
  EXPECT_TRUE(std::any_of(tray.begin(), tray.begin() + static_cast<std::ptrdiff_t>(about), test::IsListRefresh));
  const auto creation = events.Of("creation");
  // The creation mask lacks the refresh bit and must never get the list refresh.
  EXPECT_TRUE(std::none_of(creation.begin(), creation.end(), test::IsListRefresh));
}

// The name generator turns the two cases into test names ending in "added" and "deleted".
INSTANTIATE_TEST_SUITE_P(Queues, QueueChangeTest,
                         ::testing::Values(QueueChange{"added", true, "creation", "deletion", PRINTER_CHANGE_ADD_PRINTER},
                                           QueueChange{"deleted", false, "deletion", "creation",
                                                       PRINTER_CHANGE_DELETE_PRINTER}),
                         [](const auto& info) { return std::string(info.param.name); });

// Holds the watcher's polls back while the test makes changes that must reach it in one answer.
struct TPollHold {
  std::atomic<bool> Held{false};
  std::atomic<int> HeldPolls{0};
  // Once a poll was held back, none is under way and none starts until Release.
  void Hold() {
    Held = true;
    // The count is taken before waiting, so only a poll that sees Held already set can satisfy the
    // wait.
    const int before = HeldPolls;
    ASSERT_TRUE(test::WaitUntil([&] { return HeldPolls > before; }));
  }
  void Release() { Held = false; }
};

class THeldEvents : public IPrinterEventSource {
 public:
  THeldEvents(std::unique_ptr<IPrinterEventSource> events, TPollHold& hold) : events_(std::move(events)), hold_(hold) {}
  // While held, each poll answers with an empty batch and does not ask the inner source, so the
  // spooler's changes wait for the first poll after Release.
  TChangeBatch Poll() override { return Held() ? TChangeBatch{} : events_->Poll(); }
  TChangeBatch PollAtMostAged(std::chrono::milliseconds maxAge) override {
    return Held() ? TChangeBatch{} : events_->PollAtMostAged(maxAge);
  }

 private:
  // Every refused poll is counted, and Hold waits on that count.
  bool Held() {
    if (!hold_.Held) return false;
    ++hold_.HeldPolls;
    return true;
  }
  std::unique_ptr<IPrinterEventSource> events_;
  TPollHold& hold_;
};

TEST_F(PrintersWatcherCupsTest, QueuesChangedInOnePollEachGetAnEventOfTheirOwn) {
  TPollHold hold;
  TPrintersWatcherSources sources = TPrintersWatcherSources::Spooler();
  // A 20 ms poll interval keeps Hold's wait for a refused poll short.
  sources.PollInterval = std::chrono::milliseconds(20);
  // The original opener is captured by value, so every event source the watcher opens is wrapped
  // and answers to the same hold.
  sources.OpenEvents = [open = sources.OpenEvents, &hold] {
    return std::unique_ptr<IPrinterEventSource>(std::make_unique<THeldEvents>(open(), hold));
  };
  TPrintersWatcher watcher(nullptr, sources);
  SubscribeAll(watcher);
  watcher.Start();
  // Both changes land in one answer.
  hold.Hold();
  server.AddPdfQueue("first");
  server.AddPdfQueue("second");
  hold.Release();
  auto created = events.WaitFor("creation", [](const auto& all) {
    return AnyAbout(all, "first") && AnyAbout(all, "second");
  });
  for (const char* name : {"first", "second"}) {
    // Both queues came in one batch, yet each must produce exactly one creation event.
    EXPECT_EQ(CountAbout(created, name), 1u) << name;
    const TPrinterEvent& e = created[FirstAbout(created, name)];
    // Every field of a description belongs to its own printer.
    EXPECT_NE(e.Update.value("PortName", "").find(std::string("/") + name + ".pdf"), std::string::npos)
        << e.Update.dump();
  }

  hold.Hold();
  server.DeleteQueue("first");
  server.DeleteQueue("second");
  hold.Release();
  auto deleted = events.WaitFor("deletion", [](const auto& all) {
    return AnyAbout(all, "first") && AnyAbout(all, "second");
  });
  // Deletions batched together are likewise reported once per queue.
  EXPECT_EQ(CountAbout(deleted, "first"), 1u);
  EXPECT_EQ(CountAbout(deleted, "second"), 1u);
}

TEST_F(PrintersWatcherCupsTest, ADefaultPrinterChangeIsAnnouncedOnceAfterTheListRefresh) {
  server.AddPdfQueue("left");
  server.AddPdfQueue("right");
  // The watcher starts with left already the default, so only the later changes count as
  // announcements.
  server.WriteLpoptions("Default left\n");
  TPrintersWatcherSources sources = TPrintersWatcherSources::Spooler();
  sources.DefaultPollInterval = std::chrono::milliseconds(50);
  TPrintersWatcher watcher(nullptr, sources);
  SubscribeAll(watcher);
  watcher.Start();

  auto defaults = [&](const std::vector<TPrinterEvent>& all) {
    std::vector<TPrinterEvent> found;
    std::copy_if(all.begin(), all.end(), std::back_inserter(found), test::IsDefaultChange);
    return found;
  };
  const struct {
    const char* lpoptions;
    std::size_t announced;  // default changes announced so far
    const char* name;
  } steps[] = {{"Default right\n", 1, "right"}, {"Default right\n", 1, "right"}, {"Default left\n", 2, "left"}};
  for (const auto& step : steps) {
    server.WriteLpoptions(step.lpoptions);
    const auto seen = events.WaitFor("tray", [&](const auto& all) {
      const auto found = defaults(all);
      // The && stops before back() when the count is wrong, so back() is never called on an empty
      // list here.
      return found.size() == step.announced && found.back().Update["Name"] == step.name;
    });
    const auto found = defaults(seen);
    ASSERT_EQ(found.size(), step.announced) << step.lpoptions;
    EXPECT_EQ(found.back().Flags, PRINTER_CHANGE_SET_PRINTER);
    EXPECT_EQ(found.back().Update, (Json{{"IsDefault", true}, {"Name", step.name}}));
    // The refresh comes right before it.
    const auto at = std::find_if(seen.rbegin(), seen.rend(), test::IsDefaultChange);
    ASSERT_NE(at + 1, seen.rend());
    EXPECT_TRUE(test::IsListRefresh(*(at + 1)));
  }
  // Neither the creation nor the deletion mask may receive default changes.
  EXPECT_TRUE(defaults(events.Of("creation")).empty());
  EXPECT_TRUE(defaults(events.Of("deletion")).empty());
}

// Beside the print-jobs watcher, one subscription serves both: each hears its own changes, and the
// server's default, which only the spooler knows, is announced when it changes.
TEST_F(PrintersWatcherCupsTest, OneSubscriptionServesThePrintJobsWatcherToo) {
  server.AddPdfQueue("left");
  server.AddPdfQueue("right");
  server.SetServerDefault("left");
  // The same shared change-events object goes into both watchers' sources.
  auto changes = std::make_shared<TSharedChangeEvents>();
  TPrintersWatcherSources sources = TPrintersWatcherSources::Spooler(changes);
  sources.DefaultPollInterval = std::chrono::milliseconds(50);
  TPrintersWatcher printers(nullptr, sources);
  SubscribeAll(printers);
  printers.Start();
  TPrintJobsWatcher jobs(nullptr, 1, TPrintJobsWatcherSources::Spooler(changes));
  jobs.Start();
  // Waits until the spooler holds exactly one subscription after both watchers have started.
  ASSERT_TRUE(test::WaitUntil([&] { return server.Subscriptions() == 1; }));

  server.SetServerDefault("right");
  const auto seen = events.WaitFor("tray", [](const auto& all) {
    return std::any_of(all.begin(), all.end(), [](const TPrinterEvent& e) {
      return test::IsDefaultChange(e) && e.Update["Name"] == "right";
    });
  });
  // The change to right must be announced exactly once.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), test::IsDefaultChange), 1);

  TCupsConnection connection;
  test::TCalls calls;
  // The job is created and cancelled without sending data. The jobs watcher must still report a
  // final status for it.
  const int id = CreateJob(connection, "left", "never sent", nullptr);
  jobs.SubscribeJob(static_cast<std::uint32_t>(id), calls.Callback("page"));
  CancelJob(connection, "left", id);
  const auto statuses = calls.WaitUntil([](const auto& c) { return !c.empty() && c.back().Last; });
  ASSERT_FALSE(statuses.empty());
  EXPECT_TRUE(statuses.back().Last);
  // Masking with JOB_STATUS_DELETED tests only that bit of the reported state.
  EXPECT_EQ(statuses.back().Status["state"].get<std::uint32_t>() & JOB_STATUS_DELETED, JOB_STATUS_DELETED);

  Settle("added");
  // Adding a queue after all this must not open a second spooler subscription.
  EXPECT_EQ(server.Subscriptions(), 1);
}

TEST_F(PrintersWatcherCupsTest, AWatcherStartedWithoutTheSpoolerLogsItAndRecovers) {
  test::TempDir dir;
  TEventLog log(dir / "events.jsonl", "kestrane1", false);
  // The fixture reaps the process itself when it restarts it; we only wait for it to be gone.
  ASSERT_EQ(kill(server.Pid(), SIGTERM), 0);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child unreaped, so the fixture can still reap it.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(server.Pid()), &info, WEXITED | WNOWAIT), 0);

  TPrintersWatcherSources sources = TPrintersWatcherSources::Spooler();
  // Setting the first and last retry delays to 100 ms makes retries frequent during the outage.
  sources.FirstRetry = sources.LastRetry = std::chrono::milliseconds(100);
  TPrintersWatcher watcher(&log, sources);
  SubscribeAll(watcher);
  watcher.Start();
  auto logged = [&] {
    const auto entries = TEventLog::ReadEntries(log.File());
    return std::count_if(entries.begin(), entries.end(), [](const TEventEntry& e) {
      return e.type == TEventType::Error && e.message.starts_with("In PrintersWatcher OS Error: ");
    });
  };
  ASSERT_TRUE(test::WaitUntil([&] { return logged() != 0; }, std::chrono::seconds(6)));
  // Exactly one error entry has been written by the time the first one appears.
  ASSERT_EQ(logged(), 1);

  server.Restart();
  // Back in touch: pages reload their lists, and new queues are reported again.
  events.WaitFor("tray", [](const auto& all) { return !all.empty() && test::IsListRefresh(all.front()); });
  server.AddPdfQueue("after");
  events.WaitForPrinter("creation", "after");
  EXPECT_EQ(logged(), 1) << "an outage is logged once, not at every retry";
}

}  // namespace
}  // namespace kestrane
