#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "core/EventLog.h"
#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "platform/cups/Ipp.h"
#include "printing/queries/PrintJobStatusNames.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "printing/watcher/StatusRecorder.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;

bool HasLast(const std::vector<test::TCall>& calls) {
  return std::any_of(calls.begin(), calls.end(), [](const test::TCall& c) { return c.Last; });
}

std::uint32_t StateOf(const test::TCall& call) { return call.Status["state"].get<std::uint32_t>(); }

// A cycle may also carry the states the job passed through on its way to the end.
void ExpectOneLastAtTheEnd(const std::vector<test::TCall>& calls, std::uint32_t state) {
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const test::TCall& c) { return c.Last; }), 1);
  EXPECT_TRUE(calls.back().Last);
  EXPECT_EQ(StateOf(calls.back()) & state, state);
  EXPECT_NE(calls.back().Status["change-reason"].get<std::uint32_t>() & PRINTER_CHANGE_DELETE_JOB, 0u);
}

// A loopback port bound but never listening: the device refuses, so the job stays processing while
// the backend retries.
class TRefusingPort {
 public:
  TRefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("unable to bind a loopback port");
    port_ = ntohs(address.sin_port);
  }
  ~TRefusingPort() { close(fd_); }
  TRefusingPort(const TRefusingPort&) = delete;
  TRefusingPort& operator=(const TRefusingPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Holds the poller back as a busy machine would, and counts the rounds the spooler had dropped events in.
struct TPollGate {
  std::atomic<bool> Paused{true};
  std::atomic<int> Discarded{0};
  std::atomic<int> Held{0};  // rounds answered with nothing while paused
};

// The spooler's own subscription behind the gate.
class TGatedEvents : public IJobEventSource {
 public:
  explicit TGatedEvents(TPollGate& gate) : gate_(gate) {}
  TChangeBatch Poll() override {
    if (gate_.Paused) {
      ++gate_.Held;
      return {};
    }
    TChangeBatch batch = subscription_.Poll();
    if (batch.Discarded) ++gate_.Discarded;
    return batch;
  }

 private:
  TPollGate& gate_;
  TCupsChangeSubscription subscription_;
};

struct TWatchedSpooler {
  test::TCupsTestServer server;
  test::TTcpSink sink;
  TCupsConnection connection;
  test::TCalls calls;

  explicit TWatchedSpooler(std::string configuration = {}) : server(std::move(configuration)) {
    server.AddSocketQueue("watched", sink.Port());
  }

  int PrintRaw(const std::function<void(int)>& afterStart = {}, const std::string& queue = "watched") {
    TCupsRawDocument document(connection, queue);
    const int id = document.Start("watched job", "");
    if (afterStart) afterStart(id);
    document.Write("data", 4);
    document.Close();
    return id;
  }
};

struct WatcherCupsTest : ::testing::Test, TWatchedSpooler {};

TEST_F(WatcherCupsTest, APrintedJobEndsWithExactlyOneLastStatus) {
  TPrintJobsWatcher watcher(nullptr, 2);
  watcher.Start();
  PrintRaw([&](int id) { watcher.SubscribeJob(static_cast<std::uint32_t>(id), calls.Callback("page")); });
  ExpectOneLastAtTheEnd(calls.WaitUntil(HasLast), JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
}

TEST_F(WatcherCupsTest, ACanceledJobEndsDeleted) {
  TPrintJobsWatcher watcher(nullptr, 1);
  watcher.Start();
  const int id = CreateJob(connection, "watched", "never sent", nullptr);
  watcher.SubscribeJob(static_cast<std::uint32_t>(id), calls.Callback("page"));
  CancelJob(connection, "watched", id);
  ExpectOneLastAtTheEnd(calls.WaitUntil(HasLast), JOB_STATUS_DELETED);
}

void JobOperation(TCupsConnection& connection, ipp_op_t operation, int jobId) {
  IppPtr request = NewPrinterRequest(operation, "watched");
  if (jobId) ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  DoRequest(connection, std::move(request), "test request");
}

// The queue is paused so the job waits as pending until the user holds it.
TEST_F(WatcherCupsTest, AHeldJobIsReportedPausedBeforeItsCancel) {
  JobOperation(connection, IPP_OP_PAUSE_PRINTER, 0);
  TPrintJobsWatcher watcher(nullptr, 1);
  watcher.Start();
  // The hold raises no later event that the subscription could catch up with, so it must exist first.
  ASSERT_TRUE(test::WaitUntil([&] { return server.Subscriptions() == 1; }));
  const int id =
      PrintRaw([&](int job) { watcher.SubscribeJob(static_cast<std::uint32_t>(job), calls.Callback("page")); });
  JobOperation(connection, IPP_OP_HOLD_JOB, id);
  const auto paused = [](const std::vector<test::TCall>& seen) {
    return std::any_of(seen.begin(), seen.end(), [](const test::TCall& c) { return StateOf(c) & JOB_STATUS_PAUSED; });
  };
  const std::vector<test::TCall> held = calls.WaitUntil(paused);
  ASSERT_TRUE(paused(held));
  EXPECT_FALSE(HasLast(held));

  CancelJob(connection, "watched", id);
  const std::vector<test::TCall> seen = calls.WaitUntil(HasLast);
  ExpectOneLastAtTheEnd(seen, JOB_STATUS_DELETED);
  EXPECT_EQ(StateOf(seen.back()) & (JOB_STATUS_PAUSED | JOB_STATUS_PRINTED), 0u);
}

TEST_F(WatcherCupsTest, SubscribingAfterTheJobCompletedGivesOneFinalStatus) {
  const int id = PrintRaw();
  server.WaitForJobEnd(id);
  TPrintJobsWatcher watcher(nullptr, 1);
  watcher.Start();
  watcher.SubscribeJob(static_cast<std::uint32_t>(id), calls.Callback("late"));
  const std::vector<test::TCall> seen = calls.WaitUntil(HasLast);
  ASSERT_EQ(seen.size(), 1u);
  ExpectOneLastAtTheEnd(seen, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
}

TEST_F(WatcherCupsTest, ARestartedSpoolerIsSubscribedAgain) {
  TPrintJobsWatcher watcher(nullptr, 1);
  watcher.Start();
  server.Restart();
  PrintRaw([&](int id) { watcher.SubscribeJob(static_cast<std::uint32_t>(id), calls.Callback("after restart")); });
  ExpectOneLastAtTheEnd(calls.WaitUntil(HasLast), JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
}

TEST_F(WatcherCupsTest, DestroyingTheWatcherDuringAProcessingJobIsPromptAndCancelsTheSubscription) {
  TRefusingPort device;
  server.AddSocketQueue("stuck", device.Port());
  auto watcher = std::make_unique<TPrintJobsWatcher>(nullptr, 2);
  watcher->Start();
  ASSERT_TRUE(test::WaitUntil([&] { return server.Subscriptions() == 1; }));
  PrintRaw([&](int id) { watcher->SubscribeJob(static_cast<std::uint32_t>(id), calls.Callback("page")); }, "stuck");
  const std::vector<test::TCall> seen = calls.WaitUntil([](const std::vector<test::TCall>& c) {
    return std::any_of(c.begin(), c.end(), [](const test::TCall& call) { return StateOf(call) & JOB_STATUS_PRINTING; });
  });
  ASSERT_FALSE(seen.empty());
  ASSERT_FALSE(HasLast(seen));

  const auto before = std::chrono::steady_clock::now();
  watcher.reset();
  // Well above one poll and one look-up, far below the device's retry and the spooler's time-outs.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_EQ(server.Subscriptions(), 0);
}

TEST_F(WatcherCupsTest, AWatcherStartedWithoutTheSpoolerWarnsThenRecoversAndDelivers) {
  server.Stop();
  test::TempDir dir;
  TEventLog log(dir / "events.log", "test", false);
  const auto logged = [&](const std::string& text) {
    const auto entries = TEventLog::ReadEntries(log.File());
    return std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.message == text; });
  };
  TPrintJobsWatcherSources sources = TPrintJobsWatcherSources::Spooler();
  sources.FirstRetry = 20ms;
  sources.LastRetry = 100ms;
  TPrintJobsWatcher watcher(&log, 1, std::move(sources));
  watcher.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return logged("Print Jobs Watcher is not running.") == 1; }));

  server.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return server.Subscriptions() == 1; }));
  PrintRaw([&](int id) { watcher.SubscribeJob(static_cast<std::uint32_t>(id), calls.Callback("after start")); });
  ExpectOneLastAtTheEnd(calls.WaitUntil(HasLast), JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
  // The outage is reported once, not at every retry.
  EXPECT_EQ(logged("Print Jobs Watcher is not running."), 1);
}

