/*
 * Checks the settings of the CUPS printer against one PPD queue, office, that all tests in the
 * suite share. The round-trip cases change a setting, read it back through the printer and its
 * DeviceMode, and confirm that a freshly opened printer on the same queue still sees the PPD
 * defaults. Other tests check that saved lpoptions seed a new printer without changing its stated
 * defaults, that lists carry the driver's ids, and which changes are refused or deferred while a
 * document is open.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/cups/MediaNames.h"
#include "printing/printer/PaperSize.h"
#include "printing/cups/CupsPrinterFixture.h"

namespace kestrane {
namespace {

using test::TTestedPrinter;

// One private cupsd for the suite: the office queue offers papers, trays, media types, duplex and
// custom sizes.
class Settings : public ::testing::Test {
 protected:
  // One server is created for the whole suite and reached through a static pointer.
  // TearDownTestSuite deletes it.
  static void SetUpTestSuite() {
    server = new test::TCupsTestServer;
    server->AddPpdQueue("office", "kestrane-office.ppd", "file:///dev/null");
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // Clearing lpoptions before each test stops options saved by one test from seeding the next
    // test's printer.
    server->WriteLpoptions("");
    // Each test gets its own printer object, opened on office with nothing carried over.
    printer = std::make_unique<TTestedPrinter>();
    printer->SetPrinter("office");
  }

  static test::TCupsTestServer* server;
  std::unique_ptr<TTestedPrinter> printer;
};

test::TCupsTestServer* Settings::server = nullptr;

struct TSettingCase {
  const char* What;
  std::function<void(TTestedPrinter&)> Change;
  std::function<void(TTestedPrinter&)> Check;
};

void PrintTo(const TSettingCase& c, std::ostream* out) { *out << c.What; }

class SettingsRoundTrip : public Settings, public ::testing::WithParamInterface<TSettingCase> {};

TEST_P(SettingsRoundTrip, ReadsBackWhatWasSet) {
  GetParam().Change(*printer);
  GetParam().Check(*printer);
}

// A second printer opened after the change still shows the PPD defaults: A4, tray-1, stationery,
// one copy, simplex and portrait. The change therefore stays in the first object.
TEST_P(SettingsRoundTrip, NeverReachesThePrintersDefaults) {
  GetParam().Change(*printer);
  TTestedPrinter fresh;
  fresh.SetPrinter("office");
  const DeviceMode mode = fresh.Mode();
  EXPECT_EQ(mode.PaperKeyword, "iso_a4_210x297mm");
  EXPECT_EQ(mode.BinKeyword, "tray-1");
  EXPECT_EQ(mode.MediaTypeKeyword, "stationery");
  EXPECT_EQ(mode.Copies, 1);
  EXPECT_EQ(mode.Duplex, DMDUP_SIMPLEX);
  EXPECT_EQ(fresh.GetOrientation(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRoundTrip,
    ::testing::Values(
        TSettingCase{"copies", [](TTestedPrinter& p) { p.SetCopies(3); },
                     [](TTestedPrinter& p) { EXPECT_EQ(p.GetCopies(), 3); }},
        TSettingCase{"no copies is one copy", [](TTestedPrinter& p) { p.SetCopies(-5); },
                     [](TTestedPrinter& p) { EXPECT_EQ(p.GetCopies(), 1); }},
        TSettingCase{"orientation codes 1 and 3 are landscape, 2 is portrait",
                     [](TTestedPrinter& p) { p.SetOrientation(3); },
                     [](TTestedPrinter& p) {
                       // Code 3 reads back as 1, and setting 2 reads back as 0, so codes are
                       // folded into landscape (1) or portrait (0).
                       EXPECT_EQ(p.GetOrientation(), 1);
                       p.SetOrientation(2);
                       EXPECT_EQ(p.GetOrientation(), 0);
                     }},
        TSettingCase{"paper by name in any case", [](TTestedPrinter& p) { p.GetPaperSize().SetPaperName("legal"); },
                     [](TTestedPrinter& p) {
                       // The name given in lower case is stored with the list's own spelling, and
                       // the paper size field flag is set.
                       EXPECT_EQ(p.GetPaperSize().GetPaperName(), "Legal");
                       EXPECT_EQ(p.Mode().PaperKeyword, "na_legal_8.5x14in");
                       EXPECT_TRUE(p.Mode().Fields & DM_PAPERSIZE);
                     }},
        TSettingCase{"a paper without a familiar number", [](TTestedPrinter& p) { p.GetPaperSize().SetPaperName("Postcard"); },
                     [](TTestedPrinter& p) {
                       EXPECT_EQ(p.GetPaperSize().GetPaperName(), "Postcard");
                       // A paper without its own id gets FirstOtherId.
                       EXPECT_EQ(p.Mode().PaperId, FirstOtherId);
                     }},
        TSettingCase{"custom size in tenths of a millimetre",
                     [](TTestedPrinter& p) { ASSERT_TRUE(p.SetCustomPaperSize(CustomPaperId, 1000, 1500)); },
                     [](TTestedPrinter& p) {
                       EXPECT_EQ(p.GetPaperSize().GetPaperName(), "Custom Size");
                       // For sizes of 1000 and 1500 tenths of a millimetre, the mode holds 10000
                       // and 15000 and flags both the width and length fields.
                       EXPECT_EQ(p.Mode().Width, 10000);
                       EXPECT_EQ(p.Mode().Length, 15000);
                       EXPECT_EQ(p.Mode().Fields & (DM_PAPERWIDTH | DM_PAPERLENGTH), DM_PAPERWIDTH | DM_PAPERLENGTH);
                       // 100 mm at 600 dpi.
                       EXPECT_EQ(p.GetPaperSize().GetWidth(), 2362);
                     }},
        TSettingCase{"bin, then a media type that leaves the bin as set",
                     [](TTestedPrinter& p) {
                       // Names match regardless of case and are read back with the list's
                       // spelling. Setting the media type after the bin must not move the bin.
                       p.SetBinName("manual feed");
                       p.SetMediaTypeName("GLOSSY PHOTO");
                     },
                     [](TTestedPrinter& p) {
                       EXPECT_EQ(p.DoGetBinName(), "Manual Feed");
                       EXPECT_EQ(p.DoGetMediaTypeName(), "Glossy Photo");
                       EXPECT_EQ(p.Mode().BinKeyword, "manual");
                       EXPECT_EQ(p.Mode().MediaTypeKeyword, "photographic-glossy");
                     }},
        TSettingCase{"an unlisted bin or media type changes nothing",
                     [](TTestedPrinter& p) {
                       p.SetBinName("Tray 9");
                       p.SetMediaTypeName("Vellum");
                     },
                     [](TTestedPrinter& p) {
                       // The unlisted names leave the PPD defaults, Tray 1 and Plain Paper, in
                       // place.
                       EXPECT_EQ(p.DoGetBinName(), "Tray 1");
                       EXPECT_EQ(p.DoGetMediaTypeName(), "Plain Paper");
                     }},
        TSettingCase{"long edge on a landscape page is written as horizontal and sent as long edge",
                     [](TTestedPrinter& p) {
                       p.SetOrientation(1);
                       p.DoSetDuplex(doDuplexLongEdge);
                     },
                     [](TTestedPrinter& p) {
                       // A landscape long-edge setting is stored as DMDUP_HORIZONTAL, matching the
                       // duplex table. SetDC builds the device context, whose Sides is what goes
                       // to the spooler.
                       EXPECT_EQ(p.Mode().Duplex, DMDUP_HORIZONTAL);
                       EXPECT_EQ(p.DoGetDuplex(), doDuplexLongEdge);
                       p.SetDC();
                       EXPECT_EQ(p.DeviceContext()->Mode().Sides, "two-sided-long-edge");
                     }},
        TSettingCase{"short edge in portrait", [](TTestedPrinter& p) { p.DoSetDuplex(doDuplexShortEdge); },
                     [](TTestedPrinter& p) {
                       // Short edge in portrait is also stored as DMDUP_HORIZONTAL; only the
                       // orientation tells the two cases apart.
                       EXPECT_EQ(p.Mode().Duplex, DMDUP_HORIZONTAL);
                       p.SetDC();
                       EXPECT_EQ(p.DeviceContext()->Mode().Sides, "two-sided-short-edge");
                     }},
        TSettingCase{"the default duplex is the printer's", [](TTestedPrinter& p) { p.DoSetDuplex(doDefault); },
                     [](TTestedPrinter& p) { EXPECT_EQ(p.DoGetDuplex(), doSimplex); }}),
    [](const auto& param) {
      std::string name = param.param.What;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(Settings, StartFromTheUsersSavedOptionsOverThePrintersDefaults) {
  // One saved line for office sets paper, tray, sides and copies, and a new printer starts from
  // those values.
  server->WriteLpoptions("Dest office media=na_letter_8.5x11in InputSlot=Manual sides=two-sided-long-edge copies=2\n");
  TTestedPrinter printer;
  printer.SetPrinter("office");
  EXPECT_EQ(printer.GetPaperSize().GetPaperName(), "Letter");
  EXPECT_EQ(printer.DoGetBinName(), "Manual Feed");
  EXPECT_EQ(printer.DoGetDuplex(), doDuplexLongEdge);
  EXPECT_EQ(printer.GetCopies(), 2);
  // The printer's own defaults stay what the spooler states.
  EXPECT_EQ(printer.GetPaperSize().GetDefaultPaperName(), "A4");
  EXPECT_EQ(printer.GetDefaultBinName(), "Tray 1");
  EXPECT_EQ(printer.GetDefaultDuplex(), doSimplex);
}

TEST_F(Settings, ListsCarryTheDriversIds) {
  const TStringList& bins = printer->GetBins();
  // The office queue lists four bins; Manual Feed, the third, carries driver id 4.
  ASSERT_EQ(bins.Count(), 4);
  EXPECT_EQ(bins[2], "Manual Feed");
  EXPECT_EQ(bins.Entry(2).Id, 4);
  const TStringList& papers = printer->GetPaperSize().GetSupportedPapers();
  ASSERT_GE(papers.Count(), 2);
  EXPECT_EQ(papers[1], "A4");
  // A4, second in the paper list, carries id 9.
  EXPECT_EQ(papers.Entry(1).Id, 9);
  // A listed paper that is not the current one: its size at the printer's resolution, not turned.
  printer->SetOrientation(1);
  const TPaperRect legal = printer->GetPaperSize().GetPaperRectOf("Legal");
  // Legal at 600 dpi is 8.5 × 600 = 5100 by 14 × 600 = 8400 dots. The size is not swapped even
  // though landscape is set, and no margins are taken off.
  EXPECT_EQ(legal.PhysicalRect, (TRect32{0, 0, 5100, 8400}));
  EXPECT_EQ(legal.WorkRect, legal.PhysicalRect);
}

TEST_F(Settings, MediaTypeIsRefusedWhileADocumentIsOpenAndOtherChangesWaitForTheirTurn) {
  printer->BeginDoc();
  // Both the media type and the bin are refused while the document is open.
  EXPECT_THROW(printer->SetMediaTypeName("Transparency"), EPrinter);
  EXPECT_THROW(printer->SetBinName("Manual Feed"), EPrinter);
  // The open page keeps its size; the device context knows the new one for the next page.
  printer->SetOrientation(1);
  // Landscape A4 is 297 mm wide, and 297 / 25.4 × 600 = 7016.9, which rounds to 7017. This is the
  // size the device context holds for the next page.
  EXPECT_EQ(printer->DeviceContext()->GetDeviceCaps(PHYSICALWIDTH), 7017);
  printer->Abort();
  // The media type refused during the document is still Plain Paper after Abort.
  EXPECT_EQ(printer->DoGetMediaTypeName(), "Plain Paper");
}

}  // namespace
}  // namespace kestrane
