/*
 * Checks paper sizes for a scripted driver that lists no papers and so falls back to Letter, A4
 * and Legal. The tests cover their rectangles in device pixels for each orientation and
 * resolution, case-insensitive name lookup, and the errors for an unknown paper, a driver paper
 * with no rectangle, and a missing owner.
 */
#include "printing/printer/PaperSize.h"

#include <gtest/gtest.h>

#include "printing/ScriptedPrinter.h"

namespace kestrane {
namespace {

using test::TScriptedPrinter;

struct TFallbackCase {
  int Orientation;
  int Dpi;
  const char* Paper;
  TRect32 Physical;
};

class FallbackPapers : public ::testing::TestWithParam<TFallbackCase> {};

TEST_P(FallbackPapers, HaveTheirSizeInDevicePixels) {
  const TFallbackCase& c = GetParam();
  TScriptedPrinter printer({"Office"});
  printer.dpi_ = c.Dpi;
  printer.SetOrientation(c.Orientation);
  const TPaperRect rect = printer.GetPaperSize().GetPaperRectOf(c.Paper);
  EXPECT_EQ(rect.PhysicalRect, c.Physical);
  // Fallback papers have no margins, so the work rectangle equals the physical one.
  EXPECT_EQ(rect.WorkRect, c.Physical);
}

// Landscape and reverse landscape exchange width and height; portrait and reverse portrait keep them.
INSTANTIATE_TEST_SUITE_P(Table, FallbackPapers,
                         ::testing::Values(TFallbackCase{0, 600, "A4", {0, 0, 4958, 7017}},
                                           TFallbackCase{1, 300, "Letter", {0, 0, 3300, 2550}},
                                           TFallbackCase{2, 300, "Letter", {0, 0, 3300, 2550}},
                                           TFallbackCase{3, 300, "Legal", {0, 0, 2550, 4200}},
                                           TFallbackCase{0, 72, "legal", {0, 0, 612, 1008}}));

TEST(PaperSize, ADriverWithoutPapersGetsTheFallbackList) {
  TScriptedPrinter printer({"Office"});
  TPaperSize& papers = printer.GetPaperSize();
  EXPECT_EQ(papers.GetSupportedPapers().Names(), (std::vector<std::string>{"Letter", "A4", "Legal"}));
  EXPECT_EQ(papers.GetPaperName(), "Letter");
  EXPECT_EQ(papers.GetDefaultPaperName(), "Letter");

  // The lower-case name is stored in the list's spelling, A4.
  papers.SetPaperName("a4");
  EXPECT_EQ(papers.GetPaperName(), "A4");
  EXPECT_EQ(printer.GetPageWidth(), 2479);  // 595 x 842 pt at 300 dpi
  EXPECT_EQ(printer.GetPageHeight(), 3508);
  EXPECT_EQ(papers.GetWidth(), 2479);

  EXPECT_EQ(test::PrinterErrorOf([&] { papers.SetPaperName("B5"); }), "Paper \"B5\" not supported!");
}

TEST(PaperSize, DriverPapersWithoutARectangle) {
  TScriptedPrinter printer({"Office"});
  // A non-empty driver list replaces the fallback list, and the error echoes the name as it was
  // requested.
  printer.papers_ = {"Photo 4x6"};
  EXPECT_EQ(test::PrinterErrorOf([&] { printer.GetPaperSize().GetPaperRectOf("photo 4x6"); }),
            "The paper \"photo 4x6\" has no defined rectangle!");
}

TEST(PaperSize, NeedsAnOwner) {
  EXPECT_EQ(test::PlainErrorOf([] { TPaperSize papers(nullptr); }), "TMediaSize.Create, aOwner must be defined!");
}

}  // namespace
}  // namespace kestrane
