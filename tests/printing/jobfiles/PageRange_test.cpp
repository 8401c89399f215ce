/*
 * Tests TFileBase's page handling through TRecordingFile, a renderer with a fixed page count that
 * logs each PrintPages and FindJobId call instead of printing. IsValidPageRange and
 * ExpandPageRange are checked on their own against tables. The Printing fixture then drives Print
 * end to end: the range is checked and filled, and pages go out in one pass or, for manual duplex,
 * a back pass and a front pass. Each pass reports a job id through OnJobCreated, and
 * OnManualDuplex is called between the passes.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "printing/documents/FileBase.h"
#include "printing/jobfiles/TestPrinter.h"

namespace kestrane {
namespace {

// A renderer of a file with a given number of pages that records what it is asked to print.
class TRecordingFile final : public TFileBase {
 public:
  TRecordingFile(TPrinter& printer, TJobFileInfo& info, int pages) : TFileBase("/jobs/7/scan.pdf", printer, &info), pages_(pages) {}

  // The call is logged before the failure check, so a failing pass shows in Log but never in
  // Passes. FailPass is compared with the number of passes already done.
  std::uint32_t PrintPages(const TPageList& pages) override {
    Log.push_back("print " + Join(pages));
    if (FailPass == static_cast<int>(Passes.size())) throw EPrinter("paper jam");
    Passes.push_back(pages);
    // In these tests a ReturnedId of 0 leads Print to FindJobId, while a non-zero one is reported
    // directly.
    return ReturnedId;
  }
  int GetPageCount() override { return pages_; }

  std::uint32_t FindJobId(const std::string& path) override {
    Log.push_back("lookup " + path);
    return LookedUpId;
  }

  // Joins pages with commas and gives "" for an empty list, so expected pages can be written as
  // text.
  static std::string Join(const TPageList& pages) {
    std::string text;
    for (const std::string& page : pages) text += (text.empty() ? "" : ",") + page;
    return text;
  }

  std::vector<std::string> Log;
  std::vector<TPageList> Passes;
  std::uint32_t ReturnedId = 0;
  std::uint32_t LookedUpId = 0;
  int FailPass = -1;

 private:
  int pages_;
};

// Both descriptions return no renderer, because the tests build TRecordingFile over them directly.
// TDuplexInfo carries the range and duplex fields; TPlainInfo does not.
class TDuplexInfo final : public TJobFileInfoDuplexable {
 public:
  std::unique_ptr<TFileBase> CreateFile(TPrinter&) override { return nullptr; }
};

class TPlainInfo final : public TJobFileInfo {
 public:
  std::unique_ptr<TFileBase> CreateFile(TPrinter&) override { return nullptr; }
};

struct TRangeCase {
  const char* Range;
  bool Valid;
};

class PageRanges : public ::testing::TestWithParam<TRangeCase> {};

// For a 5-page file, spaces, pages out of order and repeated pages are valid. Pages past 5, page
// 0, reversed spans, empty items, signs, hex, open spans and empty text are not. Nor are numbers
// past 32 bits, including 4294967297, which would wrap to 1.
TEST_P(PageRanges, AreValidOnlyWithDecimalPagesOfTheFileInOrderedSpans) {
  test::TTestPrinter printer;
  TDuplexInfo info;
  TRecordingFile file(printer, info, 5);
  EXPECT_EQ(file.IsValidPageRange(GetParam().Range), GetParam().Valid) << GetParam().Range;
}

INSTANTIATE_TEST_SUITE_P(Table, PageRanges,
                         ::testing::Values(TRangeCase{"1-3,5", true}, TRangeCase{" 1 - 3 , 5 ", true},
                                           TRangeCase{"3,1", true}, TRangeCase{"2,2", true},
                                           TRangeCase{"5-5", true}, TRangeCase{"6", false},
                                           TRangeCase{"4-6", false}, TRangeCase{"3-2", false},
                                           TRangeCase{"0", false}, TRangeCase{"1,,2", false},
                                           TRangeCase{"1-2-3", false}, TRangeCase{"a", false},
                                           TRangeCase{"+2", false}, TRangeCase{"0x2", false},
                                           TRangeCase{"-2", false}, TRangeCase{"1-", false},
                                           TRangeCase{"", false}, TRangeCase{"99999999999999999999", false},
                                           TRangeCase{"1-4294967297", false}));

struct TExpandCase {
  const char* Range;
  bool Duplex;
  bool Reverse;
  int Pass;
  const char* Pages;
};

class Expansions : public ::testing::TestWithParam<TExpandCase> {};

TEST_P(Expansions, ListThePagesInPrintingOrder) {
  const TExpandCase& c = GetParam();
  EXPECT_EQ(TRecordingFile::Join(TFileBase::ExpandPageRange(c.Range, c.Duplex, c.Reverse, c.Pass)), c.Pages);
}

// Without duplex the pass number is ignored and reverse flips the list, so "1-4" gives 4,3,2,1,
// and a reversed span yields nothing. With duplex, pass 0 gives the even pages, descending unless
// reversed: "1-5" gives 4,2. Pass 1 gives the odd pages, 1,3,5 or, reversed, 5,3,1. Pass 2, and
// the even pass of a one-page range, are empty.
INSTANTIATE_TEST_SUITE_P(Table, Expansions,
                         ::testing::Values(TExpandCase{"1-3,5", false, false, 0, "1,2,3,5"},
                                           TExpandCase{" 1 - 3 , 5 ", false, false, 0, "1,2,3,5"},
                                           TExpandCase{"3,1", false, false, 0, "3,1"},
                                           TExpandCase{"2,2", false, false, 1, "2,2"},
                                           TExpandCase{"3-2", false, false, 0, ""},
                                           TExpandCase{"1-4", false, true, 0, "4,3,2,1"},
                                           TExpandCase{"1-5", true, false, 0, "4,2"},
                                           TExpandCase{"1-5", true, false, 1, "1,3,5"},
                                           TExpandCase{"1-5", true, false, 2, ""},
                                           TExpandCase{"1-5", true, true, 0, "2,4"},
                                           TExpandCase{"1-5", true, true, 1, "5,3,1"},
                                           TExpandCase{"1", true, false, 0, ""},
                                           TExpandCase{"1", true, false, 1, "1"}));

TEST(ReverseStrings, GivesANewListAndLeavesTheOriginal) {
  const TPageList pages = {"1", "2", "3"};
  EXPECT_EQ(TFileBase::ReverseStrings(pages), (TPageList{"3", "2", "1"}));
  // The source list is unchanged.
  EXPECT_EQ(pages, (TPageList{"1", "2", "3"}));
}

class Printing : public ::testing::Test {
 protected:
  // The callbacks write into events, so the tests can check job reports and duplex prompts in
  // order against the log of calls.
  Printing() {
    info.file_name = "scan.pdf";
    info.duplex_message = "Turn the stack over";
    info.OnJobCreated = [this](std::uint32_t id) { events.push_back("job " + std::to_string(id)); };
    info.OnManualDuplex = [this](const std::string& message) { events.push_back("duplex " + message); };
  }
  test::TTestPrinter printer;
  TDuplexInfo info;
  std::vector<std::string> events;
};

// With no range set, Print takes the whole file, "1-5", writes it back into the description, and
// reports ReturnedId 12 without a lookup.
TEST_F(Printing, AnEmptyRangeBecomesEveryPageAndStaysInTheDescription) {
  TRecordingFile file(printer, info, 5);
  file.ReturnedId = 12;
  file.Print();
  EXPECT_EQ(info.range, "1-5");
  EXPECT_EQ(file.Log, (std::vector<std::string>{"print 1,2,3,4,5"}));
  EXPECT_EQ(events, (std::vector<std::string>{"job 12"}));
}

// Backs go first (4,2), then the job id is looked up and reported, then the duplex message is
// shown. The fronts (1,3,5) follow with their own lookup and report.
TEST_F(Printing, ManualDuplexPrintsBacksThenAsksThenFrontsAndReportsBothJobs) {
  info.range = "1-5";
  info.manual_duplex = true;
  TRecordingFile file(printer, info, 5);
  file.LookedUpId = 30;
  // The events come from the description when the renderer is made.
  info.OnManualDuplex = nullptr;
  file.Print();
  EXPECT_EQ(file.Log, (std::vector<std::string>{"print 4,2", "lookup /jobs/7/scan.pdf", "print 1,3,5",
                                                "lookup /jobs/7/scan.pdf"}));
  EXPECT_EQ(events, (std::vector<std::string>{"job 30", "duplex Turn the stack over", "job 30"}));
}

// A description without duplex fields and a file of 0 pages still makes one pass with an empty
// list; the lookup answers 0, and that 0 is reported.
TEST_F(Printing, ReportsJobZeroWhenNoIdIsFound) {
  TPlainInfo plain;
  plain.OnJobCreated = [this](std::uint32_t id) { events.push_back("job " + std::to_string(id)); };
  TRecordingFile file(printer, plain, 0);
  file.Print();
  EXPECT_EQ(file.Log, (std::vector<std::string>{"print ", "lookup /jobs/7/scan.pdf"}));
  EXPECT_EQ(events, (std::vector<std::string>{"job 0"}));
}

// The range is checked against the file's 5 pages before any pass, and the message starts with the
// description's file_name.
TEST_F(Printing, AnInvalidRangeFailsBeforeAnythingPrints) {
  info.range = "4-6";
  TRecordingFile file(printer, info, 5);
  try {
    file.Print();
    FAIL() << "no error";
  } catch (const EPrinter& error) {
    EXPECT_STREQ(error.what(), "scan.pdf: Invalid Page Range");
  }
  EXPECT_TRUE(file.Log.empty());
  EXPECT_TRUE(events.empty());
}

// A throw in the back pass ends Print: no lookup, no job report, no prompt and no front pass.
TEST_F(Printing, AFailedFirstPassSkipsTheSecond) {
  info.range = "1-4";
  info.manual_duplex = true;
  TRecordingFile file(printer, info, 4);
  file.FailPass = 0;
  EXPECT_THROW(file.Print(), EPrinter);
  EXPECT_EQ(file.Log, (std::vector<std::string>{"print 4,2"}));
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace kestrane
