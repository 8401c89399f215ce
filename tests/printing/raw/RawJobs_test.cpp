/*
 * Prints a raw file through a CUPS printer whose socket queue on a test CUPS server feeds a TCP
 * sink, then checks the bytes the sink received and the job the server recorded. The fixture sets
 * the queue, the printer title and the job folder, and records every job id it is told of; the
 * empty cases check that nothing stays queued.
 */
#include <gtest/gtest.h>

#include <cups/ipp.h>

#include <csignal>
#include <string>
#include <vector>

#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "printing/printer/CupsPrinter.h"
#include "printing/documents/FileRAW.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

class RawJobs : public ::testing::Test {
 protected:
  // Ignored so that writing to a peer that has closed fails with an error instead of ending the
  // test process.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  RawJobs() {
    server.AddSocketQueue("label", sink.Port());
    printer.SetPrinter("label");
    printer.Title = "Shipping labels";
    info.folder = folder.path().string();
    info.file_name = "raw_1.bin";
    info.OnJobCreated = [this](std::uint32_t id) { jobs.push_back(id); };
  }

  test::TCupsTestServer server;
  test::TTcpSink sink;
  test::TempDir folder;
  TCupsPrinter printer;
  TJobFileRAW info;
  std::vector<std::uint32_t> jobs;
};

TEST_F(RawJobs, CopiesArriveBackToBackInOneJobNamedByTheTitle) {
  // The length is passed so the embedded NUL and the byte after it stay in the data; a C-string
  // constructor would stop at the NUL.
  const std::string data = std::string("^XA^FO50,50^FDParcel\0\xff^XZ\n", 25);
  folder.Write("raw_1.bin", data);
  info.copies = 3;
  info.CreateFile(printer)->Print();

  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_GT(jobs[0], 0u);
  // Three copies arrive as one stream, with the data repeated and nothing between the copies.
  EXPECT_EQ(sink.WaitForData(1), data + data + data);
  const test::TTestJob job = server.WaitForJobEnd(static_cast<int>(jobs[0]));
  EXPECT_EQ(job.State, IPP_JSTATE_COMPLETED);
  EXPECT_EQ(job.Name, "Shipping labels");
  EXPECT_EQ(job.Format, "application/vnd.cups-raw");
}

// Nothing to send must leave no job behind that would stay queued for ever; the caller still hears
// of the file, with job 0.
struct TEmptyCase {
  const char* What;
  const char* Data;
  int Copies;
};

class EmptyRawJobs : public RawJobs, public ::testing::WithParamInterface<TEmptyCase> {};

TEST_P(EmptyRawJobs, LeaveNoQueuedJobAndAreReported) {
  folder.Write("raw_1.bin", GetParam().Data);
  info.copies = GetParam().Copies;
  info.CreateFile(printer)->Print();

  // Job 0 is reported once, both for an empty file and for zero copies.
  EXPECT_EQ(jobs, (std::vector<std::uint32_t>{0}));
  EXPECT_TRUE(server.ActiveJobs("label").empty());
  EXPECT_FALSE(server.Job(1).has_value());
  EXPECT_FALSE(printer.GetPrinting());
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyRawJobs,
                         ::testing::Values(TEmptyCase{"EmptyFile", "", 2}, TEmptyCase{"NoCopies", "^XA^XZ", 0}),
                         [](const auto& param) { return std::string(param.param.What); });

}  // namespace
}  // namespace kestrane