bool SawState(const std::vector<test::TCall>& calls, std::uint32_t bits) {
  return std::any_of(calls.begin(), calls.end(), [&](const test::TCall& c) { return (StateOf(c) & bits) != 0; });
}

// A page's job is under way on a device that never answers when the spooler is killed. The spooler
// had not written the job down yet, so after its restart the job is gone and the next job gets its
// id. Whether the watcher looks before or after that next job exists, the page hears its own job
// end as deleted, never the other job's print.
TEST(WatcherSpoolerCrashTest, AJobLostWithTheSpoolerEndsDeletedNeverAsTheJobThatGetsItsId) {
  for (const bool nextJobFirst : {true, false}) {
    SCOPED_TRACE(nextJobFirst ? "the next job exists before the watcher looks" : "the watcher looks first");
    // Only the clean restart below writes the spooler's state; the crash comes long before it would.
    TWatchedSpooler spooler("DirtyCleanInterval 600\n");
    TRefusingPort device;
    spooler.server.AddSocketQueue("stuck", device.Port());
    spooler.server.Restart();
    spooler.connection.Reconnect();

    TPollGate gate;
    gate.Paused = false;
    TPrintJobsWatcherSources sources = TPrintJobsWatcherSources::Spooler();
    sources.OpenEvents = [&gate] { return std::unique_ptr<IJobEventSource>(std::make_unique<TGatedEvents>(gate)); };
    TPrintJobsWatcher watcher(nullptr, 2, std::move(sources));
    watcher.Start();
    ASSERT_TRUE(test::WaitUntil([&] { return spooler.server.Subscriptions() == 1; }));
    const int id = spooler.PrintRaw(
        [&](int job) { watcher.SubscribeJob(static_cast<std::uint32_t>(job), spooler.calls.Callback("page")); },
        "stuck");
    ASSERT_TRUE(SawState(spooler.calls.WaitUntil([](const auto& c) { return SawState(c, JOB_STATUS_PRINTING); }),
                         JOB_STATUS_PRINTING));

    if (nextJobFirst) {
      // Once a round was held back, no round is under way and none starts until the gate opens.
      gate.Paused = true;
      const int held = gate.Held;
      ASSERT_TRUE(test::WaitUntil([&] { return gate.Held > held; }));
    }
    spooler.server.Crash();
    if (!nextJobFirst) {
      ASSERT_TRUE(HasLast(spooler.calls.WaitUntil(HasLast)));
    }
    // The next job's device takes it, so that it prints to its end.
    spooler.server.AddSocketQueue("stuck", spooler.sink.Port());
    spooler.connection.Reconnect();
    const int next = spooler.PrintRaw({}, "stuck");
    ASSERT_EQ(next, id) << "the spooler kept the job through the crash";
    spooler.server.WaitForJobEnd(next);
    gate.Paused = false;

    std::vector<test::TCall> seen = spooler.calls.WaitUntil(HasLast);
    ExpectOneLastAtTheEnd(seen, JOB_STATUS_DELETED);
    EXPECT_EQ(StateOf(seen.back()), JOB_STATUS_DELETED);
    EXPECT_FALSE(SawState(seen, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE));
    // Nothing more reaches the page once its job ended: a later job's end shows the watcher went on
    // past the next job's.
    spooler.PrintRaw([&](int job) { watcher.SubscribeJob(static_cast<std::uint32_t>(job), spooler.calls.Callback("later")); });
    seen = spooler.calls.WaitUntil([](const auto& c) { return c.back().Who == "later" && c.back().Last; });
    std::erase_if(seen, [](const test::TCall& c) { return c.Who != "page"; });
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const test::TCall& c) { return c.Last; }), 1);
    EXPECT_TRUE(seen.back().Last);
  }
}

