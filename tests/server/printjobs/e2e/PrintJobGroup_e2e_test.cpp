/*
 * End-to-end tests of ClientPrintJobGroup requests through a real server and a CUPS test spooler.
 * The fixture adds a socket queue that feeds a TCP sink and starts the jobs watcher. It registers
 * the file types and the group type, then wraps the application's stream handler so that it gets
 * the test's watcher. SendGroup starts the server, connects one page, sends the whole group as one
 * fragment and collects replies until one is flagged last. Each test then checks the shape of
 * those replies, the spooler jobs they name and what reached the device or PDF queue, and that no
 * job folder is left behind.
 */
#include <gtest/gtest.h>

#include <cups/ipp.h>

#include <filesystem>
#include <map>
#include <set>

#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "fixtures/net/ServerFixture.h"
#include "printing/documents/FileGroup.h"
#include "printing/documents/FileImage.h"
#include "printing/documents/FileText.h"
#include "printing/documents/FileWPDF.h"
#include "printing/filegroup/SampleGroup.h"
#include "printing/jobparser/JobBodies.h"
#include "printing/render_support/PageInspector.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "server/HandlerFactories.h"
#include "support/FixtureOwned.h"
#include "support/ScopedEnv.h"

namespace kestrane {
namespace {

const std::string kGroupId = "grp00001";
// Prepended to every blob SendGroup sends; the explicit length keeps exactly these five bytes.
const std::string kGroupHeader("\x63\x70\x6A\x67\x02", 5);

class PrintJobGroupEndToEnd : public test::ServerFixture {
 protected:
  // The queue exists before any server starts, and the watcher is started before any handler can
  // be handed it; the file types cover the image, PDF and text entries the sample group test
  // checks for.
  PrintJobGroupEndToEnd() {
    cups.AddSocketQueue("sink", sink.Port());
    watcher->Start();
    RegisterImageFileType();
    RegisterPdfFileType();
    RegisterTextFileType();
    RegisterFileGroupType();
    // The handler as the application registers it; only the watcher is handed over here.
    const TStreamFactory application = *DefaultHandlerFactories().Stream(TMessageType::ClientPrintJobGroup);
    // The factory is copied out of the defaults, so the wrapper owns it; each stream first sets
    // the manager's watcher and then runs the application's handler unchanged.
    factories_->RegisterStream(TMessageType::ClientPrintJobGroup,
                               [this, application](TSubscriberManager& manager, TMessageType type, const std::string& id,
                                                   std::unique_ptr<TStream> body) {
                                 manager.PrintJobsWatcher = watcher;
                                 return application(manager, type, id, std::move(body));
                               });
  }

  // Sends the group from a page and reads the replies up to the last.
  std::vector<Json> SendGroup(const std::string& blob) {
    const std::uint16_t port = test::FreePort();
    // Kept in members so the server and the connection stay up until the fixture ends; a second
    // call in one test would replace both.
    server_ = StartServer(port, false);
    page_ = AcceptedPage(port, false);
    // Header, group blob, two zero bytes, then the id that every reply must echo, which is checked
    // below.
    page_->WriteFragments({kGroupHeader + blob + std::string(2, '\0') + kGroupId});
    std::vector<Json> replies;
    while (replies.empty() || !JsonBool(replies.back(), "last")) replies.push_back(Json::parse(page_->ReadText()));
    for (const auto& reply : replies) EXPECT_EQ(reply["id"], kGroupId);
    return replies;
  }
  void ExpectNoJobFolderLeft() {
    // A missing folder counts as clean; otherwise rfind with position 0 is a starts-with test, and
    // any entry named "pfg…" fails.
    if (!std::filesystem::exists(jobs)) return;
    for (const auto& entry : std::filesystem::directory_iterator(jobs))
      EXPECT_NE(entry.path().filename().string().rfind("pfg", 0), 0u) << "job folder left: " << entry.path();
  }

