/*
 * Checks the group print-job handler over the print-job harness. A group frame carries several job
 * bodies, a recording target prints each one in turn, and the scripted spooler follows each
 * spooled job. Status replies must carry the job's zero-based client_job_index, and the group ends
 * only after its last followed job. A throwing file, a body that does not parse, or a job count
 * that disagrees with the metadata is answered with an error and a last reply. Tests move jobs on
 * with script.SetJob and script.Complete and hook each printed file through step.
 */
#include <gtest/gtest.h>

#include <cups/ipp.h>

#include "printing/printer/Printer.h"
#include "server/printjobs/PrintJobGroupHandler.h"
#include "server/printjobs/PrintJobHarness.h"

namespace kestrane {
namespace {

using test::Body;
using test::Group;

class PrintJobGroupHandlerTest : public test::TPrintJobHarness<TPrintJobGroupHandler> {
 protected:
  PrintJobGroupHandlerTest()
      : TPrintJobHarness(TMessageType::ClientPrintJobGroup, std::string("\x63\x70\x6A\x67\x02", 5),
                         "ClientPrintJobGroup done") {}

  // Gives -1 when the reply has no object data, such as a text error, so such replies never match
  // an index.
  static std::int64_t IndexOf(const Json& reply) {
    return reply.contains("data") && reply["data"].is_object() ? JsonInt(reply["data"], "client_job_index", -1) : -1;
  }
  // Job n's spooler job is 100 + n.
  void SpoolEach() {
    // n is the count of files printed so far, so it starts at 1: the first job becomes spooler job
    // 101 and the second 102.
    step = [](TJobFileInfo& file, std::size_t n) { file.OnJobCreated(static_cast<std::uint32_t>(100 + n)); };
  }
};

TEST_F(PrintJobGroupHandlerTest, EachJobsStatusCarriesItsIndexAndTheGroupEndsAfterItsLastJob) {
  script.SetJob(101, IPP_JSTATE_PROCESSING);
  script.SetJob(102, IPP_JSTATE_PROCESSING);
  SpoolEach();
  // The second body's PCC=3| gives three copies, and as raw data on a printer target it switches
  // raw mode.
  Send(Group({Body("", "first"), Body("PCC=3|", "second")}));
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0].content, "first");
  EXPECT_EQ(printed[1].content, "second");
  EXPECT_EQ(printed[1].copies, 3);
  EXPECT_TRUE(printed[1].rawMode);
  EXPECT_TRUE(NoJobFolder()) << "every job's folder goes once its files are with the spooler";

  // With only 101 done the group still follows 102, so no done reply has gone out and the handler
  // is still alive.
  script.Complete(101);
  auto replies = WaitForReply([](const Json& reply) { return IsStatusOf(reply, 101); });
  EXPECT_EQ(CountDone(replies), 0) << "job 1 is still followed";
  EXPECT_FALSE(handler_.expired());

  script.Complete(102);
  replies = WaitForReply(IsLast);
  EXPECT_EQ(Result(replies.front()), "Parsing OK. Starting printing");
  for (const auto& reply : replies) {
    if (!IsStatusOf(reply, 101) && !IsStatusOf(reply, 102)) continue;
    // The index is zero-based and follows the job's place in the group: 101 is index 0 and 102 is
    // index 1.
    EXPECT_EQ(IndexOf(reply), IsStatusOf(reply, 101) ? 0 : 1) << reply.dump();
    EXPECT_EQ(std::prev(reply["data"].end()).key(), "client_job_index") << "the index comes last";
  }
  EXPECT_EQ(Result(replies[replies.size() - 2]), "ClientPrintJobGroup done");
  EXPECT_TRUE(IsLast(replies.back()));
  EXPECT_EQ(CountDone(replies), 1);
  EXPECT_TRUE(NoJobFolder()) << "every job's folder goes";
}

// Job 0 is spooled, printed and gone before job 1 is spooled: the group is not done then.
TEST_F(PrintJobGroupHandlerTest, AFirstJobThatEndsBeforeTheSecondSpoolsDoesNotEndTheGroup) {
  script.SetJob(101, IPP_JSTATE_PROCESSING);
  script.SetJob(102, IPP_JSTATE_PROCESSING);
  bool doneEarly = true;
  // On the second file, job 101 completes and its status is awaited before 102 is created; a done
  // reply at that moment would mean the group ended early.
  step = [&](TJobFileInfo& file, std::size_t n) {
    if (n == 2) {
      script.Complete(101);
      doneEarly = CountDone(WaitForReply([](const Json& reply) { return IsStatusOf(reply, 101); })) > 0;
    }
    file.OnJobCreated(static_cast<std::uint32_t>(100 + n));
  };
  Send(Group({Body("", "first"), Body("", "second")}));
  EXPECT_FALSE(doneEarly);
  EXPECT_EQ(CountDone(Replies()), 0);
  script.Complete(102);
  EXPECT_EQ(CountDone(WaitForReply(IsLast)), 1);
}

