#include <FreeImage.h>
#include <gtest/gtest.h>

#include <cups/ipp.h>

#include "fixtures/CupsTestServer.h"
#include "printing/printer/CupsPrinter.h"
#include "printing/documents/FileImage.h"
#include "printing/documents/FileTiff.h"
#include "printing/documents/FileWPDF.h"
#include "printing/render_support/PageInspector.h"
#include "printing/render_support/PdfFixtures.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// Files printed through the private spooler to a queue whose device keeps the PDF it receives.
class ThroughCups : public ::testing::Test {
 protected:
  ThroughCups() : output(server.AddPdfQueue("pdf")) { printer.SetPrinter("pdf"); }

  void Print(TJobFileInfo& info) {
    info.folder = dir.path().string() + "/";
    info.OnJobCreated = [&](std::uint32_t id) { jobs.push_back(id); };
    info.CreateFile(printer)->Print();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_GT(jobs[0], 0u);
    EXPECT_EQ(server.WaitForJobEnd(static_cast<int>(jobs[0])).State, IPP_JSTATE_COMPLETED) << server.ErrorLog();
  }

  test::TCupsTestServer server;
  std::filesystem::path output;
  test::TempDir dir;
  TCupsPrinter printer;
  std::vector<std::uint32_t> jobs;
};

TEST_F(ThroughCups, APdfKeepsItsTextAsTextAndItsDrawingInPlace) {
  test::WritePdf(dir / "doc.pdf", {{612, 792, {{72, 72, 144, 72, 1, 0, 0}}, {{72, 300, 18, "Kestrane sample"}}, {}},
                                   {792, 612, {{72, 72, 144, 72, 0, 0, 1}}, {}, {}}});
  TJobFilePDFInfo info;
  info.file_name = "doc.pdf";
  info.sizing = psFitToArea;
  info.auto_rotate = true;
  Print(info);
  test::TPageInspector pdf(output);
  ASSERT_EQ(pdf.PageCount(), 2);
  // The queue's A4 keeps 18 pt at the sides and 36 pt at the top and bottom: the Letter page is
  // scaled to the printable width and centred down it.
  const double s = 559.0 / 612, top = 36 + (770 - 792 * s) / 2;
  const std::vector<test::TInkBox> text = pdf.FindText(0, "Kestrane sample");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_NEAR(text[0].Left, 18 + 72 * s, 1.5);
  const test::TInkBox red = pdf.Ink(0, test::Reddish);
  EXPECT_NEAR(red.Left, 18 + 72 * s, 1);
  EXPECT_NEAR(red.Top, top + 72 * s, 1);
  EXPECT_NEAR(red.Right, 18 + 216 * s, 1);
  EXPECT_FALSE(pdf.Ink(1, test::Bluish).Empty);
  EXPECT_EQ(printer.GetOrientation(), 0);
}

// A printer object left in raw mode by an earlier file still draws the picture, not raw data.
TEST_F(ThroughCups, APicturePrintsAtTheMarkedPlaceFromAPrinterLeftInRawMode) {
  FIBITMAP* bitmap = FreeImage_Allocate(10, 10, 24);
  RGBQUAD fill{0, 0, 255, 0};
  FreeImage_FillBackground(bitmap, &fill, 0);
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, (dir / "PW=1PH=0.5PX=1PY=2.png").c_str(), 0));
  FreeImage_Unload(bitmap);
  printer.SetRawMode(true);
  TJobFileImageInfo info;
  info.file_name = "PW=1PH=0.5PX=1PY=2.png";
  Print(info);
  test::TPageInspector pdf(output);
  ASSERT_EQ(pdf.PageCount(), 1);
  // From the printable area's corner at (18, 36).
  const test::TInkBox red = pdf.Ink(0, test::Reddish);
  EXPECT_NEAR(red.Left, 90, 0.6);
  EXPECT_NEAR(red.Top, 180, 0.6);
  EXPECT_NEAR(red.Width(), 72, 0.6);
  EXPECT_NEAR(red.Height(), 36, 0.6);
}

// A scan of fax pages goes to the spooler while its PDF is written, and every page prints: black in the
// top-left inch of the first, in the second inch across on the second.
TEST_F(ThroughCups, AFaxScanPrintsEveryPageWhileItIsWritten) {
  FIMULTIBITMAP* tiff = FreeImage_OpenMultiBitmap(FIF_TIFF, (dir / "fax.tif").c_str(), TRUE, FALSE, FALSE, 0);
  ASSERT_NE(tiff, nullptr);
  for (int page = 0; page < 2; ++page) {
    FIBITMAP* bitmap = FreeImage_Allocate(600, 600, 1);
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    palette[0] = {0, 0, 0, 0};
    palette[1] = {255, 255, 255, 0};
    for (int y = 0; y < 600; ++y) {
      BYTE* row = FreeImage_GetScanLine(bitmap, y);
      for (int x = 0; x < 600; ++x) {
        // FreeImage's rows run from the bottom up.
        const bool black = y >= 300 && x >= page * 300 && x < (page + 1) * 300;
        if (!black) row[x / 8] = static_cast<BYTE>(row[x / 8] | (0x80 >> (x % 8)));
      }
    }
    FreeImage_SetDotsPerMeterX(bitmap, 11811);
    FreeImage_SetDotsPerMeterY(bitmap, 11811);
    FreeImage_AppendPage(tiff, bitmap);
    FreeImage_Unload(bitmap);
  }
  ASSERT_TRUE(FreeImage_CloseMultiBitmap(tiff, TIFF_CCITTFAX4));
  TJobFileTIFInfo info;
  info.file_name = "fax.tif";
  Print(info);
  test::TPageInspector pdf(output);
  ASSERT_EQ(pdf.PageCount(), 2);
  // From the printable area's corner at (18, 36).
  for (int page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    const test::TInkBox black = pdf.Ink(page);
    EXPECT_NEAR(black.Left, 18 + 72 * page, 0.6);
    EXPECT_NEAR(black.Top, 36, 0.6);
    EXPECT_NEAR(black.Width(), 72, 0.6);
    EXPECT_NEAR(black.Height(), 72, 0.6);
  }
}

}  // namespace
}  // namespace kestrane
