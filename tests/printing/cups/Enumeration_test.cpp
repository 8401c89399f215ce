/*
 * Runs the CUPS printer against a private cupsd. The tests cover how the printer list is ordered
 * and which entry counts as the default, from the server default or LPDEST. They also cover what
 * device data and properties a PPD queue and a raw socket queue expose, and what a server with no
 * queues reports. Finally, they check how reasons reported by a scripted device and the spooler's
 * own switches map to status, state and connection, and that a deleted queue makes property reads
 * fail.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cups/PrinterStatusBits.h"
#include "printing/printer/PaperSize.h"
#include "printing/printer/PrinterDevice.h"
#include "printing/cups/CupsPrinterFixture.h"
#include "support/ScopedEnv.h"

namespace kestrane {
namespace {

using test::TTestedPrinter;

// An empty ServerDefault or Lpdest means that source is left unset. First is the name expected at
// the head of the list.
struct TDefaultCase {
  const char* What;
  const char* ServerDefault;
  const char* Lpdest;
  const char* First;
  const char* DefaultName;  // empty: no default printer
};

void PrintTo(const TDefaultCase& c, std::ostream* out) { *out << c.What; }

class DefaultFirst : public ::testing::TestWithParam<TDefaultCase> {};

TEST_P(DefaultFirst, ListsTheDefaultPrinterFirstAndOnlyCallsItTheDefault) {
  const TDefaultCase& c = GetParam();
  test::TCupsTestServer server;
  for (const char* name : {"alpha", "bravo", "charlie"}) server.AddSocketQueue(name, 9);
  if (*c.ServerDefault) server.SetServerDefault(c.ServerDefault);
  // LPDEST is set for this test's scope only, or removed when the case gives none.
  test::ScopedEnv lpdest("LPDEST", *c.Lpdest ? std::optional<std::string>(c.Lpdest) : std::nullopt);

  TTestedPrinter printer;
  TStringList& printers = printer.GetPrinters();
  ASSERT_EQ(printers.Count(), 3);
  EXPECT_EQ(printers[0], c.First);
  EXPECT_EQ(printer.GetPrinterName(), c.First);
  EXPECT_EQ(printer.GetDefaultPrinterName(), c.DefaultName);
  for (int i = 0; i < printers.Count(); ++i) {
    const auto* device = dynamic_cast<const TPrinterDevice*>(printers.Entry(i).Object.get());
    ASSERT_NE(device, nullptr);
    // Only the first entry carries IsDefault, and only when the case expects a default name.
    EXPECT_EQ(device->IsDefault, i == 0 && *c.DefaultName) << printers[i];
  }
  // "*" selects the first listed printer, default or not.
  printer.SetPrinter("bravo");
  // Moving to bravo first shows that -1 goes back to the head of the list, even in the case with
  // no default.
  printer.SetPrinterIndex(-1);
  EXPECT_EQ(printer.GetPrinterName(), c.First);
}

// The server default charlie is moved ahead of alpha and bravo. An upper-case LPDEST still finds
// charlie. With neither source set, alpha leads but is not called the default.
INSTANTIATE_TEST_SUITE_P(Sources, DefaultFirst,
                         ::testing::Values(TDefaultCase{"server default listed last", "charlie", "", "charlie", "charlie"},
                                           TDefaultCase{"a name in another case", "", "CHARLIE", "charlie", "charlie"},
                                           TDefaultCase{"no default", "", "", "alpha", ""}),
                         [](const auto& param) {
                           // The case text becomes the test name, with every non-alphanumeric
                           // character turned into an underscore, as GoogleTest parameter names
                           // require.
                           std::string name = param.param.What;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(Enumeration, RecordsDriverPortAndDefaultsOfTheSelectedPrinter) {
  test::TCupsTestServer server;
  server.AddPpdQueue("office-with-a-name-longer-than-thirty-one-characters", "kestrane-office.ppd", "file:///dev/null");
  TTestedPrinter printer;
  const std::string name = "office-with-a-name-longer-than-thirty-one-characters";
  printer.SetPrinter(name);
  // The server has only this one queue, so it is entry 0 of the list.
  const auto* device = dynamic_cast<const TPrinterDevice*>(printer.GetPrinters().Entry(0).Object.get());
  ASSERT_NE(device, nullptr);
  // The name is longer than 31 characters, and Device must still hold all of it.
  EXPECT_EQ(device->Device, name);  // full names: they are lookup keys
  EXPECT_EQ(device->Driver, "Kestrane Office 4200");
  EXPECT_EQ(device->Port, "file:///dev/null");
  EXPECT_EQ(device->DefaultPaperName, "A4");
  EXPECT_EQ(device->DefaultPaper, 9);
  EXPECT_EQ(device->DefaultBin, 257);  // the PPD's DefaultInputSlot
  EXPECT_EQ(device->DefaultDuplex, DMDUP_SIMPLEX);

  // Port, manufacturer, type, the capability flags and 600 dpi are all read from the PPD queue
  // that is now selected.
  EXPECT_EQ(printer.GetPort(), "file:///dev/null");
  EXPECT_EQ(printer.GetDriverManufacturer(), "Kestrane Labs");
  EXPECT_EQ(printer.GetPrinterType(), ptLocal);
  EXPECT_FALSE(printer.GetIsRaw());
  EXPECT_FALSE(printer.GetIsBidi());
  EXPECT_FALSE(printer.GetIsFax());
  EXPECT_TRUE(printer.GetCanRenderCopies());
  EXPECT_EQ(printer.GetXDPI(), 600);
}

// A socket queue without a PPD is raw. It gets a built-in list of Letter, A4 and Legal at 72 dpi,
// with Letter as the current paper.
TEST(Enumeration, ARawQueueHasTheBuiltInPapersAtSeventyTwoDpi) {
  test::TCupsTestServer server;
  server.AddSocketQueue("label", 9);
  TTestedPrinter printer;
  printer.SetPrinter("label");
  EXPECT_TRUE(printer.GetIsRaw());
  EXPECT_EQ(printer.GetXDPI(), 72);
  EXPECT_EQ(printer.GetPaperSize().GetSupportedPapers().Names(), (std::vector<std::string>{"Letter", "A4", "Legal"}));
  EXPECT_EQ(printer.GetPaperSize().GetPaperName(), "Letter");
  printer.GetPaperSize().SetPaperName("A4");
  // At 72 dpi a dot equals a point, so A4's width reads as 595.
  EXPECT_EQ(printer.GetPaperSize().GetWidth(), 595);
  EXPECT_TRUE(printer.GetBins().Empty());
  EXPECT_TRUE(printer.GetMediaTypes().Empty());
}

// A server with no queues gives an empty list, index -1, a zero page width, a 72 dpi resolution
// and no default name.
TEST(Enumeration, NoSpoolerQueuesMeansNoPrinters) {
  test::TCupsTestServer server;
  TTestedPrinter printer;
  EXPECT_TRUE(printer.GetPrinters().Empty());
  EXPECT_EQ(printer.GetPrinterIndex(), -1);
  EXPECT_EQ(printer.GetPageWidth(), 0);
  EXPECT_EQ(printer.GetXDPI(), 72);
  EXPECT_EQ(printer.GetDefaultPrinterName(), "");
}

// Printer state and status from what the device reports, and from the spooler's own switches.
struct TStatusCase {
  const char* What;
  std::vector<std::string> Reasons;  // reported by the scripted device
  const char* Tool;                  // then run against the queue, or empty
  std::uint32_t Status;
  TPrinterState State;
  // Connected is the value expected from GetIsConnected.
  bool Connected;
};

void PrintTo(const TStatusCase& c, std::ostream* out) { *out << c.What; }

class PrinterStatus : public ::testing::TestWithParam<TStatusCase> {};

TEST_P(PrinterStatus, FollowsTheSpooler) {
  const TStatusCase& c = GetParam();
  test::TCupsTestServer server;
  server.AddScriptedQueue("device", c.Reasons);
  TTestedPrinter printer;
  // Raw mode lets a one-byte job reach the scripted device, which reports its reasons while the
  // job runs.
  printer.SetRawMode(true);
  printer.SetPrinter("device");
  // The device reports its reasons while it runs a job; they stay after it.
  printer.BeginDoc();
  std::int32_t written = 0;
  printer.Write("x", 1, written);
  // EndDoc returns the job id. Waiting for that job to end means the reported reasons are in place
  // before the status is read.
  server.WaitForJobEnd(printer.EndDoc());
  // The spooler tool runs only after the job, so its switch is what the status then reflects.
  if (*c.Tool) test::SpoolerTool(server, c.Tool, "device");

  using namespace printer_status;
  EXPECT_EQ(printer.GetRawPrinterStatus(), c.Status);
  EXPECT_EQ(printer.GetPrinterState(), c.State);
  // The test expects printing to be allowed in every state except stopped, including undefined.
  EXPECT_EQ(printer.GetCanPrint(), c.State != psStopped);
  EXPECT_EQ(printer.GetIsConnected(), c.Connected);
}

using namespace printer_status;
// A jam together with an error bit is undefined, not stopped. cupsdisable sets PAUSED, while
// cupsreject leaves the status at 0 and ready but not connected.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterStatus,
    ::testing::Values(TStatusCase{"ready", {}, "", 0, psReady, true},
                      TStatusCase{"paper out", {"media-empty-warning"}, "", PAPER_OUT, psStopped, true},
                      TStatusCase{"jam with error", {"media-jam-error"}, "", PAPER_JAM | ERROR, psUndefined, true},
                      TStatusCase{"door open", {"door-open-report"}, "", DOOR_OPEN, psStopped, true},
                      // The spooler clears a device's offline report when its job ends; an offline error stays.
                      TStatusCase{"offline", {"offline-error"}, "", OFFLINE | ERROR, psUndefined, false},
                      TStatusCase{"toner low alone is no known state", {"toner-low-report"}, "", TONER_LOW, psUndefined,
                                  true},
                      TStatusCase{"disabled", {}, "cupsdisable", PAUSED, psStopped, true},
                      TStatusCase{"rejecting jobs", {}, "cupsreject", 0, psReady, false}),
    [](const auto& param) {
      std::string name = param.param.What;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(Properties, OfAPrinterTheSpoolerNoLongerKnowsAreErrors) {
  test::TCupsTestServer server;
  server.AddSocketQueue("gone", 9);
  TTestedPrinter printer;
  printer.SetPrinter("gone");
  server.DeleteQueue("gone");
  try {
    // The queue is gone from the server, but the printer object still has it selected, so this
    // read goes to the spooler and fails.
    printer.GetShared();
    ADD_FAILURE() << "no error";
  } catch (const EPrinter& error) {
    // rfind from position 0 only matches at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(std::string(error.what()).rfind("GetShared failed : ", 0), 0u) << error.what();
  }
  EXPECT_THROW(printer.GetPrinterState(), EPrinter);
  // Unlike GetPrinterState, reading the raw status of the deleted queue throws nothing and returns
  // 0.
  EXPECT_EQ(printer.GetRawPrinterStatus(), 0u);
}

}  // namespace
}  // namespace kestrane
