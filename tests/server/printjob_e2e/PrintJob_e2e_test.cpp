/*
 * Drives one raw print job from a web-socket page through the real server, a test CUPS server and
 * a TCP sink that receives what the queue prints. The fixture registers a ClientPrintJob stream
 * factory that builds the real print-job handler with its own temp folder and a target printing on
 * a named queue. The test sends a frame split in two, reads replies until one carries "last", then
 * checks the spooler job's end, the bytes the sink got and that the jobs folder is empty.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "printing/PrintJobsWatcher.h"
#include "printing/jobparser/JobBodies.h"
#include "server/PrintJobHandler.h"
#include "server/printjob_e2e/NamedQueueTarget.h"
#include "server/net/ServerFixture.h"

namespace kestrane {
namespace {

const std::string kId = "e2e00001";

class PrintJobEndToEnd : public test::ServerFixture {
 protected:
  PrintJobEndToEnd() {
    // The queue "sink" forwards to the sink's port, so what the spooler prints can be read back
    // from the sink.
    cups.AddSocketQueue("sink", sink.Port());
    watcher->Start();
    factories_->RegisterStream(TMessageType::ClientPrintJob, [this](TSubscriberManager& manager, TMessageType type,
                                                                    const std::string& id, std::unique_ptr<TStream> body) {
      manager.PrintJobsWatcher = watcher;  // what the tray form hands every dispatcher
      TPrintJobHandlerSeams seams;
      seams.Parser.TempFolder = jobs;
      // Each printer description becomes a target on the queue its "name" field names; the body
      // below names "sink".
      seams.Parser.MakeTarget = [](const Json& printer) {
        return std::make_unique<test::TNamedQueueTarget>(JsonString(printer, "name"));
      };
      return std::static_pointer_cast<TSubscriber>(
          std::make_shared<TPrintJobHandler>(manager, type, id, std::move(body), std::move(seams)));
    });
  }

  test::TCupsTestServer cups;
  test::TTcpSink sink;
  std::shared_ptr<TPrintJobsWatcher> watcher = std::make_shared<TPrintJobsWatcher>(nullptr, 2);
  std::filesystem::path jobs = dir_ / "jobs";
};

TEST_F(PrintJobEndToEnd, ARawJobFromAPageReachesTheDeviceAndIsFollowedToItsEnd) {
  const std::uint16_t port = test::FreePort();
  auto server = StartServer(port, false);
  auto page = AcceptedPage(port, false);

  std::string payload;
  for (int i = 0; i < 2000; ++i) payload += "^XA^FO50,50^FDlabel " + std::to_string(i) + "^FS^XZ\n";
  const std::string body = test::Body("PCC=2|", payload, R"({"type": 1, "name": "sink"})");
  // The frame is split inside the body, so the handler must join two fragments; after the body
  // come two zero bytes and the request id.
  page->WriteFragments({std::string("\x63\x70\x6A\x02", 4) + body.substr(0, 1000), body.substr(1000) + std::string(2, '\0') + kId});

  std::vector<Json> replies;
  while (replies.empty() || !JsonBool(replies.back(), "last")) replies.push_back(Json::parse(page->ReadText()));

  ASSERT_GE(replies.size(), 4u);
  for (const auto& reply : replies) EXPECT_EQ(reply["id"], kId);
  EXPECT_EQ(replies.front()["data"], Json({{"result", "Parsing OK. Starting printing"}}));
  EXPECT_EQ(replies[replies.size() - 2]["data"], Json({{"result", "ClientPrintJob done"}}));
  std::set<std::int64_t> jobIds;
  // Every reply between the first one and the done reply is a spooler status; i + 2 < size stops
  // before the done and last replies.
  for (std::size_t i = 1; i + 2 < replies.size(); ++i) {
    ASSERT_EQ(replies[i]["type"], "message") << replies[i].dump();
    jobIds.insert(JsonInt(replies[i]["data"], "id", -1));
  }
  ASSERT_EQ(jobIds.size(), 1u) << "one spooler job, every status carries its id";
  const int jobId = static_cast<int>(*jobIds.begin());
  EXPECT_GT(jobId, 0);
  EXPECT_EQ(cups.WaitForJobEnd(jobId).State, 9);

  // PCC=2| in the body asks for two copies, so the sink receives the payload twice.
  EXPECT_EQ(sink.WaitForData(1), payload + payload) << "two copies, back to back";
  EXPECT_TRUE(std::filesystem::is_empty(jobs));
}

}  // namespace
}  // namespace kestrane
