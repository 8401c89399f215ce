/*
 * Checks TPrinterCapabilitiesCache against a test CUPS server that logs every request. The helpers
 * count lines in that access log: PPD downloads, and Get-Printer-Attributes requests fenced by a
 * CUPS-Get-Classes marker. These counts show how much a read of the cache costs. Before a read is
 * expected to be kept, WaitForTheChangeSecondToPass waits until the spooler's clock has passed the
 * second of the queue's last change. The fixture makes queue "office" and waits once, so each test
 * starts with a queue whose description may be cached.
 */
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "fixtures/CupsTestServer.h"
#include "platform/cups/CapabilitiesCache.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/Ipp.h"
#include "platform/cups/SpoolerError.h"
#include "support/WaitUntil.h"

namespace kestrane {
namespace {

// How often the spooler handed out the queue's driver: every read of the whole description asks for it.
int DriverReads(const test::TCupsTestServer& server, const std::string& queue) {
  // The space after the path ends the match where the logged path ends.
  const std::string log = server.AccessLog(), request = "GET /printers/" + queue + ".ppd ";
  int count = 0;
  // Searching again from one past each hit counts every logged download once.
  for (std::size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) ++count;
  return count;
}

// The spooler states changes in whole seconds: a description is kept only once the second of the
// queue's last change has passed on the spooler's clock.
void WaitForTheChangeSecondToPass(TCupsConnection& connection, const std::string& queue) {
  // Polls for up to ten seconds, and each try is itself a Get-Printer-Attributes request.
  const bool passed = test::WaitUntil(
      [&] {
        IppPtr request = NewPrinterRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
        IppPtr response = DoRequest(connection, std::move(request), "Reading the queue");
        ipp_attribute_t* changed = ippFindAttribute(response.get(), "printer-config-change-time", IPP_TAG_INTEGER);
        ipp_attribute_t* now = ippFindAttribute(response.get(), "printer-current-time", IPP_TAG_DATE);
        // A missing attribute counts as not yet passed. A current time strictly greater than the
        // change time means the spooler is at least one second past the change.
        return changed && now && ippDateToTime(ippGetDate(now, 0)) > ippGetInteger(changed, 0);
      },
      std::chrono::seconds(10));
  // A failure here ends only this helper, and the caller goes on.
  ASSERT_TRUE(passed) << "the spooler's clock did not pass the second of the queue's change";
}

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// How often the spooler was asked for the queue's attributes. The spooler logs a request once it has
// answered it, so a request of another kind, once logged, shows that every earlier one is.
int AttributeQuestions(const test::TCupsTestServer& server, TCupsConnection& connection) {
  // Counts the markers before sending a new one, so the wait below looks only for this call's
  // marker.
  const int marks = Occurrences(server.AccessLog(), " CUPS-Get-Classes ");
  // The answer is ignored; only its line in the log matters.
  ExchangeIpp(connection, IppPtr(ippNewRequest(IPP_OP_CUPS_GET_CLASSES)));
  std::string log;
  EXPECT_TRUE(test::WaitUntil(
      [&] {
        log = server.AccessLog();
        return Occurrences(log, " CUPS-Get-Classes ") > marks;
      },
      std::chrono::seconds(10)));
  // The count includes every probe made while waiting for a change second, so callers compare
  // differences between two calls.
  return Occurrences(log, " Get-Printer-Attributes ");
}

class PrinterCapabilitiesCacheTest : public ::testing::Test {
 protected:
  // Logging every request is what the log counters rely on.
  PrinterCapabilitiesCacheTest() : server_("AccessLogLevel all\n") {
    server_.AddPpdQueue("office", "kestrane-office.ppd", "file:///dev/null");
    // Without this wait, the first read could fall in the change's own second and not be kept.
    WaitForTheChangeSecondToPass(connection_, "office");
  }

