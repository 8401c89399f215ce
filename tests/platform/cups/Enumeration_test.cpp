/*
 * Checks how the spooler's printer list is built. Across server defaults, lpoptions, $PRINTER and
 * $LPDEST, the default printer comes first and is the only one marked. Describing a single printer
 * marks it the same way, and no separate default request is sent. Other tests check the state
 * reasons, device URI and driver details, and the answers for an unknown printer and for a spooler
 * with no queues.
 */
#include <gtest/gtest.h>

#include <cups/ipp.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsJobs.h"
#include "platform/cups/SpoolerPrinters.h"

namespace kestrane {
namespace {

// An empty string means that source is left unset. First is the name expected at the top of the
// list, and FirstIsDefault says whether it is marked default.
struct TDefaultCase {
  const char* Description;
  const char* ServerDefault;
  const char* Lpoptions;
  const char* Printer;  // $PRINTER
  const char* Lpdest;   // $LPDEST
  const char* First;
  bool FirstIsDefault;
};

class DefaultPrinterFirst : public ::testing::TestWithParam<TDefaultCase> {};

TEST_P(DefaultPrinterFirst, ListsTheDefaultFirst) {
  const TDefaultCase& c = GetParam();
  test::TCupsTestServer server("AccessLogLevel all\n");
  // Three socket queues on port 9.
  for (const char* name : {"alpha", "bravo", "charlie"}) server.AddSocketQueue(name, 9);
  // Empty fields leave their source unset.
  if (*c.ServerDefault) server.SetServerDefault(c.ServerDefault);
  if (*c.Lpoptions) server.WriteLpoptions(c.Lpoptions);
  if (*c.Printer) setenv("PRINTER", c.Printer, 1);
  if (*c.Lpdest) setenv("LPDEST", c.Lpdest, 1);

  TCupsConnection connection;
  const std::vector<TSpoolerPrinter> printers = EnumSpoolerPrinters(connection, false);
  ASSERT_EQ(printers.size(), 3u);
  EXPECT_EQ(printers[0].Name, c.First);
  EXPECT_EQ(printers[0].IsDefault, c.FirstIsDefault);
  EXPECT_FALSE(printers[1].IsDefault);
  // Only the first entry may be marked default.
  EXPECT_FALSE(printers[2].IsDefault);
  // One printer described on its own says the same of itself.
  for (const TSpoolerPrinter& listed : printers) {
    const std::optional<TSpoolerPrinter> one = GetSpoolerPrinter(connection, listed.Name);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->IsDefault, listed.IsDefault) << listed.Name;
  }
  // The spooler marks its default in every description: every job lists the printers, and a second
  // request for the default would cost each one a round trip.
  EXPECT_EQ(server.AccessLog().find("CUPS-Get-Default"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DefaultPrinterFirst,
    ::testing::Values(
        TDefaultCase{"server default", "charlie", "", "", "", "charlie", true},
        TDefaultCase{"lpoptions over server", "charlie", "Dest alpha\nDefault bravo\n", "", "", "bravo", true},
        TDefaultCase{"lpoptions instance", "", "Default bravo/draft sides=two-sided\n", "", "", "bravo", true},
        TDefaultCase{"PRINTER over lpoptions", "charlie", "Default bravo\n", "alpha", "", "alpha", true},
        TDefaultCase{"LPDEST over PRINTER, any case", "", "", "alpha", "CHARLIE", "charlie", true},
        TDefaultCase{"no default at all", "", "", "", "", "alpha", false}),
    [](const auto& param) {
      // gtest needs names made of letters, digits and underscores, so every other character
      // becomes '_'.
      std::string name = param.param.Description;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(SpoolerPrinters, DescribesStateReasonsDeviceAndDriver) {
  test::TCupsTestServer server;
  // A scripted queue whose backend reports these two reasons.
  server.AddScriptedQueue("busy", {"media-empty-warning", "toner-low-report"});
  server.AddPpdQueue("office", "kestrane-office.ppd", "file:///dev/null");
  TCupsConnection connection;

  // The backend reports its reasons while it runs a job; they stay after it.
  TCupsRawDocument document(connection, "busy");
  document.Start("reasons", "");
  document.Write("x", 1);
  // Waits for the one-byte job to end, so the reasons reported during it are in place.
  server.WaitForJobEnd(document.Close());

  const std::optional<TSpoolerPrinter> busy = GetSpoolerPrinter(connection, "busy");
  ASSERT_TRUE(busy);
  // The device URI carries the reasons joined by commas after "kscript:/".
  EXPECT_EQ(busy->DeviceUri, "kscript:/media-empty-warning,toner-low-report");
  EXPECT_EQ(busy->StateReasons, (std::vector<std::string>{"media-empty-warning", "toner-low-report"}));
  // With the job ended, the queue has none left and is idle.
  EXPECT_EQ(busy->JobCount, 0);
  EXPECT_EQ(busy->State, IPP_PSTATE_IDLE);
  EXPECT_FALSE(busy->Remote);
  EXPECT_FALSE(busy->Fax);

  const std::optional<TSpoolerPrinter> office = GetSpoolerPrinter(connection, "office");
  ASSERT_TRUE(office);
  EXPECT_EQ(office->MakeAndModel, "Kestrane Office 4200");
  EXPECT_EQ(DriverManufacturer(connection, "office"), "Kestrane Labs");
  // Without a PPD the make and model is all the spooler knows of the driver.
  EXPECT_EQ(DriverManufacturer(connection, "busy"), busy->MakeAndModel);
  // An unknown printer is an empty result, not a thrown spooler error.
  EXPECT_FALSE(GetSpoolerPrinter(connection, "missing"));
}

TEST(SpoolerPrinters, NoQueuesIsAnEmptyList) {
  test::TCupsTestServer server;
  TCupsConnection connection;
  EXPECT_TRUE(EnumSpoolerPrinters(connection, false).empty());
  // With no queues, the default printer's name is empty.
  EXPECT_EQ(DefaultPrinterName(connection), "");
}

}  // namespace
}  // namespace kestrane
