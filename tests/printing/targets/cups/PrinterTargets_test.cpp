// The targets that print through the printer abstraction, against a private cupsd: "office" (the
// server default, with papers, trays and custom sizes) and "Default" (a plain raw queue whose name
// differs from the "default" keyword only in case). Both feed listeners of the test.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/TcpSink.h"
#include "printing/targets/ClientPrintPrinterParser.h"
#include "printing/printer/CustomPaperSize.h"
#include "printing/documents/FileRAW.h"
#include "printing/printer/SystemPrinter.h"
#include "printing/cups/CupsPrinterFixture.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::TTestedPrinter;

const std::string kData = std::string("^XA^FO20,20^FDLabel\0\xfe^XZ\n", 24);

class PrinterTargets : public ::testing::Test {
 protected:
  PrinterTargets() {
    test::IgnoreBrokenPipes();
    server.AddPpdQueue("office", "kestrane-office.ppd", "socket://127.0.0.1:" + std::to_string(office.Port()));
    server.AddSocketQueue("Default", plain.Port());
    server.SetServerDefault("office");
    folder.Write("raw_1.bin", kData);
    info.folder = folder.path().string();
    info.file_name = "raw_1.bin";
    info.OnJobCreated = [this](std::uint32_t id) { jobs.push_back(id); };
    // The job's data is raw, so the handler prints in raw mode.
    printer.SetRawMode(true);
  }

  std::unique_ptr<TClientPrintPrinterParser> Target(const Json& json) {
    TPrinterTargetOptions options;
    options.printDialog = dialog;
    return CreatePrinterTarget(json, options);
  }

  // As the request handler does: the target's copies are the description's.
  void PrintCopies(TClientPrintPrinterParser& target, int copies) {
    info.copies = copies;
    target.SetCopies(copies);
    target.Print(info, printer);
  }

  // The data the named queue's listener received in one job, and the job as the spooler saw it.
  test::TTestJob Received(const std::string& queue, const std::string& data) {
    EXPECT_EQ((queue == "office" ? office : plain).WaitForData(1), data);
    EXPECT_EQ(jobs.size(), 1u);
    return jobs.empty() ? test::TTestJob{} : server.WaitForJobEnd(static_cast<int>(jobs[0]));
  }

  test::TCupsTestServer server;
  test::TTcpSink office;
  test::TTcpSink plain;
  test::TempDir folder;
  TJobFileRAW info;
  TTestedPrinter printer;
  std::vector<std::uint32_t> jobs;
  IPrintDialog* dialog = nullptr;
};

TEST_F(PrinterTargets, TheDefaultPrinterPrintsEveryCopyOnceWithTheFileNameAsTitle) {
  const auto target = Target({{"type", 0}});
  PrintCopies(*target, 2);
  EXPECT_EQ(target->Name(), "office");
  const test::TTestJob job = Received("office", kData + kData);
  EXPECT_EQ(job.Name, "raw_1.bin");
  // The data already holds both copies: the spooler must not repeat it.
  EXPECT_LE(job.Copies, 1);
  EXPECT_EQ(printer.DoGetPaperName(), "A4");
  EXPECT_EQ(printer.DoGetBinName(), "Tray 1");
}

// One installed-printer JSON: the queue it prints on and what the printer was set to, or the failure.
struct TInstalledCase {
  const char* name;
  Json json;
  const char* queue;
  std::function<void(TTestedPrinter&, TJobFileInfo&)> check;
  const char* message = nullptr;
};

void PrintTo(const TInstalledCase& row, std::ostream* out) { *out << row.name; }

class InstalledPrinter : public PrinterTargets, public ::testing::WithParamInterface<TInstalledCase> {};

