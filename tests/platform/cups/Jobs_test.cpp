/*
 * Tests job handling against a test spooler. PurgeJobs must empty one queue and leave others
 * alone, and the job calls on a missing queue must throw ESpooler carrying the IPP status.
 * SubmitProduced must stream a PDF to a PDF-writing queue while the document is being made. In
 * that streaming test, a callback receives the job id before the first byte is produced; the
 * printed page is then read back. A second run throws from the producer half-way through. It
 * expects the same exception back, the job cancelled, and no output file.
 */
#include <cairo-pdf.h>
#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "fixtures/CupsTestServer.h"
#include "fixtures/PdfReadBack.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "platform/cups/DeviceMode.h"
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
  // The job on another queue must survive the purge, and its id shows which job stayed.
  const int kept = CreateJob(connection, "other", "kept", nullptr);
  ASSERT_EQ(server.ActiveJobs("queue").size(), 2u);

  PurgeJobs(connection, "queue");

  EXPECT_TRUE(server.ActiveJobs("queue").empty());
  EXPECT_EQ(server.ActiveJobs("other"), std::vector<int>{kept});
}

// Refusals carry the spooler's IPP status, shown in decimal.
TEST(SpoolerErrors, CarryTheIppStatus) {
  // No queue is added, so "missing" names nothing on this spooler.
  test::TCupsTestServer server;
  TCupsConnection connection;
  struct TCase {
    const char* What;
    std::function<void()> Call;
  };
  // It is made outside the try, so the test expects only Start to be refused, not the
  // construction.
  TCupsRawDocument document(connection, "missing");
  const TCase cases[] = {
      {"purge", [&] { PurgeJobs(connection, "missing"); }},
      {"create", [&] { CreateJob(connection, "missing", "x", nullptr); }},
      {"raw start", [&] { document.Start("x", ""); }},
  };
  // Each case must throw; reaching ADD_FAILURE means the call went through.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      c.Call();
      ADD_FAILURE() << "no error";
    } catch (const ESpooler& error) {
      EXPECT_EQ(error.Code(), 1030);  // client-error-not-found
      // The message must show the code in decimal inside parentheses, "(1030)", rather than as
      // 0x406.
      EXPECT_NE(std::string(error.what()).find("(1030)"), std::string::npos) << error.what();
    }
  }
}

// One A4 page, black in its top-left inch.
std::string OneInchPdf() {
  // Bytes reach the string only through the write callback. Destroying the surface finishes the
  // PDF, so the string is whole only once the surface is gone.
  std::string bytes;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes, 595, 842);
  cairo_t* cairo = cairo_create(surface);
  cairo_rectangle(cairo, 0, 0, 72, 72);
  cairo_fill(cairo);
  cairo_destroy(cairo);
  cairo_surface_destroy(surface);
  return bytes;
}

// A document sent while it is made prints whole; one whose making fails part-way is cancelled, prints
// nothing, and the failure reaches the caller as it was thrown.
TEST(SubmitProduced, PrintsTheDocumentAsItIsMadeAndCancelsItWhenMakingItFails) {
  test::TCupsTestServer server;
  const std::filesystem::path output = server.AddPdfQueue("pdf");
  TCupsConnection connection;
  const std::string pdf = OneInchPdf();
  // The PDF is sent in thirds: a 3001-byte PDF goes out as pieces at 0, 1000, 2000 and 3000, the
  // last one being 1 byte.
  const std::size_t third = pdf.size() / 3;
  // The creation callback sets this; the producer checks it is already set, which shows the job
  // exists before any byte is made.
  int created = 0;
  const int id = SubmitProduced(connection, "pdf", "made", "application/pdf", DeviceMode{},
                                [&](const TByteSink& sink) {
                                  EXPECT_GT(created, 0) << "the job is named before its first byte is made";
                                  for (std::size_t at = 0; at < pdf.size(); at += third)
                                    sink(pdf.data() + at, std::min(third, pdf.size() - at));
                                },
                                [&](int jobId) { created = jobId; });
  EXPECT_EQ(id, created);
  // The job must complete; if it does not, the spooler's error log is shown.
  ASSERT_EQ(server.WaitForJobEnd(id).State, IPP_JSTATE_COMPLETED) << server.ErrorLog();
  const std::vector<test::TPdfPage> pages = test::ReadPdf(output);
  ASSERT_EQ(pages.size(), 1u);
  // The ink's measured width is the one-inch square, 72 points, within 1.
  EXPECT_NEAR(pages[0].Ink.Right - pages[0].Ink.Left, 72, 1);
  // The file is removed so that the later check that nothing printed does not find the first
  // document.
  std::filesystem::remove(output);

  // Cleared so the second run proves its own callback fired.
  created = 0;
  EXPECT_THROW(SubmitProduced(connection, "pdf", "half made", "application/pdf", DeviceMode{},
                              [&](const TByteSink& sink) {
                                // Half the PDF is sent before the throw, so the job already holds
                                // part of a document when it is cancelled.
                                sink(pdf.data(), pdf.size() / 2);
                                throw std::out_of_range("the rest cannot be made");
                              },
                              [&](int jobId) { created = jobId; }),
               std::out_of_range);
  // The job was created before the failure, so there is a job to look at, and it must end
  // cancelled.
  ASSERT_GT(created, 0);
  EXPECT_EQ(server.WaitForJobEnd(created).State, IPP_JSTATE_CANCELED);
  EXPECT_FALSE(std::filesystem::exists(output)) << "half a document printed";
}

}  // namespace
}  // namespace kestrane
