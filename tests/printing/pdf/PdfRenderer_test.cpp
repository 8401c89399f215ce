/*
 * Renders fixture PDFs through TJobFilePDFInfo onto a test printer that writes what it prints to
 * out.pdf. The tests then read ink boxes, text, page sizes and colours back with TPageInspector.
 * The fixture writes doc.pdf in a temporary folder and builds a fresh printer for each print. It
 * records every job id the renderer reports and keeps a copy of each finished job's output. Cases
 * cover fitting, rotation, actual size, per-axis resolution, grey, annotations and manual duplex.
 * They also cover printing inside a document already open, refused page lists, opening failures,
 * and the error text for each code.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/Convert.h"
#include "printing/documents/FileWPDF.h"
#include "printing/printer/PrinterCanvas.h"
#include "printing/render_support/PageInspector.h"
#include "printing/render_support/PdfFilePrinter.h"
#include "printing/render_support/PdfFixtures.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::TFixturePage;
using test::TInkBox;
using test::TPageInspector;

// A red box near the top-left of a portrait Letter page, a blue one on a landscape page.
TFixturePage PortraitRed() { return {612, 792, {{72, 72, 144, 72, 1, 0, 0}}, {{72, 300, 18, "Kestrane sample"}}, {}}; }
// Fixture pages give width and height in points, then boxes as left, top, width, height and RGB
// from 0 to 1, then texts as left, baseline, size and string, then annotations. The checks below
// read the red box back as left 72, top 72, right 216, bottom 144.
TFixturePage LandscapeBlue() { return {792, 612, {{72, 72, 144, 72, 0, 0, 1}}, {}, {}}; }

class PdfRenderer : public ::testing::Test {
 protected:
  PdfRenderer() {
    info.folder = dir.path().string() + "/";
    info.file_name = "doc.pdf";
    // Each document the printer ends is kept under its job id.
    info.OnJobCreated = [this](std::uint32_t id) {
      jobs.push_back(id);
      // Id 0 is skipped because it stands for no job. Every print overwrites out.pdf, so the copy
      // keeps each job of a two-job print, such as manual duplex, for inspection.
      if (id != 0) std::filesystem::copy_file(dir / "out.pdf", dir / ("job" + std::to_string(id) + ".pdf"),
                                                std::filesystem::copy_options::overwrite_existing);
    };
  }

  void Fixture(const std::vector<TFixturePage>& pages) { test::WritePdf(dir / "doc.pdf", pages); }

  // Replaces any earlier printer, so a reference from a previous call must not be used after this
  // one.
  test::TPdfFilePrinter& Printer(const test::TRenderSetup& setup = test::LetterAt(300, 300)) {
    printer = std::make_unique<test::TPdfFilePrinter>(dir / "out.pdf", setup);
    return *printer;
  }

  void Print(const test::TRenderSetup& setup = test::LetterAt(300, 300)) { info.CreateFile(Printer(setup))->Print(); }

  test::TempDir dir;
  TJobFilePDFInfo info;
  std::unique_ptr<test::TPdfFilePrinter> printer;
  std::vector<std::uint32_t> jobs;
};

TEST_F(PdfRenderer, FitsEachPageWithItsOwnAutomaticRotation) {
  Fixture({PortraitRed(), LandscapeBlue()});
  info.sizing = psFitToArea;
  info.auto_rotate = true;
  Print();
  // Two pages in one document make exactly one job, numbered 1.
  ASSERT_EQ(jobs, std::vector<std::uint32_t>{1});
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 2);
  for (int page = 0; page < 2; ++page) {
    EXPECT_NEAR(pdf.Size(page).Width, 612, 0.5);
    EXPECT_NEAR(pdf.Size(page).Height, 792, 0.5);
  }
  test::ExpectBox(pdf.Ink(0, test::Reddish), {72, 72, 216, 144});
  // Turned counter-clockwise: the landscape page's top-left corner comes to the bottom-left.
  test::ExpectBox(pdf.Ink(1, test::Bluish), {72, 576, 144, 720});
  EXPECT_TRUE(pdf.Ink(1, test::Reddish).Empty);
}

// Text must stay extractable. It is looked up by its box too, which must stay at its place on the
// page, near left 72 and baseline 300.
TEST_F(PdfRenderer, KeepsTextAsText) {
  Fixture({PortraitRed()});
  info.sizing = psFitToArea;
  Print();
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 1);
  EXPECT_NE(pdf.Text(0).find("Kestrane sample"), std::string::npos);
  const std::vector<TInkBox> found = pdf.FindText(0, "Kestrane");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].Left, 72, 1);
  EXPECT_NEAR(found[0].Bottom, 300, 6);
}

// Auto rotation is on, yet the given rotation turns the page. With s = 612 / 792 ≈ 0.773, the page
// is 612 pt across and about 473 pt down, so top ≈ 159.6.
TEST_F(PdfRenderer, TurnsEveryPageByTheGivenRotationWithoutAutomaticRotation) {
  Fixture({PortraitRed()});
  info.sizing = psFitToArea;
  info.auto_rotate = true;
  info.rotation = prClockwise;
  Print();
  TPageInspector pdf(dir / "out.pdf");
  // Turned clockwise and shrunk to 612 pt across (scale 612 / 792), centred down the page.
  const double s = 612.0 / 792, top = (792 - 612 * s) / 2;
  test::ExpectBox(pdf.Ink(0, test::Reddish), {612 - 144 * s, top + 72 * s, 612 - 72 * s, top + 216 * s});
}

TEST_F(PdfRenderer, DrawsASheetSizedPageOnTheSheetsCornerAtActualSize) {
  Fixture({{595, 842, {{0, 0, 100, 100, 1, 0, 0}}, {}, {}}});
  info.sizing = psActualSize;
  Print(test::A4At(300, 300, 500));  // 5 mm margins
  TPageInspector pdf(dir / "out.pdf");
  // The box at the page's corner lies in the unprintable margin, so only its printable part shows.
  test::ExpectBox(pdf.Ink(0, test::Reddish), {14.17, 14.17, 100, 100});
}

// The box must come out in the same place in points at every resolution pair, which shows each
// axis is scaled by its own dpi.
TEST_F(PdfRenderer, KeepsThePageShapeOnPrintersWithDifferentResolutionsPerAxis) {
  Fixture({PortraitRed()});
  info.sizing = psFitToArea;
  for (const auto& [x, y] : {std::pair{300, 300}, {600, 300}, {300, 600}}) {
    Print(test::LetterAt(x, y));
    TPageInspector pdf(dir / "out.pdf");
    test::ExpectBox(pdf.Ink(0, test::Reddish), {72, 72, 216, 144});
  }
}

TEST_F(PdfRenderer, PrintsGreyWhenAsked) {
  Fixture({PortraitRed()});
  info.sizing = psFitToArea;
  for (const bool grey : {false, true}) {
    info.grayscale = grey;
    Print();
    TPageInspector pdf(dir / "out.pdf");
    EXPECT_EQ(pdf.AllGrey(0), grey);
    // The box is still there, as a grey of the red's lightness.
    const test::TRgb colour = pdf.ColourAt(0, 144, 108);
    EXPECT_LT(colour.G, 200) << grey;
    if (grey) {
      EXPECT_NEAR(colour.R, colour.G, 8);
    }
  }
}

TEST_F(PdfRenderer, PrintsAnnotationsOnlyWhenAsked) {
  TFixturePage page = PortraitRed();
  // A green box at 300, 400, 100 wide and 50 high, which comes out at 300–400 across and 400–450
  // down when annotations print.
  page.Annotations.push_back({300, 400, 100, 50, 0, 1, 0});
  Fixture({page});
  info.sizing = psFitToArea;
  for (const bool annotations : {false, true}) {
    info.annotations = annotations;
    Print();
    TPageInspector pdf(dir / "out.pdf");
    const TInkBox green = pdf.Ink(0, test::Greenish);
    EXPECT_EQ(green.Empty, !annotations);
    if (annotations) test::ExpectBox(green, {300, 400, 400, 450});
    test::ExpectBox(pdf.Ink(0, test::Reddish), {72, 72, 216, 144});
  }
}

// Pages 2 and 4 are landscape blue, and pages 1 and 3 portrait red. The callback runs once between
// the two jobs, and each job's pages are checked in its own copied file.
TEST_F(PdfRenderer, SecondManualDuplexPassStartsFromTheAskedRotation) {
  Fixture({PortraitRed(), LandscapeBlue(), PortraitRed(), LandscapeBlue()});
  info.sizing = psFitToArea;
  info.auto_rotate = true;
  info.manual_duplex = true;
  int turns = 0;
  info.OnManualDuplex = [&](const std::string&) { ++turns; };
  Print();
  EXPECT_EQ(turns, 1);
  ASSERT_EQ(jobs, (std::vector<std::uint32_t>{1, 2}));
  // The backs first (4, 2), both turned; then the fronts (1, 3), upright.
  TPageInspector backs(dir / "job1.pdf"), fronts(dir / "job2.pdf");
  ASSERT_EQ(backs.PageCount(), 2);
  ASSERT_EQ(fronts.PageCount(), 2);
  for (int page = 0; page < 2; ++page) {
    test::ExpectBox(backs.Ink(page, test::Bluish), {72, 576, 144, 720});
    test::ExpectBox(fronts.Ink(page, test::Reddish), {72, 72, 216, 144});
  }
}

// The document belongs to the caller here. PrintPages adds the pages in the order given, page 2
// before page 1, reports no job, and leaves the printer printing. The caller's EndDoc then returns
// the job id.
TEST_F(PdfRenderer, InsideAnOpenDocumentFollowsOnWithNewPagesAndReturnsNoJob) {
  Fixture({PortraitRed(), LandscapeBlue()});
  info.sizing = psFitToArea;
  const std::unique_ptr<TFileBase> renderer = info.CreateFile(Printer());
  printer->BeginDoc();
  EXPECT_EQ(renderer->PrintPages({"2", "1"}), 0u);
  EXPECT_TRUE(printer->GetPrinting());
  EXPECT_EQ(printer->EndDoc(), 1);
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 2);
  EXPECT_FALSE(pdf.Ink(0, test::Bluish).Empty);
  EXPECT_FALSE(pdf.Ink(1, test::Reddish).Empty);
}

TEST_F(PdfRenderer, AnEmptyPageListAbortsItsOwnDocument) {
  Fixture({PortraitRed()});
  const std::unique_ptr<TFileBase> renderer = info.CreateFile(Printer());
  // No pages: the document the renderer opened for itself is aborted, not ended, so no document is
  // counted.
  EXPECT_EQ(renderer->PrintPages({}), 0u);
  EXPECT_EQ(printer->Aborts(), 1);
  EXPECT_EQ(printer->Documents(), 0);
  EXPECT_FALSE(printer->GetPrinting());
}

TEST_F(PdfRenderer, RefusesPagesItDoesNotHaveAndEndsTheDocument) {
  Fixture({PortraitRed(), LandscapeBlue()});
  const std::pair<TPageList, const char*> cases[] = {
      {{"3"}, "Page does not exist or data error"},
      {{"0"}, "Page does not exist or data error"},
      {{"1", "x"}, "'x' is not a valid integer value"},
  };
  // Page 3 is past the last of 2 and page 0 is below the first. After each refusal the printer
  // must not be printing and its orientation must be 0.
  for (const auto& [pages, message] : cases) {
    const std::unique_ptr<TFileBase> renderer = info.CreateFile(Printer());
    try {
      renderer->PrintPages(pages);
      ADD_FAILURE() << message;
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), message);
    }
    EXPECT_FALSE(printer->GetPrinting());
    EXPECT_EQ(printer->GetOrientation(), 0);
  }
}

// Opening failures come from the renderer's construction, before anything prints.
struct TOpenCase {
  const char* What;
  std::function<void(const test::TempDir&)> Make;
  const char* Password;  // what the decrypt event returns; nullptr: no password given
  const char* Message;   // nullptr: opens
};

void PrintTo(const TOpenCase& c, std::ostream* out) { *out << c.What; }

// Reuses the renderer fixture for its folder, info and printer, and adds the case parameter.
class PdfOpening : public PdfRenderer, public ::testing::WithParamInterface<TOpenCase> {};

void Encrypted(const test::TempDir& d) {
  test::WritePdf(d / "plain.pdf", {PortraitRed(), LandscapeBlue()});
  // Encrypts with "right" as the password that opens the file.
  test::EncryptPdf(d / "plain.pdf", d / "doc.pdf", "right");
}

// The stored password "sealed" is passed to OnDecrypt, which turns it into the case's password.
// Any other string becomes empty. Whether opening succeeds or fails, nothing must have printed.
TEST_P(PdfOpening, ReportsWhyAFileCannotBeOpened) {
  const TOpenCase& c = GetParam();
  c.Make(dir);
  if (c.Password) {
    info.password = "sealed";
    info.OnDecrypt = [&](const std::string& sealed) { return sealed == "sealed" ? c.Password : ""; };
  }
  try {
    const std::unique_ptr<TFileBase> renderer = info.CreateFile(Printer());
    EXPECT_EQ(c.Message, nullptr) << c.What;
    EXPECT_EQ(renderer->GetPageCount(), 2);
  } catch (const EPdfError& error) {
    ASSERT_NE(c.Message, nullptr) << error.what();
    EXPECT_STREQ(error.what(), c.Message);
  }
  EXPECT_EQ(printer->Documents(), 0);
  EXPECT_FALSE(printer->GetPrinting());
}

INSTANTIATE_TEST_SUITE_P(
    Files, PdfOpening,
    ::testing::Values(
        TOpenCase{"missing", [](const test::TempDir&) {}, nullptr, "File not found or can't be opened"},
        TOpenCase{"empty", [](const test::TempDir& d) { d.Write("doc.pdf", ""); }, nullptr,
                  "File is not a PDF document or is corrupted"},
        TOpenCase{"garbage", [](const test::TempDir& d) { d.Write("doc.pdf", "%PDF-1.4 but nothing else\n"); },
                  nullptr, "File is not a PDF document or is corrupted"},
        TOpenCase{"encrypted without password", Encrypted, nullptr, "Password required or invalid password"},
        TOpenCase{"encrypted with a wrong password", Encrypted, "wrong", "Password required or invalid password"},
        TOpenCase{"encrypted with the right password", Encrypted, "right", nullptr},
        TOpenCase{"plain with a password", [](const test::TempDir& d) { test::WritePdf(d / "doc.pdf", {PortraitRed(), LandscapeBlue()}); },
                  "right", nullptr}));

TEST(PdfErrorTexts, NameEveryCode) {
  // Codes 1 and 7 have no text of their own and fall back to "Unknown error".
  const std::pair<int, const char*> cases[] = {{0, "No error"},
                                               {2, "File not found or can't be opened"},
                                               {3, "File is not a PDF document or is corrupted"},
                                               {4, "Password required or invalid password"},
                                               {5, "Security schema is not support"},
                                               {6, "Page does not exist or data error"},
                                               {1, "Unknown error"},
                                               {7, "Unknown error"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(PdfErrorText(code), text) << code;
}

}  // namespace
}  // namespace kestrane