TEST_P(InstalledPrinter, PrintsOnTheQueueItSelects) {
  const TInstalledCase& row = GetParam();
  Json json = row.json;
  json["type"] = 1;
  const auto target = Target(json);
  if (row.message != nullptr) {
    try {
      PrintCopies(*target, 1);
      FAIL() << "printed";
    } catch (const Exception& error) {
      EXPECT_EQ(std::string(error.what()), row.message);
    }
    EXPECT_TRUE(jobs.empty());
    return;
  }
  PrintCopies(*target, 1);
  EXPECT_EQ(target->Name(), row.queue);
  Received(row.queue, kData);
  if (row.check) row.check(printer, info);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstalledPrinter,
    ::testing::Values(
        TInstalledCase{"LowerCaseDefaultIsTheDefaultPrinter", {{"name", "default"}}, "office"},
        TInstalledCase{"OtherCaseIsAPrinterName", {{"name", "Default"}}, "Default"},
        TInstalledCase{"UnknownNameFallsBackWhenAsked", {{"name", "missing"}, {"use_default", true}}, "office"},
        TInstalledCase{"UnknownNameFails", {{"name", "missing"}}, "", nullptr, "Printer \"missing\" doesn't exist."},
        TInstalledCase{"UnknownTrayFails",
                       {{"name", "office"}, {"tray", "Top Drawer"}},
                       "",
                       nullptr,
                       "Bin Top Drawer is not allowed on printer office"},
        TInstalledCase{"PaperTrayAndMediaType",
                       {{"name", "office"}, {"paper", "Legal"}, {"tray", "Bottom Drawer"},
                        {"media_type", "Glossy Photo"}, {"duplex", 2}},
                       "office",
                       [](TTestedPrinter& p, TJobFileInfo&) {
                         EXPECT_EQ(p.DoGetPaperName(), "Legal");
                         EXPECT_EQ(p.DoGetBinName(), "Bottom Drawer");
                         EXPECT_EQ(p.DoGetMediaTypeName(), "Glossy Photo");
                         EXPECT_EQ(p.DoGetDuplex(), doDuplexLongEdge);
                       }},
        TInstalledCase{"UnknownPaperAndMediaTypeAreIgnored",
                       {{"name", "office"}, {"paper", "Papyrus"}, {"media_type", "Vellum"}},
                       "office",
                       [](TTestedPrinter& p, TJobFileInfo&) {
                         EXPECT_EQ(p.DoGetPaperName(), "A4");
                         EXPECT_EQ(p.DoGetMediaTypeName(), "Plain Paper");
                       }},
        TInstalledCase{"CustomPaperSize",
                       {{"name", "office"}, {"paper", "Custom.100x150mm"}},
                       "office",
                       [](TTestedPrinter& p, TJobFileInfo& description) {
                         ASSERT_NE(description.customPaperSize, nullptr);
                         EXPECT_EQ(description.customPaperSize->width, 100);
                         EXPECT_EQ(description.customPaperSize->height, 150);
                         EXPECT_EQ(description.customPaperSize->unit, puMillimetres);
                         const DeviceMode mode = p.Mode();
                         EXPECT_TRUE(mode.CustomSize);
                         EXPECT_EQ(mode.Width, 10000);  // hundredths of a millimetre
                         EXPECT_EQ(mode.Length, 15000);
                       }},
        TInstalledCase{"CustomPaperSizeOnAPrinterWithoutOne",
                       {{"name", "Default"}, {"paper", "Custom.4x6in"}},
                       "Default",
                       [](TTestedPrinter& p, TJobFileInfo& description) {
                         EXPECT_EQ(description.customPaperSize, nullptr);
                         EXPECT_FALSE(p.Mode().CustomSize);
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrinterTargets, TheInstalledPrinterNamesTheJobByTheDocumentName) {
  info.doc_name = "Parcel labels";
  info.customPaperSize = std::make_unique<TCustomPaperSize>("Custom.1x1in");  // left from an earlier file
  const auto target = Target({{"type", 1}, {"name", "Default"}, {"paper", "A4"}});
  PrintCopies(*target, 3);
  const test::TTestJob job = Received("Default", kData + kData + kData);
  EXPECT_EQ(job.Name, "Parcel labels");
  EXPECT_LE(job.Copies, 1);
  EXPECT_EQ(info.customPaperSize, nullptr);
  EXPECT_EQ(printer.GetRawDataType(), "RAW");
}

// The user, played by the test: picks a printer on the dialog's printer object, or cancels.
class TScriptedPrintDialog final : public IPrintDialog {
 public:
  explicit TScriptedPrintDialog(std::string choice) : choice_(std::move(choice)) {}
  bool Execute(TPrinter& printer, int copies) override {
    presetCopies = copies;
    rawModeSeen = printer.GetRawMode();
    if (choice_.empty()) return false;
    printer.SetPrinter(choice_);
    printer.SetCopies(copies);
    return true;
  }
  int presetCopies = -1;
  bool rawModeSeen = true;

 private:
  std::string choice_;
};

TEST_F(PrinterTargets, TheUserSelectedPrinterPrintsOnTheDialogsPrinter) {
  TScriptedPrintDialog user("Default");
  dialog = &user;
  TPrinter& shared = Printer();
  ASSERT_FALSE(shared.GetRawMode());
  const auto target = Target({{"type", 5}});
  PrintCopies(*target, 2);
  EXPECT_EQ(user.presetCopies, 2);
  Received("Default", kData + kData);
  EXPECT_EQ(target->Name(), "");
  EXPECT_FALSE(shared.GetRawMode());  // given back after the job
  EXPECT_TRUE(office.WaitForData(0).empty());
}

TEST_F(PrinterTargets, CancellingTheDialogFailsTheJobAndGivesTheRawModeBack) {
  TScriptedPrintDialog user("");
  dialog = &user;
  TPrinter& shared = Printer();
  shared.SetRawMode(true);
  const auto target = Target({{"type", 5}});
  try {
    PrintCopies(*target, 1);
    FAIL() << "printed";
  } catch (const EPrinter& error) {
    EXPECT_EQ(std::string(error.what()), "User has cancelled the operation.");
  }
  EXPECT_TRUE(shared.GetRawMode());
  EXPECT_TRUE(jobs.empty());
}

// What the spooler was asked, from its access log: the IPP operation of each request, or the method and
// path of a plain HTTP one. The test fixture's own requests (adding the queue, looking up jobs) are left
// out: cupsd writes a request's line only after its reply has gone, so lpadmin's may land after the count
// taken before the job.
std::map<std::string, int> SpoolerRequests(const test::TCupsTestServer& server) {
  std::map<std::string, int> requests;
  std::ifstream log(server.Root() / "log" / "access_log");
  for (std::string line; std::getline(log, line);) {
    const std::size_t quote = line.find('"'), end = line.find('"', quote + 1);
    if (quote == std::string::npos || end == std::string::npos) continue;
    std::istringstream request(line.substr(quote + 1, end - quote - 1)), rest(line.substr(end + 1));
    std::string method, path, status, bytes, operation;
    request >> method >> path;
    rest >> status >> bytes >> operation;
    const std::string name = method == "POST" ? operation : method + " " + path;
    if (name != "Get-Job-Attributes" && name != "Get-Jobs" && name != "CUPS-Add-Modify-Printer") ++requests[name];
  }
  return requests;
}

// A job comes with a printer object of its own, as the agent prints every job: selecting the queue,
// its paper and tray and sending the data ask the spooler about the printer once, not once per step,
// and a queue without a driver is not asked for its PPD.
TEST(RawJobRequests, AskTheSpoolerAboutThePrinterOnce) {
  test::IgnoreBrokenPipes();
  test::TCupsTestServer server("AccessLogLevel all\n");
  test::TTcpSink sink;
  server.AddSocketQueue("label", sink.Port());
  test::TempDir folder;
  folder.Write("raw_1.bin", kData);
  std::map<std::string, int> requests = SpoolerRequests(server);
  std::uint32_t jobId = 0;
  {
    TJobFileRAW info;
    info.folder = folder.path().string();
    info.file_name = "raw_1.bin";
    info.OnJobCreated = [&](std::uint32_t id) { jobId = id; };
    info.copies = 1;
    TTestedPrinter printer;
    printer.SetRawMode(true);
    const auto target = CreatePrinterTarget({{"type", 1}, {"name", "label"}}, {});
    target->SetCopies(1);
    target->Print(info, printer);
  }
  EXPECT_EQ(sink.WaitForData(1), kData);
  ASSERT_GT(jobId, 0u);
  server.WaitForJobEnd(static_cast<int>(jobId));
  for (const auto& [name, count] : SpoolerRequests(server)) requests[name] = count - requests[name];
  std::erase_if(requests, [](const auto& entry) { return entry.second == 0; });
  const std::map<std::string, int> expected = {
      {"CUPS-Get-Printers", 1},          // the printer list, which marks the default
      {"Get-Printer-Attributes", 2},     // the queue and its saved options, then its capabilities
      {"Create-Job", 1},
      {"Send-Document", 1},
  };
  EXPECT_EQ(requests, expected);
}

}  // namespace
}  // namespace kestrane
