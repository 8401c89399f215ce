/*
 * Checks the single print-job handler over the print-job harness. A ClientPrintJob frame holds raw
 * data or a zip of files, a recording target prints each file, and spooled jobs are followed
 * through the scripted spooler until they end. The tests cover the reply order (Parsing OK,
 * statuses, done, last), when the handler lets go of the request, removal of the job folder, the
 * raw-mode choice by target and data, failure and unwatchable-job replies, and manual duplex
 * passes whose dialog runs inside printing. TAnnouncingPrinter names its job when the document
 * starts, as a spooler printer does.
 */
#include <gtest/gtest.h>

#include <cups/ipp.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "printing/documents/FileBase.h"
#include "printing/jobparser/JobBodies.h"
#include "printing/printer/Printer.h"
#include "printing/targets/PrinterTargetSteps.h"
#include "server/printjobs/PrintJobHandler.h"
#include "server/printjobs/PrintJobHarness.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane {
namespace {

using test::Body;
using test::Metadata;
using test::Zip;

class PrintJobHandlerTest : public test::TPrintJobHarness<TPrintJobHandler> {
 protected:
  PrintJobHandlerTest()
      : TPrintJobHarness(TMessageType::ClientPrintJob, std::string("\x63\x70\x6A\x02", 4), "ClientPrintJob done") {}
};

TEST_F(PrintJobHandlerTest, OneWatchedFileIsFollowedUntilItsSpoolerJobEnds) {
  script.SetJob(41, IPP_JSTATE_PROCESSING);
  // Every file the target prints reports spooler job 41, which stays in progress until the test
  // completes it.
  step = [](TJobFileInfo& file, std::size_t) { file.OnJobCreated(41); };
  // PCC=2| in the body sets two copies on the target.
  Send(Body("PCC=2|", "raw bytes"));
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0].content, "raw bytes");
  EXPECT_EQ(printed[0].copies, 2);
  EXPECT_FALSE(handler_.expired()) << "the request stays open while its spooler job is followed";
  EXPECT_EQ(CountDone(Replies()), 0);
  // Deleting a large file takes a while: it happens while the spooler prints, not after its job ended.
  EXPECT_TRUE(NoJobFolder()) << "the job's folder goes once its file is with the spooler";

  script.Complete(41);
  const auto replies = WaitForReply(IsLast);
  ASSERT_GE(replies.size(), 3u);
  EXPECT_EQ(Result(replies.front()), "Parsing OK. Starting printing");
  EXPECT_FALSE(IsLast(replies.front()));
  // Replies end with the job's final status, then the done reply, then the last reply.
  EXPECT_TRUE(IsStatusOf(replies[replies.size() - 3], 41));
  EXPECT_EQ(Result(replies[replies.size() - 2]), "ClientPrintJob done");
  EXPECT_TRUE(IsLast(replies.back()));
  EXPECT_EQ(CountDone(replies), 1);
  EXPECT_TRUE(NoJobFolder());
  // Polls for the handler's release through WaitForReply, whose predicate ignores the reply; the
  // replies already received make the size check pass.
  EXPECT_TRUE(WaitForReply([&](const Json&) { return handler_.expired(); }).size() > 0 && handler_.expired());
}

// Like the spooler's printer: the job is created, and named, when the document starts; every write
// of its data first runs `whileWriting`.
class TAnnouncingPrinter final : public TPrinter {
 public:
  explicit TAnnouncingPrinter(std::int32_t jobId) : jobId_(jobId) {}
  ~TAnnouncingPrinter() override { Destroy(); }
  // Runs the hook before each write and reports every byte as written, so the data goes nowhere
  // but the hook sees each write.
  bool Write(const void*, std::int32_t count, std::int32_t& written) override {
    if (whileWriting) whileWriting();
    written = count;
    return true;
  }
  std::function<void()> whileWriting;

 protected:
  // The job id is announced when the document begins, before any data is written.
  void DoBeginDoc() override { JobStarted(jobId_); }
  // Unless aborted, the id is given again at the end: this is the second naming that must not
  // produce a second status.
  std::int32_t DoEndDoc(bool aborted) override { return aborted ? 0 : jobId_; }

 private:
  std::int32_t jobId_;
};

