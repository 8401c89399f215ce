/*
 * Tests the Win32_PrintJob view of CUPS jobs, through FindJobIdByWmi and QueryWmi, against a test
 * CUPS server. SetUp queues five jobs on one socket queue: four as the current user and one as
 * someone-else. None of them gets a document, so none ends during the test. The tests look jobs up
 * by document name, end some of them, and check that only active ones are still found.
 */
#include <cups/cups.h>
#include <gtest/gtest.h>

#include "fixtures/CupsTestServer.h"
#include "platform/cups/CupsJobs.h"
#include "platform/cups/Ipp.h"
#include "printing/queries/WmiJobLookup.h"
#include "printing/queries/WmiQuery.h"

namespace kestrane {
namespace {

class Win32PrintJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // Jobs without a document wait for one, so they stay active for the whole test.
    server.AddSocketQueue("label", 9);
    // Created in this order so their ids rise. firstReport before lastReport lets a test tell the
    // newer of two jobs with the same name.
    invoice = CreateJob(connection, "label", "invoice 7.pdf", nullptr);
    firstReport = CreateJob(connection, "label", "report.pdf", nullptr);
    lastReport = CreateJob(connection, "label", "report.pdf", nullptr);
    sale = CreateJob(connection, "label", "50%_off.pdf", nullptr);
    othersInvoice = CreateJobAs("someone-else", "invoice 7.pdf");
  }

  // Sends its own Create-Job, since it must set requesting-user-name, and returns the job-id the
  // server assigns.
  int CreateJobAs(const char* user, const char* title) {
    IppPtr request(ippNewRequest(IPP_OP_CREATE_JOB));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri("label").c_str());
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
    return IppInt(DoRequest(connection, std::move(request), "test: job of another user").get(), "job-id");
  }

  test::TCupsTestServer server;
  TCupsConnection connection;
  int invoice = 0, firstReport = 0, lastReport = 0, sale = 0, othersInvoice = 0;
};

TEST_F(Win32PrintJob, FindsTheNewestOwnActiveJobByDocumentName) {
  // othersInvoice must be the newest job, so finding invoice shows that another user's job is
  // skipped, not merely older.
  ASSERT_GT(othersInvoice, sale);
  struct TCase {
    const char* Path;
    int Expected;
  };
  // Only the last path component counts and case is ignored. % and _ match themselves, and 0 means
  // no job was found.
  const TCase cases[] = {
      {"/home/user/jobs/invoice 7.pdf", invoice},  // not the newer job of another user
      {"report.pdf", lastReport},
      {"/tmp/REPORT.PDF", lastReport},
      {"/tmp/50%_off.pdf", sale},
      {"/tmp/invoice_7.pdf", 0},  // "_" is a character of the name, not a wildcard
      {"/tmp/missing.pdf", 0},
      {"label", 0},  // the printer's name is not a document name
  };
  for (const auto& c : cases) EXPECT_EQ(FindJobIdByWmi(c.Path), static_cast<std::uint32_t>(c.Expected)) << c.Path;
}

TEST_F(Win32PrintJob, AnEndedJobIsNoLongerFound) {
  CancelJob(connection, "label", sale);
  server.WaitForJobEnd(sale);
  EXPECT_EQ(FindJobIdByWmi("50%_off.pdf"), 0u);
  CancelJob(connection, "label", lastReport);
  server.WaitForJobEnd(lastReport);
  // With lastReport cancelled, the older job with the same name is found.
  EXPECT_EQ(FindJobIdByWmi("report.pdf"), static_cast<std::uint32_t>(firstReport));
}

TEST_F(Win32PrintJob, DescribesEachJob) {
  const TWmiResult jobs = QueryWmi("Win32_PrintJob", {"Name", "Document", "JobId", "Owner", "Status", "TimeSubmitted"},
                                   "Document LIKE 'invoice%'", "", true);
  // Only one row comes back although two jobs share this document name, so another user's job is
  // not listed.
  ASSERT_EQ(jobs.size(), 1u);
  const TWmiObject& job = jobs.front();
  // The Name joins the queue name and the job id with a comma and a space.
  EXPECT_EQ(job.Value("Name").Text(), "label, " + std::to_string(invoice));
  EXPECT_EQ(job.Value("Document").Text(), "invoice 7.pdf");
  EXPECT_EQ(job.Value("JobId").Text(), std::to_string(invoice));
  EXPECT_EQ(job.Value("Owner").Text(), cupsUser());
  EXPECT_EQ(job.Value("Status").Text(), "OK");
  ASSERT_NE(job.Value("TimeSubmitted").AsInstant(), nullptr);
  const auto age = std::chrono::system_clock::now() - *job.Value("TimeSubmitted").AsInstant();
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
}

}  // namespace
}  // namespace kestrane