  test::TCupsTestServer cups;
  test::TTcpSink sink;
  test::TFixtureOwned<TPrintJobsWatcher> ownWatcher{nullptr, 2};
  std::shared_ptr<TPrintJobsWatcher> watcher = ownWatcher.Shared();
  test::ScopedEnv cache{"XDG_CACHE_HOME", (dir_ / "cache").string()};
  // Lies under the XDG_CACHE_HOME that `cache` sets; that member is constructed before the
  // constructor body starts the watcher.
  std::filesystem::path jobs = dir_ / "cache" / "ulmex" / "kestrane" / "tmp";
  std::unique_ptr<THTTPSServerListeningThread> server_;
  std::unique_ptr<test::TWsClient> page_;
};

TEST_F(PrintJobGroupEndToEnd, TwoRawJobsReachTheDeviceByteForByteEachTaggedWithItsIndex) {
  std::string first, second;
  for (int i = 0; i < 500; ++i) first += "^XA^FDfirst " + std::to_string(i) + "^FS^XZ\n";
  // Every byte value 0 to 255 once, so any byte the path alters or drops would show in the sink's
  // data.
  for (int i = 0; i < 256; ++i) second += static_cast<char>(i);
  const std::string printer = R"({"type": 1, "name": "sink"})";
  const auto replies = SendGroup(test::Group({test::Body("", first, printer), test::Body("", second, printer)}));

  // The first reply, at least one status per job, the "done" reply and the last one.
  ASSERT_GE(replies.size(), 4u);
  EXPECT_EQ(replies.front()["data"], Json({{"result", "Parsing OK. Starting printing"}}));
  EXPECT_EQ(replies[replies.size() - 2]["data"], Json({{"result", "ClientPrintJobGroup done"}}));
  std::map<std::int64_t, std::set<std::int64_t>> indexesOfJob;
  // Only the status replies are visited: `i + 2 < size` skips the "done" and last replies; with 6
  // replies, i runs 1 to 3.
  for (std::size_t i = 1; i + 2 < replies.size(); ++i) {
    ASSERT_EQ(replies[i]["type"], "message") << replies[i].dump();
    indexesOfJob[JsonInt(replies[i]["data"], "id", -1)].insert(JsonInt(replies[i]["data"], "client_job_index", -1));
  }
  ASSERT_EQ(indexesOfJob.size(), 2u) << "two spooler jobs";
  std::set<std::int64_t> indexes;
  for (const auto& [jobId, tags] : indexesOfJob) {
    EXPECT_GT(jobId, 0);
    ASSERT_EQ(tags.size(), 1u) << "every status of a job carries the same index";
    indexes.insert(*tags.begin());
    EXPECT_EQ(cups.WaitForJobEnd(static_cast<int>(jobId)).State, IPP_JSTATE_COMPLETED);
  }
  EXPECT_EQ(indexes, (std::set<std::int64_t>{0, 1}));
  // The jobs must arrive in group order and unaltered: first's bytes, then second's.
  EXPECT_EQ(sink.WaitForData(2), first + second);
  ExpectNoJobFolderLeft();
}

TEST_F(PrintJobGroupEndToEnd, AFileGroupPrintsTheRangeOfItsFilesAsOnePdf) {
  const std::filesystem::path output = cups.AddPdfQueue("pdf");
  // One group entry whose range keeps three of the sample's entries; the output must have exactly
  // three pages.
  const Json list = Json::array({Json{{"file_name", "docs.zip"}, {"file_type", 7}, {"copies", 1}, {"range", "2,4,6"}}});
  const std::string zip = test::Zip({{"metadata.json", list.dump()}, {"docs.zip", test::SampleGroupZip(dir_.path())}});
  const auto replies = SendGroup(test::Group({test::Body("", zip, R"({"type": 1, "name": "pdf"})")}));

  EXPECT_EQ(replies[replies.size() - 2]["data"], Json({{"result", "ClientPrintJobGroup done"}})) << replies.back().dump();
  std::set<std::int64_t> jobIds;
  for (std::size_t i = 1; i + 2 < replies.size(); ++i) {
    ASSERT_EQ(replies[i]["type"], "message") << replies[i].dump();
    jobIds.insert(JsonInt(replies[i]["data"], "id", -1));
  }
  // Every status names the same spooler job, so the whole range went to CUPS as one document.
  ASSERT_EQ(jobIds.size(), 1u) << "the group is one document";
  EXPECT_EQ(cups.WaitForJobEnd(static_cast<int>(*jobIds.begin())).State, IPP_JSTATE_COMPLETED) << cups.ErrorLog();

  test::TPageInspector pdf(output);
  ASSERT_EQ(pdf.PageCount(), 3);
  EXPECT_NE(pdf.Text(0).find("PDF page 2"), std::string::npos) << pdf.Text(0);
  // Page 0 must come from "PDF page 2" and not from page 1, which the range leaves out.
  EXPECT_EQ(pdf.Text(0).find("PDF page 1"), std::string::npos);
  EXPECT_FALSE(pdf.Ink(1, test::Reddish).Empty) << "the picture";
  EXPECT_NE(pdf.Text(2).find("Text last line"), std::string::npos) << pdf.Text(2);
  ExpectNoJobFolderLeft();
}

}  // namespace
}  // namespace kestrane
