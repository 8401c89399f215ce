#include <gtest/gtest.h>

#include <cups/ipp.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fixtures/PdfReadBack.h"
#include "printing/printer/PaperSize.h"
#include "printing/printer/PrinterCanvas.h"
#include "printing/cups/CupsPrinterFixture.h"

namespace kestrane {
namespace {

using test::TPdfPage;

class DrawnDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    output = server.AddPdfQueue("pdf");
    printer.SetPrinter("pdf");
  }

  // A black block of 300 x 150 px (72 x 36 pt at the queue's 300 dpi) at the printable area's origin.
  void MarkOrigin() {
    TPrinterCanvas& canvas = printer.GetCanvas();
    canvas.Brush.Color = 0x000000;
    canvas.FillRect(0, 0, 300, 150);
  }

  std::vector<TPdfPage> Print(const std::function<void()>& pages) {
    printer.BeginDoc();
    pages();
    const std::int32_t id = printer.EndDoc();
    EXPECT_GT(id, 0);
    const test::TTestJob job = server.WaitForJobEnd(id);
    EXPECT_EQ(job.State, IPP_JSTATE_COMPLETED) << server.ErrorLog();
    jobCopies = job.Copies;
    jobName = job.Name;
    return test::ReadPdf(output);
  }

  test::TCupsTestServer server;
  std::filesystem::path output;
  test::TTestedPrinter printer;
  int jobCopies = 0;
  std::string jobName;
};

// Page size and where the printable origin lies, for each way a paper is chosen. The queue's papers
// have 18 pt side and 36 pt top and bottom margins; a custom size keeps those margins.
struct TPaperCase {
  const char* What;
  std::function<void(TCupsPrinter&)> Choose;
  double Width, Height;  // points
  double OriginX, OriginY;
};

void PrintTo(const TPaperCase& c, std::ostream* out) { *out << c.What; }

class PaperOnThePage : public DrawnDocuments, public ::testing::WithParamInterface<TPaperCase> {};

TEST_P(PaperOnThePage, GivesThePageSizeAndPrintableOrigin) {
  const TPaperCase& c = GetParam();
  c.Choose(printer);
  const std::vector<TPdfPage> pages = Print([&] { MarkOrigin(); });
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].Width, c.Width, 0.5);
  EXPECT_NEAR(pages[0].Height, c.Height, 0.5);
  EXPECT_NEAR(pages[0].Ink.Left, c.OriginX, 0.6);
  EXPECT_NEAR(pages[0].Ink.Top, c.OriginY, 0.6);
  EXPECT_NEAR(pages[0].Ink.Right, c.OriginX + 72, 0.6);
  EXPECT_NEAR(pages[0].Ink.Bottom, c.OriginY + 36, 0.6);
}

INSTANTIATE_TEST_SUITE_P(
    Papers, PaperOnThePage,
    ::testing::Values(TPaperCase{"default A4", [](TCupsPrinter&) {}, 595, 842, 18, 36},
                      TPaperCase{"Letter by name in any case",
                                 [](TCupsPrinter& p) { p.GetPaperSize().SetPaperName("letter"); }, 612, 792, 18, 36},
                      // Turned a quarter: the portrait top margin is now on the left.
                      TPaperCase{"A4 landscape", [](TCupsPrinter& p) { p.SetOrientation(1); }, 842, 595, 36, 18},
                      TPaperCase{"custom 100 x 150 mm",
                                 [](TCupsPrinter& p) { ASSERT_TRUE(p.SetCustomPaperSize(256, 1000, 1500)); },
                                 283.46, 425.2, 18, 36}),
    [](const auto& param) {
      std::string name = param.param.What;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(DrawnDocuments, EveryPageBegunIsOnePageAndAPaperChangeStartsAtTheNextPage) {
  printer.Title = "three pages";
  const std::vector<TPdfPage> pages = Print([&] {
    MarkOrigin();
    printer.GetPaperSize().SetPaperName("Letter");  // the open page stays A4
    MarkOrigin();
    printer.NewPage();
    MarkOrigin();
    printer.NewPage();
    MarkOrigin();
  });
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_NEAR(pages[0].Width, 595, 0.5);
  for (std::size_t i = 1; i < pages.size(); ++i) {
    EXPECT_NEAR(pages[i].Width, 612, 0.5) << i;
    EXPECT_FALSE(pages[i].Ink.Empty()) << "page " << i << " is blank";
  }
  EXPECT_EQ(jobName, "three pages");
}

TEST_F(DrawnDocuments, CarryTheCopiesAndReportThePrintableArea) {
  printer.SetCopies(3);
  // A4 at 300 dpi less 18 pt sides and 36 pt top and bottom.
  EXPECT_EQ(printer.GetPageWidth(), 2479 - 2 * 75);
  EXPECT_EQ(printer.GetPageHeight(), 3508 - 2 * 150);
  EXPECT_EQ(printer.GetXDPI(), 300);
  Print([&] { MarkOrigin(); });
  EXPECT_EQ(jobCopies, 3);
}

TEST_F(DrawnDocuments, RawBytesAreRefusedInDrawnMode) {
  printer.BeginDoc();
  std::int32_t written = 0;
  EXPECT_THROW(printer.Write("x", 1, written), EPrinter);
  printer.Abort();
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST(DrawnOnRawQueue, IsRefusedBeforeAnyJobExists) {
  test::TCupsTestServer server;
  server.AddSocketQueue("label", 9);
  test::TTestedPrinter printer;
  printer.SetPrinter("label");
  // Twice: the refusal leaves the printer free, not printing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      printer.BeginDoc();
      ADD_FAILURE() << "a drawn document reached a raw-only queue";
    } catch (const EPrinter& error) {
      EXPECT_STREQ(error.what(), "Printer \"label\" accepts raw data only");
    }
    EXPECT_FALSE(printer.GetPrinting()) << attempt;
  }
  EXPECT_TRUE(server.ActiveJobs("label").empty());
  // The same queue still takes raw data.
  printer.SetRawMode(true);
  EXPECT_NO_THROW(printer.BeginDoc());
  printer.Abort();
}

}  // namespace
}  // namespace kestrane