  test::TCupsTestServer server_;
  TCupsConnection connection_;
  TPrinterCapabilitiesCache cache_;
};

TEST_F(PrinterCapabilitiesCacheTest, AnUnchangedQueueIsDescribedOnceAndAlwaysAlike) {
  const TPrinterCapabilities first = cache_.Read(connection_, "office");
  const TPrinterCapabilities second = cache_.Read(connection_, "office");
  // Two reads cost one PPD download, so the second was served without reading the whole
  // description again.
  EXPECT_EQ(DriverReads(server_, "office"), 1);
  EXPECT_EQ(second.DefaultPaper, first.DefaultPaper);
  ASSERT_EQ(second.Papers.size(), first.Papers.size());
  for (std::size_t i = 0; i < first.Papers.size(); ++i) EXPECT_EQ(second.Papers[i].Keyword, first.Papers[i].Keyword);
  EXPECT_EQ(second.DocumentFormats, first.DocumentFormats);
}

// While neither the queue nor the user's option files change, a read asks only whether the queue did.
TEST_F(PrinterCapabilitiesCacheTest, AnUnchangedQueueAndOptionFilesCostOneQuestion) {
  // The option file is written before the first read, so both reads see the same file.
  server_.WriteLpoptions("Dest office sides=two-sided-long-edge\n");
  const TPrinterCapabilities first = cache_.Read(connection_, "office");
  const int before = AttributeQuestions(server_, connection_);
  const TPrinterCapabilities second = cache_.Read(connection_, "office");
  // The second read costs exactly one attributes request: the check for whether the queue changed.
  EXPECT_EQ(AttributeQuestions(server_, connection_) - before, 1);
  EXPECT_EQ(second.SavedOptions, first.SavedOptions);
  EXPECT_NE(std::find(second.SavedOptions.begin(), second.SavedOptions.end(),
                      std::pair<std::string, std::string>("sides", "two-sided-long-edge")),
            second.SavedOptions.end());
}

// Each change reaches the next read, however little time has passed since the last one.
TEST_F(PrinterCapabilitiesCacheTest, EveryChangeToTheQueueReachesTheNextRead) {
  struct TCase {
    const char* Change;
    std::function<void(test::TCupsTestServer&)> Make;
    std::function<void(const TPrinterCapabilities&)> Check;
  };
  // Each case changes one input of the description and checks that the very next read shows it.
  const TCase cases[] = {
      {"the queue's default paper",
       [](test::TCupsTestServer& s) { s.SetQueueDefault("office", "PageSize=Legal"); },
       [](const TPrinterCapabilities& c) { EXPECT_EQ(c.DefaultPaper, "na_legal_8.5x14in"); }},
      {"the user's saved options",
       [](test::TCupsTestServer& s) { s.WriteLpoptions("Dest office PageSize=Letter\n"); },
       [](const TPrinterCapabilities& c) {
         EXPECT_NE(std::find(c.SavedOptions.begin(), c.SavedOptions.end(),
                             std::pair<std::string, std::string>("PageSize", "Letter")),
                   c.SavedOptions.end());
       }},
      {"the user's saved options removed",
       [](test::TCupsTestServer& s) { std::filesystem::remove(s.Home() / ".cups" / "lpoptions"); },
       [](const TPrinterCapabilities& c) {
         EXPECT_EQ(std::find(c.SavedOptions.begin(), c.SavedOptions.end(),
                             std::pair<std::string, std::string>("PageSize", "Letter")),
                   c.SavedOptions.end());
       }},
      {"the queue made again with another driver",
       [](test::TCupsTestServer& s) {
         s.DeleteQueue("office");
         s.AddPpdQueue("office", "kestrane-pdf.ppd", "file:///dev/null");
       },
       [](const TPrinterCapabilities& c) { EXPECT_EQ(c.PaperByKeyword("jpn_hagaki_100x148mm"), nullptr); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    // Reads first so the cache holds the description from before the change.
    cache_.Read(connection_, "office");
    c.Make(server_);
    // Reads right after the change, possibly within the same second as the previous read.
    c.Check(cache_.Read(connection_, "office"));
    // Lets the change's second pass so the next case's first read can be cached again.
    WaitForTheChangeSecondToPass(connection_, "office");
  }
}

TEST_F(PrinterCapabilitiesCacheTest, AQueueTheSpoolerNoLongerKnowsIsASpoolerError) {
  cache_.Read(connection_, "office");
  server_.DeleteQueue("office");
  // A queue deleted after a cached read throws instead of returning the kept description.
  EXPECT_THROW(cache_.Read(connection_, "office"), ESpooler);
}

}  // namespace
}  // namespace kestrane