// The page hears of a spooled job, with its id, while the job's data is still being sent, not once it
// has all gone; and it hears of it once, though the document names the job again when it ends.
TEST_F(PrintJobHandlerTest, TheJobsFirstStatusReachesThePageWhileItsDataIsStillBeingSent) {
  script.SetJob(81, IPP_JSTATE_PENDING);
  // Queues a job-created event for 81 in the scripted spooler.
  script.Push({false, {test::JobEvent(81, "job-created", IPP_JSTATE_PENDING, PRINTER_CHANGE_ADD_JOB)}});
  bool heardWhileSending = false;
  makePrinter = [&] {
    auto printer = std::make_unique<TAnnouncingPrinter>(81);
    printer->whileWriting = [&] {
      // Once true, the || skips the wait on later writes; the first write waits until a status of
      // 81 is among the replies.
      heardWhileSending = heardWhileSending || test::WaitUntil([&] {
                            const auto replies = Replies();
                            return std::any_of(replies.begin(), replies.end(), [](const Json& r) { return IsStatusOf(r, 81); });
                          });
    };
    return printer;
  };
  // RenderFile drives the printer through begin, writes and end, so the job is named at the start
  // and again at the end.
  render = [](TJobFileInfo& file, TPrinter& printer) { RenderFile(file, printer); };
  Send(Body("", "raw bytes"));
  EXPECT_TRUE(heardWhileSending);

  script.Complete(81);
  const auto replies = WaitForReply(IsLast);
  EXPECT_EQ(CountDone(replies), 1);
  std::set<std::string> statuses;
  for (const auto& reply : replies)
    if (IsStatusOf(reply, 81)) {
      // insert fails on an identical status already seen, which catches a status sent twice.
      EXPECT_TRUE(statuses.insert(reply.dump()).second) << "sent twice: " << reply.dump();
    }
  EXPECT_TRUE(IsStatusOf(replies[replies.size() - 3], 81));
  EXPECT_EQ(Result(replies[replies.size() - 2]), "ClientPrintJob done");
}

// One row: whether the body is a zip of files, whether the target uses a printer, and the raw mode
// expected.
struct TModeCase {
  const char* name;
  bool zip;
  bool usesPrinter;
  bool rawMode;
};

TEST_F(PrintJobHandlerTest, OnlyPrinterTargetsSwitchRawModeAndOnlyForRawData) {
  const std::vector<TModeCase> rows = {
      {"raw_data_on_a_printer", false, true, true},
      {"files_on_a_printer", true, true, false},
      {"raw_data_to_a_device", false, false, false},
  };
  for (const auto& row : rows) {
    // Each row starts with no printed files and no recorded replies, so the counts below are per
    // row.
    printed.clear();
    connection->Clear();
    usesPrinter = row.usesPrinter;
    // The zip's metadata.json lists a.txt, which makes the body a set of files rather than raw
    // data.
    Send(row.zip ? Body("", Zip({{"metadata.json", Metadata({"a.txt"})}, {"a.txt", "alpha"}})) : Body("", "raw"));
    ASSERT_EQ(printed.size(), 1u) << row.name;
    EXPECT_EQ(printed[0].rawMode, row.rawMode) << row.name;
    EXPECT_EQ(printed[0].content, row.zip ? "alpha" : "raw") << row.name;
    // Nothing was spooled, so nothing is left to follow: the request ends right after printing.
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 3u) << row.name;
    EXPECT_EQ(Result(replies[1]), "ClientPrintJob done") << row.name;
    EXPECT_TRUE(IsLast(replies[2])) << row.name;
    EXPECT_TRUE(NoJobFolder()) << row.name;
    EXPECT_TRUE(handler_.expired()) << row.name;
  }
}

