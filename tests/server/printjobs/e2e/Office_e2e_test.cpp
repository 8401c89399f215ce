// An office document printed from a page through the real LibreOffice, while another page is served.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cups/ipp.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "ApplicationJobs.h"
#include "core/UniqueFd.h"
#include "fixtures/CupsTestServer.h"
#include "fixtures/net/ServerFixture.h"
#include "printing/documents/FileWDOC.h"
#include "printing/documents/OfficeConversion.h"
#include "printing/documents/OfficeProfile.h"
#include "printing/jobparser/JobBodies.h"
#include "printing/render_support/PageInspector.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "server/HandlerFactories.h"
#include "support/FixtureOwned.h"
#include "support/ScopedEnv.h"

namespace kestrane {
namespace {

const std::string kOfficeId = "doc00001";

// A flat ODF text of one page that reads "Page one".
const char* const kLetter = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text><text:p>Page one</text:p></office:text></office:body></office:document>
)";

class OfficeEndToEnd : public test::ServerFixture {
 protected:
  OfficeEndToEnd() {
    watcher->Start();
    RegisterDocFileType();
    test::RegisterApplicationPrintJobs(*factories_, watcher);
  }
  ~OfficeEndToEnd() override { SetOfficeTools(saved_); }

  // The real helper and LibreOffice, started through a stand-in for python3 that says it has started
  // (writing its process id, which is its group's) and waits for the test to let it go on; returns the
  // file that marks the start. The pristine profile every new LibreOffice is copied from is made first,
  // without holding, so that what is held is the LibreOffice that has the document.
  std::filesystem::path HoldConversions() {
    const auto script = dir_.path() / "python3";
    const auto hold = dir_.path() / "hold";
    std::ofstream(script) << "#!/bin/sh\n[ -e '" << hold.string() << "' ] || exec " << saved_.python
                          << " \"$@\"\necho $$ > '" << started_.string() << ".part' && mv '" << started_.string()
                          << ".part' '" << started_.string() << "'\nread go < '" << release_.string()
                          << "'\nexec " << saved_.python << " \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    EXPECT_EQ(::mkfifo(release_.c_str(), 0600), 0);
    TOfficeTools tools = saved_;
    tools.python = script.string();
    SetOfficeTools(tools);
    EXPECT_FALSE(PristineOfficeProfile(tools, TOfficeInstance::TClock::now() + std::chrono::seconds(120), {}).empty());
    std::ofstream{hold};
    return started_;
  }
  // The one-page letter as a page sends it to the queue "pdf".
  static std::string LetterJob() {
    const Json list = Json::array({Json{{"file_name", "letter.fodt"}, {"file_type", 3}, {"copies", 1}}});
    const std::string zip = test::Zip({{"metadata.json", list.dump()}, {"letter.fodt", kLetter}});
    return std::string("\x63\x70\x6A\x02", 4) + test::Body("", zip, R"({"type": 1, "name": "pdf"})") +
           std::string(2, '\0') + kOfficeId;
  }
  // The page's job ends done and the queue's output holds the letter.
  void ExpectLetterPrinted(test::TWsClient& page, const std::filesystem::path& output) {
    std::vector<Json> replies;
    while (replies.empty() || !JsonBool(replies.back(), "last")) replies.push_back(Json::parse(page.ReadText()));
    ASSERT_GE(replies.size(), 3u);
    EXPECT_EQ(replies[replies.size() - 2]["data"], Json({{"result", "ClientPrintJob done"}})) << replies.back().dump();
    const std::int64_t jobId = JsonInt(replies[1]["data"], "id", -1);
    ASSERT_GT(jobId, 0) << replies[1].dump();
    EXPECT_EQ(cups.WaitForJobEnd(static_cast<int>(jobId)).State, IPP_JSTATE_COMPLETED) << cups.ErrorLog();
    test::TPageInspector pdf(output);
    ASSERT_EQ(pdf.PageCount(), 1);
    EXPECT_NE(pdf.Text(0).find("Page one"), std::string::npos);
  }
  // Lets a held conversion go on.
  void Release() {
    const TUniqueFd fifo(::open(release_.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fifo);
    ASSERT_EQ(::write(fifo.get(), "go\n", 3), 3);
  }

  test::TCupsTestServer cups;
  test::TFixtureOwned<TPrintJobsWatcher> ownWatcher{nullptr, 2};
  std::shared_ptr<TPrintJobsWatcher> watcher = ownWatcher.Shared();
  test::ScopedEnv cache{"XDG_CACHE_HOME", (dir_ / "cache").string()};
  const TOfficeTools saved_ = GetOfficeTools();
  const std::filesystem::path started_ = dir_.path() / "started";
  const std::filesystem::path release_ = dir_.path() / "release";
};

// The conversion runs beside the GUI thread: while LibreOffice has the document, another page's
// request is answered; the document then prints as it would have.
TEST_F(OfficeEndToEnd, ADocumentBeingConvertedHoldsNoOtherPage) {
  const std::filesystem::path output = cups.AddPdfQueue("pdf");
  const auto started = HoldConversions();
  const std::uint16_t port = test::FreePort();
  auto server = StartServer(port, false);
  auto printing = AcceptedPage(port, false);
  auto other = AcceptedPage(port, false);

  printing->WriteFragments({LetterJob()});
  ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(started); }, std::chrono::seconds(60)));

  other->WriteText(R"({"id":"1","type":"ping"})");
  EXPECT_EQ(other->ReadText(), R"({ "id" : "1", "type" : "message", "data" : "pong" })");
  EXPECT_EQ(other->ReadText(), R"({ "id" : "1", "type" : "message", "last" : true })");

  Release();
  ExpectLetterPrinted(*printing, output);
}

// The page leaves while LibreOffice has its document: the instance is ended with its whole process group
// at once, not at the conversion's bound, while another page is served; the next document gets a fresh
// instance and prints.
TEST_F(OfficeEndToEnd, APageThatLeavesMidConversionEndsItsLibreOffice) {
  const std::filesystem::path output = cups.AddPdfQueue("pdf");
  const auto started = HoldConversions();
  const std::uint16_t port = test::FreePort();
  auto server = StartServer(port, false);
  auto leaving = AcceptedPage(port, false);
  auto other = AcceptedPage(port, false);

  leaving->WriteFragments({LetterJob()});
  ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(started); }, std::chrono::seconds(60)));
  pid_t group = 0;
  std::ifstream(started) >> group;
  ASSERT_GT(group, 0);
  ASSERT_EQ(::kill(-group, 0), 0) << "the held conversion's process group is not there";

  leaving.reset();
  // Far below the conversion's 120 s bound.
  EXPECT_TRUE(test::WaitUntil([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(60)))
      << "the conversion of a page that left goes on";
  other->WriteText(R"({"id":"1","type":"ping"})");
  EXPECT_EQ(other->ReadText(), R"({ "id" : "1", "type" : "message", "data" : "pong" })");
  EXPECT_EQ(other->ReadText(), R"({ "id" : "1", "type" : "message", "last" : true })");

  SetOfficeTools(saved_);
  other->WriteFragments({LetterJob()});
  ExpectLetterPrinted(*other, output);
}

}  // namespace
}  // namespace kestrane
