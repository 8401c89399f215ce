/*
 * Draws through TCupsDeviceContext into a test CUPS queue that writes PDF, then reads the output
 * file back with ReadPdf. Sizes and ink boxes are compared in points. Each test follows StartDoc,
 * StartPage, drawing on the Cairo context, EndPage and EndDoc, and waits for the job to end before
 * it reads the file. The device mode comes from the queue's defaults in SetUp.
 */
#include <gtest/gtest.h>

#include <cups/ipp.h>

#include <filesystem>
#include <memory>

#include "fixtures/CupsTestServer.h"
#include "fixtures/PdfReadBack.h"
#include "platform/cups/Canvas.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/CupsDeviceContext.h"
#include "platform/cups/PrinterCapabilities.h"
#include "platform/system/AnonymousFile.h"
#include "core/DataFolders.h"

namespace kestrane {
namespace {

using test::ReadPdf;
using test::TBox;
using test::TPdfPage;

class DrawnDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned path is where the queue writes each job's PDF.
    output_ = server_.AddPdfQueue("pdf");
    mode_ = DefaultDeviceMode(ReadPrinterCapabilities(connection_, "pdf"));
  }

  test::TCupsTestServer server_;
  TCupsConnection connection_;
  std::filesystem::path output_;
  DeviceMode mode_;
};

TEST_F(DrawnDocument, AFrameOfThePrintableAreaLandsInsideTheMargins) {
  TCupsDeviceContext dc(connection_, "pdf", mode_, GetPrivateTempFolder());
  // A4 at 300 dpi with 18 pt side and 36 pt top and bottom margins.
  EXPECT_EQ(dc.GetDeviceCaps(PHYSICALWIDTH), 2479);
  EXPECT_EQ(dc.GetDeviceCaps(PHYSICALOFFSETX), 75);
  EXPECT_EQ(dc.GetDeviceCaps(PHYSICALOFFSETY), 150);

  const int id = dc.StartDoc("frame");
  // Two StartPage and two EndPage calls in a row still yield a single page, as checked below.
  dc.StartPage();
  dc.StartPage();
  TCanvas canvas;
  canvas.SetHandle(dc.Cairo());
  canvas.Pen.Width = 6;
  canvas.Brush.Clear = true;
  // Device coordinates start at the printable area's top-left corner, so this frame outlines the
  // printable area exactly.
  canvas.Rectangle(0, 0, dc.GetDeviceCaps(HORZRES), dc.GetDeviceCaps(VERTRES));
  dc.EndPage();
  dc.EndPage();
  // EndDoc returns the same job number StartDoc handed out.
  EXPECT_EQ(dc.EndDoc(), id);
  ASSERT_EQ(server_.WaitForJobEnd(id).State, IPP_JSTATE_COMPLETED) << server_.ErrorLog();

  const std::vector<TPdfPage> pages = ReadPdf(output_);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].Width, 595, 1);
  EXPECT_NEAR(pages[0].Height, 842, 1);
  const TBox& ink = pages[0].Ink;
  // The ink lies at the margins, 18 pt at the sides and 36 pt at top and bottom, within one point.
  EXPECT_NEAR(ink.Left, 18, 1);
  EXPECT_NEAR(ink.Top, 36, 1);
  EXPECT_NEAR(ink.Right, 595 - 18, 1);
  EXPECT_NEAR(ink.Bottom, 842 - 36, 1);
}

TEST_F(DrawnDocument, ReversePortraitTurnsTheContentAHalfTurn) {
  mode_.Orientation = ocReversePortrait;
  TCupsDeviceContext dc(connection_, "pdf", mode_, GetPrivateTempFolder());
  const int id = dc.StartDoc("turned");
  dc.StartPage();
  cairo_rectangle(dc.Cairo(), 0, 0, 300, 150);  // the printable area's top-left corner
  cairo_fill(dc.Cairo());
  EXPECT_EQ(dc.EndDoc(), id);
  ASSERT_EQ(server_.WaitForJobEnd(id).State, IPP_JSTATE_COMPLETED);

  const std::vector<TPdfPage> pages = ReadPdf(output_);
  ASSERT_EQ(pages.size(), 1u);
  // 300 x 150 px at 300 dpi = 72 x 36 pt, now in the bottom-right corner of the printable area.
  const TBox& ink = pages[0].Ink;
  EXPECT_NEAR(ink.Right, 595 - 18, 1);
  EXPECT_NEAR(ink.Bottom, 842 - 36, 1);
  // 595 − 18 − 72 = 505 and 842 − 36 − 36 = 770.
  EXPECT_NEAR(ink.Left, 595 - 18 - 72, 1);
  EXPECT_NEAR(ink.Top, 842 - 36 - 36, 1);
}

TEST_F(DrawnDocument, ASizeChangeTakesEffectAtTheNextPage) {
  TCupsDeviceContext dc(connection_, "pdf", mode_, GetPrivateTempFolder());
  const int id = dc.StartDoc("two sizes");
  dc.StartPage();
  DeviceMode letter = mode_;
  letter.PaperKeyword = "na_letter_8.5x11in";
  // 21590 and 27940 are 215.9 mm by 279.4 mm, Letter's 8.5 by 11 inches.
  letter.Width = 21590;
  letter.Length = 27940;
  dc.ResetDC(letter);
  // The new size shows at once in the capabilities, 8.5 in × 300 = 2550, but the page in progress
  // stays A4 (595 pt) and only the next page is Letter (612 × 792 pt).
  EXPECT_EQ(dc.GetDeviceCaps(PHYSICALWIDTH), 2550);
  cairo_paint(dc.Cairo());
  dc.EndPage();
  dc.StartPage();
  cairo_paint(dc.Cairo());
  EXPECT_EQ(dc.EndDoc(), id);
  ASSERT_EQ(server_.WaitForJobEnd(id).State, IPP_JSTATE_COMPLETED);

  const std::vector<TPdfPage> pages = ReadPdf(output_);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_NEAR(pages[0].Width, 595, 1);
  EXPECT_NEAR(pages[1].Width, 612, 1);
  EXPECT_NEAR(pages[1].Height, 792, 1);
}

TEST_F(DrawnDocument, AbortedOrEmptyDocumentsSubmitNothing) {
  // Both an aborted document and one with no pages still create a job.
  for (const bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "aborted" : "empty");
    TCupsDeviceContext dc(connection_, "pdf", mode_, GetPrivateTempFolder());
    const int id = dc.StartDoc("nothing");
    if (abort) {
      dc.StartPage();
      cairo_paint(dc.Cairo());
      dc.AbortDoc();
    } else {
      EXPECT_EQ(dc.EndDoc(), id);
    }
    // The job ends canceled and no output file appears, so nothing reached the printer.
    EXPECT_EQ(server_.WaitForJobEnd(id).State, IPP_JSTATE_CANCELED);
    EXPECT_FALSE(std::filesystem::exists(output_));
  }
}

}  // namespace
}  // namespace kestrane
