#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "platform/CupsConnection.h"
#include "platform/CupsJobs.h"
#include "printing/PrintJobStatusNames.h"
#include "printing/PrintJobsWatcher.h"
#include "printing/watcher/StatusRecorder.h"

namespace kestrane {
namespace {

bool HasLast(const std::vector<test::TCall>& calls) {
  return std::any_of(calls.begin(), calls.end(), [](const test::TCall& c) { return c.Last; });
}

// A cycle may also carry the states the job passed through on its way to the end.
void ExpectOneLastAtTheEnd(const std::vector<test::TCall>& calls, std::uint32_t state) {
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const test::TCall& c) { return c.Last; }), 1);
  EXPECT_TRUE(calls.back().Last);
  EXPECT_EQ(calls.back().Status["state"].get<std::uint32_t>() & state, state);
  EXPECT_NE(calls.back().Status["change-reason"].get<std::uint32_t>() & PRINTER_CHANGE_DELETE_JOB, 0u);
}

struct WatcherCupsTest : ::testing::Test {
  test::TCupsTestServer server;
  test::TTcpSink sink;
  TCupsConnection connection;
  test::TCalls calls;

  WatcherCupsTest() { server.AddSocketQueue("watched", sink.Port()); }

  int PrintRaw(const std::function<void(int)>& afterStart = {}) {
    TCupsRawDocument document(connection, "watched");
    const int id = document.Start("watched job", "");
    if (afterStart) afterStart(id);
    document.Write("data", 4);
    document.Close();
    return id;
  }
};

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

}  // namespace
}  // namespace kestrane