// The spooler keeps only a few events per subscription; the rest of a burst is dropped unread.
struct WatcherSmallEventStoreTest : ::testing::Test, TWatchedSpooler {
  WatcherSmallEventStoreTest() : TWatchedSpooler("MaxEvents 5\n") {}
};

TEST_F(WatcherSmallEventStoreTest, JobsThatEndWhileThePollerIsHeldBackStillEndOnce) {
  constexpr int Queues = 4, JobsPerQueue = 5;
  for (int q = 1; q < Queues; ++q) server.AddSocketQueue("watched" + std::to_string(q), sink.Port());
  TPollGate gate;
  TPrintJobsWatcherSources sources = TPrintJobsWatcherSources::Spooler();
  sources.OpenEvents = [&gate] { return std::unique_ptr<IJobEventSource>(std::make_unique<TGatedEvents>(gate)); };
  TPrintJobsWatcher watcher(nullptr, 3, std::move(sources));
  watcher.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return server.Subscriptions() == 1; }));

  std::vector<int> ids;
  for (int j = 0; j < JobsPerQueue; ++j)
    for (int q = 0; q < Queues; ++q)
      ids.push_back(PrintRaw(
          [&](int id) {
            watcher.SubscribeJob(static_cast<std::uint32_t>(id), calls.Callback(std::to_string(id)));
          },
          q == 0 ? "watched" : "watched" + std::to_string(q)));
  for (int id : ids) server.WaitForJobEnd(id);
  gate.Paused = false;

  const auto allEnded = [&](const std::vector<test::TCall>& seen) {
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [](const auto& c) { return c.Last; })) >=
           ids.size();
  };
  const std::vector<test::TCall> seen = calls.WaitUntil(allEnded);
  for (int id : ids) {
    std::vector<test::TCall> own;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(own),
                 [&](const test::TCall& c) { return c.JobId == static_cast<std::uint32_t>(id); });
    SCOPED_TRACE("job " + std::to_string(id));
    ExpectOneLastAtTheEnd(own, JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
  }
  // Otherwise the burst fitted and the events alone ended the jobs.
  EXPECT_GT(gate.Discarded, 0);
}

}  // namespace
}  // namespace kestrane
