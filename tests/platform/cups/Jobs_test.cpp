#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fixtures/CupsTestServer.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "platform/cups/SpoolerError.h"

namespace kestrane {
namespace {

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
