#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "printing/documents/FileRAW.h"
#include "printing/jobfiles/TestPrinter.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

class RawRenderer : public ::testing::Test {
 protected:
  RawRenderer() {
    info.folder = folder.path().string() + "/";
    info.file_name = "label.zpl";
    info.copies = 2;
    info.OnJobCreated = [this](std::uint32_t id) {
      jobs.push_back(id);
      sentBeforeReport.push_back(printer.Data.size());
    };
    Store("^XA^FDone^XZ");
  }
  void Store(const std::string& data) { folder.Write("label.zpl", data); }

  test::TempDir folder;
  TJobFileRAW info;
  test::TTestPrinter printer;
  std::vector<std::uint32_t> jobs;
  std::vector<std::size_t> sentBeforeReport;
};

TEST_F(RawRenderer, RepeatsTheDataOncePerCopyInOneRawDocument) {
  info.copies = 3;
  info.CreateFile(printer)->Print();
  EXPECT_TRUE(printer.GetRawMode());
  EXPECT_EQ(printer.Data, "^XA^FDone^XZ^XA^FDone^XZ^XA^FDone^XZ");
  EXPECT_EQ(printer.Documents, 1);
  EXPECT_EQ(jobs, (std::vector<std::uint32_t>{41}));
}

TEST_F(RawRenderer, KeepsWritingWhatAShortWriteLeft) {
  printer.OnWrite = [](std::int32_t count, std::int32_t& written) {
    written = count > 5 ? 5 : count;
    return true;
  };
  info.CreateFile(printer)->Print();
  EXPECT_EQ(printer.Data, "^XA^FDone^XZ^XA^FDone^XZ");
}

// A document that lost data must not print as if it were whole, nor may a printer that takes nothing
// keep the loop turning.
class RawWriteFailures : public RawRenderer, public ::testing::WithParamInterface<bool> {};

TEST_P(RawWriteFailures, CancelTheDocumentAndFail) {
  const bool reportsFailure = GetParam();
  int calls = 0;
  printer.OnWrite = [&calls, reportsFailure](std::int32_t count, std::int32_t& written) {
    if (++calls < 2) {
      written = count;
      return true;
    }
    written = 0;
    return !reportsFailure;
  };
  try {
    info.CreateFile(printer)->Print();
    FAIL() << "no error";
  } catch (const EPrinter& error) {
    EXPECT_STREQ(error.what(), "Could not write to printer ");
  }
  EXPECT_EQ(printer.Aborts, 1);
  EXPECT_EQ(printer.Documents, 0);
  EXPECT_FALSE(printer.GetPrinting());
  EXPECT_TRUE(jobs.empty());
}

INSTANTIATE_TEST_SUITE_P(Both, RawWriteFailures, ::testing::Values(true, false),
                         [](const auto& param) { return param.param ? "Refused" : "NothingTaken"; });

TEST_F(RawRenderer, NothingToSendOpensNoDocumentAndReportsJobZero) {
  for (const auto& [data, copies] : {std::pair<std::string, int>{"", 2}, {"^XA", 0}, {"^XA", -1}}) {
    Store(data);
    info.copies = copies;
    info.CreateFile(printer)->Print();
  }
  EXPECT_EQ(printer.Documents + printer.Aborts, 0);
  EXPECT_TRUE(printer.Data.empty());
  EXPECT_EQ(jobs, (std::vector<std::uint32_t>{0, 0, 0}));
}

// The spooler's printer names the job when it creates it: the page hears of it before any data is
// sent, and only then; the id the document ends with is not reported a second time.
TEST_F(RawRenderer, AJobAnnouncedAtItsStartIsReportedOnceBeforeItsData) {
  printer.AnnouncedId = 77;
  info.CreateFile(printer)->Print();
  EXPECT_EQ(jobs, (std::vector<std::uint32_t>{77}));
  EXPECT_EQ(sentBeforeReport, (std::vector<std::size_t>{0}));
  EXPECT_EQ(printer.Data, "^XA^FDone^XZ^XA^FDone^XZ");
  EXPECT_FALSE(printer.OnJobStarted) << "the printer's listener is put back once the file has printed";
}

// Data received into the message file is printed from its window there, whatever lies around it;
// the job folder holds no file. A window the file cannot fill cancels the document.
TEST_F(RawRenderer, PrintsAWindowOnTheMessageFileAndCancelsOneThatIsCutShort) {
  folder.Write("message", "cpj\x02HEAD^XA^FDwin^XZTAIL");
  const int fd = ::open((folder / "message").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  info.file_name = "not-extracted.zpl";
  const struct {
    const char* name;
    std::int64_t offset, size;
    const char* printed;
  } rows[] = {{"a window in the middle", 8, 12, "^XA^FDwin^XZ^XA^FDwin^XZ"}, {"past the file's end", 8, 40, nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    printer.Data.clear();
    printer.Documents = printer.Aborts = 0;
    info.window = TFileSpan{fd, row.offset, row.size};
    if (row.printed != nullptr) {
      info.CreateFile(printer)->Print();
      EXPECT_EQ(printer.Data, row.printed);
      EXPECT_EQ(printer.Documents, 1);
    } else {
      EXPECT_THROW(info.CreateFile(printer)->Print(), EStreamError);
      EXPECT_EQ(printer.Documents, 0);
      EXPECT_EQ(printer.Aborts, 1);
    }
  }
  ::close(fd);
}

TEST_F(RawRenderer, AMissingFileFailsBeforeAnyDocument) {
  info.file_name = "gone.zpl";
  EXPECT_ANY_THROW(info.CreateFile(printer)->Print());
  EXPECT_EQ(printer.Documents + printer.Aborts, 0);
}

}  // namespace
}  // namespace kestrane
