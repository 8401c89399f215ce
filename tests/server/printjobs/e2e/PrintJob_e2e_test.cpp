/*
 * An end-to-end test of one raw ClientPrintJob sent from a page through the real server to a CUPS
 * socket queue that feeds a TCP sink. The handler is registered as the application registers it,
 * with the test's watcher. The request arrives in two fragments. The replies must echo the request
 * id and name one spooler job, which ends completed. The sink must get the payload twice, and the
 * private temp folder must hold no job folder afterwards.
 */
#include <gtest/gtest.h>

#include <cups/ipp.h>

#include <filesystem>
#include <set>

#include "ApplicationJobs.h"
#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "fixtures/net/ServerFixture.h"
#include "printing/jobparser/JobBodies.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "server/HandlerFactories.h"
#include "server/printjobs/PrintJobHandler.h"
#include "support/FixtureOwned.h"
#include "support/ScopedEnv.h"

namespace kestrane {
namespace {

const std::string kJobId = "e2e00001";

class PrintJobEndToEnd : public test::ServerFixture {
 protected:
  PrintJobEndToEnd() {
    cups.AddSocketQueue("sink", sink.Port());
    watcher->Start();
    test::RegisterApplicationPrintJobs(*factories_, watcher);
  }

  test::TCupsTestServer cups;
  test::TTcpSink sink;
  test::TFixtureOwned<TPrintJobsWatcher> ownWatcher{nullptr, 2};
  std::shared_ptr<TPrintJobsWatcher> watcher = ownWatcher.Shared();
  // The private temp folder, where the job folders go.
  test::ScopedEnv cache{"XDG_CACHE_HOME", (dir_ / "cache").string()};
  // Under the XDG_CACHE_HOME set just above; member order puts `cache` before the constructor body
  // starts the watcher.
  std::filesystem::path jobs = dir_ / "cache" / "ulmex" / "kestrane" / "tmp";
};

TEST_F(PrintJobEndToEnd, ARawJobFromAPageReachesTheDeviceAndIsFollowedToItsEnd) {
  const std::uint16_t port = test::FreePort();
  auto server = StartServer(port, false);
  auto page = AcceptedPage(port, false);

  std::string payload;
  for (int i = 0; i < 2000; ++i) payload += "^XA^FO50,50^FDlabel " + std::to_string(i) + "^FS^XZ\n";
  // The test expects this prefix to make two copies: the sink check below wants the payload twice.
  const std::string body = test::Body("PCC=2|", payload, R"({"type": 1, "name": "sink"})");
  // The body is split at byte 1000, far inside a 2000-line payload, so the handler has to join two
  // fragments before it can parse.
  page->WriteFragments({std::string("\x63\x70\x6A\x02", 4) + body.substr(0, 1000), body.substr(1000) + std::string(2, '\0') + kJobId});

  std::vector<Json> replies;
  while (replies.empty() || !JsonBool(replies.back(), "last")) replies.push_back(Json::parse(page->ReadText()));

  ASSERT_GE(replies.size(), 4u);
  for (const auto& reply : replies) EXPECT_EQ(reply["id"], kJobId);
  EXPECT_EQ(replies.front()["data"], Json({{"result", "Parsing OK. Starting printing"}}));
  EXPECT_EQ(replies[replies.size() - 2]["data"], Json({{"result", "ClientPrintJob done"}}));
  std::set<std::int64_t> jobIds;
  // Only the status replies between the first and the "done" reply are visited.
  for (std::size_t i = 1; i + 2 < replies.size(); ++i) {
    ASSERT_EQ(replies[i]["type"], "message") << replies[i].dump();
    jobIds.insert(JsonInt(replies[i]["data"], "id", -1));
  }
  ASSERT_EQ(jobIds.size(), 1u) << "one spooler job, every status carries its id";
  const int jobId = static_cast<int>(*jobIds.begin());
  EXPECT_GT(jobId, 0);
  EXPECT_EQ(cups.WaitForJobEnd(jobId).State, IPP_JSTATE_COMPLETED);

  // Both copies arrive over one data stream, with nothing between them.
  EXPECT_EQ(sink.WaitForData(1), payload + payload) << "two copies, back to back";
  // Unlike the group test's helper, this check requires the folder to exist before it looks for
  // leftover "pfg" entries.
  ASSERT_TRUE(std::filesystem::exists(jobs));
  for (const auto& entry : std::filesystem::directory_iterator(jobs))
    EXPECT_NE(entry.path().filename().string().rfind("pfg", 0), 0u) << "job folder left: " << entry.path();
}

}  // namespace
}  // namespace kestrane