TEST_F(PrintJobHandlerTest, AFailingSecondFileEndsTheJobAndTheThirdIsNotPrinted) {
  script.SetJob(51, IPP_JSTATE_PROCESSING);
  step = [](TJobFileInfo& file, std::size_t index) {
    // The index counts from 1: the first file is spooled as 51, and the second throws before it is
    // spooled.
    if (index == 1) file.OnJobCreated(51);
    if (index == 2) throw EPrinter("Printer jammed");
  };
  Send(Body("", Zip({{"metadata.json", Metadata({"a.txt", "b.txt", "c.txt"})},
                     {"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}})));
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[1].fileName, "b.txt");
  auto replies = Replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1]["type"], "error");
  // The error's data is a JSON string and is compared as text.
  EXPECT_EQ(replies[1]["data"], R"({ "file" : "b.txt", "id" : -1, "description" : "Job cancelled: Printer jammed" })");
  EXPECT_TRUE(IsLast(replies[2]));
  EXPECT_TRUE(NoJobFolder());
  EXPECT_TRUE(handler_.expired()) << "the first file's subscription does not keep the handler";

  script.Complete(51);  // the first file's job ends after the request: the page hears nothing more
  // A second subscriber on 51 signals when its end has been delivered; after that the replies are
  // counted again.
  auto observer = std::make_shared<std::atomic<bool>>(false);
  script.SetJob(52, IPP_JSTATE_PROCESSING);
  watcher->SubscribeJob(51, [observer](std::uint32_t, const TPrintJobStatus&, bool) { *observer = true; });
  WaitForReply([&](const Json&) { return observer->load(); });
  EXPECT_EQ(Replies().size(), 3u);
}

TEST_F(PrintJobHandlerTest, AJobThatCannotBeWatchedIsNamedAndTheRequestStillEnds) {
  // Spooler job id 0 means the file's job cannot be watched.
  step = [](TJobFileInfo& file, std::size_t) { file.OnJobCreated(0); };
  Send(Body("", "raw"));
  const auto replies = Replies();
  // Parsing OK, the unwatchable notice, done and last: nothing is left to follow, so the request
  // ends.
  ASSERT_EQ(replies.size(), 4u);
  const Json& notice = replies[1]["data"];
  EXPECT_EQ(notice["id"], -1);
  EXPECT_EQ(notice["description"], "Print job of this file could not be watched");
  // The notice names the job's folder, a path under the temp folder that starts with /pfg and ends
  // in a slash.
  EXPECT_EQ(JsonString(notice, "file").rfind(temp.string() + "/pfg", 0), 0u);
  EXPECT_EQ(JsonString(notice, "file").back(), '/');
  EXPECT_EQ(Result(replies[2]), "ClientPrintJob done");
  EXPECT_TRUE(IsLast(replies[3]));
  EXPECT_TRUE(NoJobFolder());
}

TEST_F(PrintJobHandlerTest, ABodyThatCannotBeParsedIsAnsweredWithItsFailure) {
  // A printer type of 9 fails parsing, so nothing is printed and no folder remains.
  Send(Body("", "raw", R"({"type": 9})"));
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["type"], "error");
  EXPECT_EQ(replies[0]["data"], "ClientPrintJob parsing error: Invalid printer type");
  EXPECT_TRUE(IsLast(replies[1]));
  EXPECT_TRUE(printed.empty());
  EXPECT_TRUE(NoJobFolder());
}

// The first pass of a manual duplex print can be spooled and end while the user still turns the
// stack over; the request must not end before the second pass has been printed.
TEST_F(PrintJobHandlerTest, AFirstPassThatEndsDuringTheDuplexDialogDoesNotEndTheRequest) {
  script.SetJob(61, IPP_JSTATE_PROCESSING);
  script.SetJob(62, IPP_JSTATE_PROCESSING);
  bool doneDuringDialog = true;
  // Runs inside the duplex dialog: ends the first pass, waits for its status, then records whether
  // a done reply had already gone out.
  owner.whileShown = [&] {
    script.Complete(61);
    const auto replies = WaitForReply([](const Json& reply) { return IsStatusOf(reply, 61); });
    doneDuringDialog = CountDone(replies) > 0;
  };
  step = [](TJobFileInfo& file, std::size_t) {
    // With empty text, OnManualDuplex shows the default message checked below; job 62 is created
    // only after the dialog returns.
    file.OnJobCreated(61);
    file.OnManualDuplex("");
    file.OnJobCreated(62);
  };
  Send(Body("", "two passes"));
  ASSERT_EQ(owner.shown.size(), 1u);
  EXPECT_EQ(owner.shown[0],
            "First half of the print job has been printed.\r\n"
            "Please flip over the printed papers for the second side printing and then click [OK];");
  EXPECT_FALSE(doneDuringDialog);
  EXPECT_EQ(CountDone(Replies()), 0) << "the second pass is still followed";

  script.Complete(62);
  const auto replies = WaitForReply(IsLast);
  EXPECT_EQ(CountDone(replies), 1);
  EXPECT_TRUE(IsStatusOf(replies[replies.size() - 3], 62));
  EXPECT_TRUE(IsLast(replies.back()));
  EXPECT_TRUE(NoJobFolder());
}

// Both passes end before printing is over: the one end comes when printing returns.
TEST_F(PrintJobHandlerTest, JobsThatEndedWhilePrintingEndTheRequestOnceWhenPrintingIsOver) {
  script.SetJob(71, IPP_JSTATE_PROCESSING);
  // Only one job is created and it ends during the dialog, so the request's one done reply must
  // wait until printing returns.
  owner.whileShown = [&] {
    script.Complete(71);
    WaitForReply([](const Json& reply) { return IsStatusOf(reply, 71); });
  };
  step = [](TJobFileInfo& file, std::size_t) {
    file.OnJobCreated(71);
    file.OnManualDuplex("Turn the stack over");
  };
  Send(Body("", "one pass"));
  // Text that is given is shown as it stands.
  EXPECT_EQ(owner.shown, std::vector<std::string>{"Turn the stack over"});
  const auto replies = Replies();
  // The one done reply has already been written when Send returns, with no waiting.
  EXPECT_EQ(CountDone(replies), 1);
  EXPECT_TRUE(IsLast(replies.back()));
}

}  // namespace
}  // namespace kestrane
