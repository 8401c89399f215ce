#include <gtest/gtest.h>

#include <string>

#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "platform/cups/SpoolerError.h"

namespace kestrane {
namespace {

// Every byte value, and more than one write chunk, so nothing may be filtered or cut.
std::string Payload() {
  std::string bytes;
  for (int round = 0; round < 600; ++round)
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

class RawDocument : public ::testing::Test {
 protected:
  void SetUp() override { server.AddSocketQueue("label", sink.Port()); }

  test::TCupsTestServer server;
  test::TTcpSink sink;
  TCupsConnection connection;
  TCupsRawDocument document{connection, "label"};
};

TEST_F(RawDocument, DeliversTheExactBytesUnderTheJobIdItReported) {
  const int id = document.Start("Labels 7", "RAW");
  ASSERT_GT(id, 0);
  const std::string payload = Payload();
  for (std::size_t at = 0; at < payload.size(); at += 5000)
    document.Write(payload.data() + at, std::min<std::size_t>(5000, payload.size() - at));
  EXPECT_EQ(document.Close(), id);

  EXPECT_EQ(sink.WaitForData(1), payload);
  const test::TTestJob job = server.WaitForJobEnd(id);
  EXPECT_EQ(job.Id, id);
  EXPECT_EQ(job.State, 9);
  EXPECT_EQ(job.Name, "Labels 7");
  EXPECT_EQ(job.Format, "application/vnd.cups-raw");
}

TEST_F(RawDocument, AbortCancelsTheJobAndSendsNothing) {
  const int id = document.Start("half", "");
  document.Write("^XA^FO50,50", 11);
  document.Abort();

  EXPECT_EQ(server.WaitForJobEnd(id).State, 7);
  EXPECT_EQ(sink.FinishedConnections(), 0);
  // The connection is usable again after the interrupted upload.
  EXPECT_GT(CreateJob(connection, "label", "after", nullptr), id);
}

TEST(Purge, RemovesEveryJobOfTheQueue) {
  test::TCupsTestServer server;
  server.AddSocketQueue("queue", 9);
  server.AddSocketQueue("other", 9);
  TCupsConnection connection;
  // Jobs without a document wait for one, so they are still queued when the purge comes.
  CreateJob(connection, "queue", "one", nullptr);
  CreateJob(connection, "queue", "two", nullptr);
  const int kept = CreateJob(connection, "other", "kept", nullptr);
  ASSERT_EQ(server.ActiveJobs("queue").size(), 2u);

  PurgeJobs(connection, "queue");

  EXPECT_TRUE(server.ActiveJobs("queue").empty());
  EXPECT_EQ(server.ActiveJobs("other"), std::vector<int>{kept});
}

// Refusals carry the spooler's IPP status, shown in decimal.
TEST(SpoolerErrors, CarryTheIppStatus) {
  test::TCupsTestServer server;
  TCupsConnection connection;
  struct TCase {
    const char* What;
    std::function<void()> Call;
  };
  TCupsRawDocument document(connection, "missing");
  const TCase cases[] = {
      {"purge", [&] { PurgeJobs(connection, "missing"); }},
      {"create", [&] { CreateJob(connection, "missing", "x", nullptr); }},
      {"raw start", [&] { document.Start("x", ""); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      c.Call();
      ADD_FAILURE() << "no error";
    } catch (const ESpooler& error) {
      EXPECT_EQ(error.Code(), 1030);  // client-error-not-found
      EXPECT_NE(std::string(error.what()).find("(1030)"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace kestrane