TEST_F(PrintJobGroupHandlerTest, AFailingFileInTheSecondJobEndsTheGroupWithItsIndex) {
  script.SetJob(101, IPP_JSTATE_PROCESSING);
  // Job 1 is spooled as 101; job 2 throws before it is spooled, so job 3 is never reached.
  step = [](TJobFileInfo& file, std::size_t n) {
    if (n == 1) file.OnJobCreated(101);
    if (n == 2) throw EPrinter("Printer jammed");
  };
  Send(Group({Body("", "first"), Body("", "second"), Body("", "third")}));
  ASSERT_EQ(printed.size(), 2u) << "the third job is not printed";
  const auto replies = Replies();
  // Parsing OK, the error and the last reply: the error ends the group although 101 is still in
  // progress.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1]["type"], "error");
  // The error's data is a JSON string, parsed here; index 1 is the second job, counted from 0.
  const Json error = Json::parse(replies[1]["data"].get<std::string>());
  EXPECT_EQ(error, Json({{"file", printed[1].fileName},
                         {"id", -1},
                         {"client_job_index", 1},
                         {"description", "Job cancelled: Printer jammed"}}));
  EXPECT_TRUE(IsLast(replies[2]));
  EXPECT_TRUE(NoJobFolder());
  EXPECT_TRUE(handler_.expired()) << "the first job's subscription goes with the handler";
}

// A job whose body does not parse is answered like a failing file, not by dropping the connection.
TEST_F(PrintJobGroupHandlerTest, ABrokenJobBodyIsAnsweredWithItsIndexAndTheParsersMessage) {
  const std::string good = Body("", "first");
  // A printer type of 9 fails parsing, so only the good first job is printed.
  const std::string broken = Body("", "x", R"({"type": 9})");
  Send(Group({good, broken}));
  ASSERT_EQ(printed.size(), 1u);
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1]["type"], "error");
  EXPECT_EQ(Json::parse(replies[1]["data"].get<std::string>()),
            Json({{"id", -1}, {"client_job_index", 1}, {"description", "ClientPrintJob parsing error: Invalid printer type"}}));
  EXPECT_TRUE(IsLast(replies[2]));
  EXPECT_TRUE(NoJobFolder());
}

TEST_F(PrintJobGroupHandlerTest, AJobThatCannotBeWatchedIsNamedWithItsIndexAndTheOthersGoOn) {
  script.SetJob(102, IPP_JSTATE_PROCESSING);
  // Spooler job id 0 makes the first job unwatchable; the second is spooled as 102 and keeps the
  // group open.
  step = [](TJobFileInfo& file, std::size_t n) { file.OnJobCreated(n == 1 ? 0 : 102); };
  Send(Group({Body("", "first"), Body("", "second")}));
  ASSERT_EQ(printed.size(), 2u);
  auto replies = Replies();
  ASSERT_GE(replies.size(), 2u);
  // The notice names index 0 and, unlike a status, ends with its description key.
  const Json& notice = replies[1]["data"];
  EXPECT_EQ(notice["id"], -1);
  EXPECT_EQ(notice["client_job_index"], 0);
  EXPECT_EQ(notice["description"], "Print job of this file could not be watched");
  EXPECT_EQ(std::prev(notice.end()).key(), "description");
  EXPECT_EQ(CountDone(replies), 0);

  script.Complete(102);
  replies = WaitForReply(IsLast);
  EXPECT_EQ(CountDone(replies), 1);
}

TEST_F(PrintJobGroupHandlerTest, ABlobThatCannotBeParsedIsAnsweredWithItsFailure) {
  // Declares a count of 2 while only one body is sent, so the blob fails before any job is printed
  // and no Parsing OK reply comes first.
  Send(Group({Body("", "first")}, std::nullopt, 2));
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["type"], "error");
  EXPECT_EQ(replies[0]["data"], "Invalid ClientPrintJobGroup: Jobs Count does not match JSON metadata value");
  EXPECT_TRUE(IsLast(replies[1]));
  EXPECT_TRUE(printed.empty());
}

TEST_F(PrintJobGroupHandlerTest, AGroupOfJobsSentStraightToDevicesEndsWhenPrintingIsOver) {
  // Targets that do not use a printer spool nothing, so nothing is left to follow and the group
  // ends when printing returns: Parsing OK, done, last.
  usesPrinter = false;
  Send(Group({Body("", "first"), Body("", "second")}));
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_FALSE(printed[0].rawMode);
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(Result(replies[1]), "ClientPrintJobGroup done");
  EXPECT_TRUE(NoJobFolder());
  EXPECT_TRUE(handler_.expired());
}

}  // namespace
}  // namespace kestrane
