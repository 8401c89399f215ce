#include <gtest/gtest.h>

#include <cups/ipp.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/TcpSink.h"
#include "printing/cups/CupsPrinterFixture.h"

namespace kestrane {
namespace {

using test::TCupsTestServer;
using test::TTestedPrinter;

// Every byte value, in more than one write, so nothing may be filtered, cut or converted.
std::string Payload() {
  std::string bytes;
  for (int round = 0; round < 300; ++round)
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

void WriteAll(TPrinter& printer, const std::string& data) {
  for (std::size_t at = 0; at < data.size(); at += 7000) {
    const auto count = static_cast<std::int32_t>(std::min<std::size_t>(7000, data.size() - at));
    std::int32_t written = -1;
    ASSERT_TRUE(printer.Write(data.data() + at, count, written));
    ASSERT_EQ(written, count);
  }
}

class RawDocuments : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { test::IgnoreBrokenPipes(); }
  void SetUp() override {
    server.AddSocketQueue("label", sink.Port());
    printer.SetRawMode(true);
    printer.SetPrinter("label");
  }

  TCupsTestServer server;
  test::TTcpSink sink;
  TTestedPrinter printer;
};

TEST_P(RawDocuments, ReachTheDeviceByteForByteUnderTheJobIdTheSpoolerKnows) {
  printer.SetRawDataType(GetParam());
  printer.Title = "Labels 7";
  const std::string payload = Payload();
  // The job is named as soon as the spooler holds it, before any of its data: once, and under the
  // id the document ends with.
  std::vector<std::int32_t> started;
  std::optional<test::TTestJob> jobWhenStarted;
  printer.OnJobStarted = [&](std::int32_t jobId) {
    started.push_back(jobId);
    jobWhenStarted = server.Job(jobId);
  };
  printer.BeginDoc();
  ASSERT_EQ(started.size(), 1u);
  ASSERT_TRUE(jobWhenStarted.has_value());
  EXPECT_LT(jobWhenStarted->State, 7) << "the job waits for its data";
  WriteAll(printer, payload.substr(0, 40000));
  printer.NewPage();  // pages mean nothing to raw data
  WriteAll(printer, payload.substr(40000));
  const std::int32_t id = printer.EndDoc();

  ASSERT_GT(id, 0);
  EXPECT_EQ(started, std::vector<std::int32_t>{id});
  EXPECT_EQ(sink.WaitForData(1), payload);
  const test::TTestJob job = server.WaitForJobEnd(id);
  EXPECT_EQ(job.Id, id);
  EXPECT_EQ(job.State, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(job.Name, "Labels 7");
  EXPECT_EQ(job.Format, "application/vnd.cups-raw");
  EXPECT_FALSE(printer.GetPrinting());
}

INSTANTIATE_TEST_SUITE_P(DataTypes, RawDocuments, ::testing::Values("", "RAW", "XPS_PASS"),
                         [](const auto& param) { return *param.param ? std::string(param.param) : "Empty"; });

TEST_F(RawDocuments, AbortCancelsTheJobAndSendsNothing) {
  printer.BeginDoc();
  WriteAll(printer, "^XA^FO50,50^FDhalf");
  const std::vector<int> jobs = server.ActiveJobs("label");
  ASSERT_EQ(jobs.size(), 1u);
  printer.Abort();

  EXPECT_FALSE(printer.GetPrinting());
  EXPECT_EQ(server.WaitForJobEnd(jobs[0]).State, IPP_JSTATE_CANCELED);
  EXPECT_EQ(sink.FinishedConnections(), 0);
  EXPECT_THROW(printer.EndDoc(), EPrinter);  // "Printer is not printing"

  // The printer's spooler connection is usable again after the interrupted upload.
  printer.BeginDoc();
  WriteAll(printer, "^XA^FDafter^XZ");
  const std::int32_t after = printer.EndDoc();
  EXPECT_GT(after, jobs[0]);
  EXPECT_EQ(sink.WaitForData(1), "^XA^FDafter^XZ");
  EXPECT_EQ(server.WaitForJobEnd(after).State, IPP_JSTATE_COMPLETED);
}

// A document the spooler refuses, or cannot take whole, is an error with the spooler's text; its job
// never completes.
struct TFailure {
  const char* What;
  std::function<void(TCupsTestServer&)> Break;
  // Where it fails: 0 at the start, 1 while writing, 2 at the end.
  int Step;
  const char* Text;
};

void PrintTo(const TFailure& c, std::ostream* out) { *out << c.What; }

class RawFailures : public ::testing::TestWithParam<TFailure> {
 protected:
  static void SetUpTestSuite() { test::IgnoreBrokenPipes(); }
};

TEST_P(RawFailures, AreErrorsAndNeverPrint) {
  const TFailure& c = GetParam();
  TCupsTestServer server;
  test::TTcpSink sink;
  server.AddSocketQueue("label", sink.Port());
  TTestedPrinter printer;
  printer.SetRawMode(true);
  printer.SetPrinter("label");

  std::int32_t id = 0;
  try {
    if (c.Step == 0) c.Break(server);
    printer.BeginDoc();
    WriteAll(printer, "^XA");
    if (c.Step == 1) {
      c.Break(server);
      // The failure shows once the lost connection refuses data; 64 MB is far more than any buffer.
      const std::string block(1 << 20, 'x');
      for (int i = 0; i < 64; ++i) WriteAll(printer, block);
    }
    if (c.Step == 2) c.Break(server);
    id = printer.EndDoc();
    FAIL() << "no error, job " << id;
  } catch (const EPrinter& error) {
    EXPECT_NE(std::string(error.what()).find(c.Text), std::string::npos) << error.what();
  }
  for (int job : server.ActiveJobs("label")) ADD_FAILURE() << "job " << job << " is still queued";
  EXPECT_EQ(sink.FinishedConnections(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RawFailures,
    ::testing::Values(
        TFailure{"rejecting", [](TCupsTestServer& s) { test::SpoolerTool(s, "cupsreject", "label"); }, 0,
                 "not accepting jobs"},
        TFailure{"deleted", [](TCupsTestServer& s) { s.DeleteQueue("label"); }, 0, "does not exist"},
        TFailure{"lost while writing", [](TCupsTestServer& s) { s.Restart(); }, 1, "job"},
        TFailure{"lost at the end", [](TCupsTestServer& s) { s.Restart(); }, 2, "job"}),
    [](const auto& param) {
      std::string name = param.param.What;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The list's first printer goes between the read of the list and the choice of another printer, as
// when a queue is deleted at that moment.
class TFirstGoesAfterTheList : public TTestedPrinter {
 public:
  TFirstGoesAfterTheList(TCupsTestServer& server, std::string first) : server_(server), first_(std::move(first)) {}

 protected:
  void DoEnumPrinters(TStringList& list) override {
    TTestedPrinter::DoEnumPrinters(list);
    server_.DeleteQueue(first_);
  }

 private:
  TCupsTestServer& server_;
  std::string first_;
};

TEST(ChoosingAPrinter, AJobForOnePrinterDoesNotDependOnTheFirstOfTheList) {
  test::IgnoreBrokenPipes();
  TCupsTestServer server;
  test::TTcpSink sink;
  server.AddSocketQueue("first", 9);
  server.SetServerDefault("first");  // the default leads the list
  server.AddSocketQueue("label", sink.Port());

  TFirstGoesAfterTheList printer(server, "first");
  printer.SetRawMode(true);
  printer.SetPrinter("label");
  ASSERT_EQ(printer.GetPrinters()[0], "first");
  EXPECT_EQ(printer.GetPrinterName(), "label");
  printer.BeginDoc();
  WriteAll(printer, "^XA^FDlabel^XZ");
  const std::int32_t id = printer.EndDoc();
  EXPECT_EQ(sink.WaitForData(1), "^XA^FDlabel^XZ");
  EXPECT_EQ(server.WaitForJobEnd(id).State, IPP_JSTATE_COMPLETED);
}

}  // namespace
}  // namespace kestrane
