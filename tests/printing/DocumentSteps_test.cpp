/*
 * Drives TScriptedPrinter through document calls and compares the logged back-end steps with the
 * expected order. The cases cover raw and drawn documents, printers with and without their own
 * new-page step, and aborting. Further tests check which calls are refused outside a document or
 * during one, that Write needs raw mode and the canvas needs non-raw mode, and that the canvas
 * draws onto the scripted cairo surface only between BeginDoc and EndDoc.
 */
#include <gtest/gtest.h>

#include <functional>

#include "printing/ScriptedPrinter.h"

namespace kestrane {
namespace {

using test::TScriptedPrinter;

struct TStepsCase {
  const char* Name;
  bool Raw;
  bool OwnNewPage;
  std::vector<std::string> Steps;
  std::vector<std::string> Expected;
};

void PrintTo(const TStepsCase& c, std::ostream* out) { *out << c.Name; }

class DocumentSteps : public ::testing::TestWithParam<TStepsCase> {};

TEST_P(DocumentSteps, ReachTheBackEndInOrder) {
  const TStepsCase& c = GetParam();
  TScriptedPrinter printer({"Office"});
  printer.ownNewPage_ = c.OwnNewPage;
  printer.SetRawMode(c.Raw);
  printer.GetPrinters();
  // Clears whatever the set-up logged, such as a DoSetPrinter entry, so that only the steps below
  // are compared.
  printer.log_.clear();
  std::int32_t id = 0;
  for (const std::string& step : c.Steps) {
    if (step == "BeginDoc") printer.BeginDoc();
    if (step == "NewPage") printer.NewPage();
    if (step == "EndDoc") id = printer.EndDoc();
    if (step == "Abort") printer.Abort();
  }
  EXPECT_EQ(printer.log_, c.Expected);
  EXPECT_FALSE(printer.GetPrinting());
  EXPECT_FALSE(printer.GetAborted());
  // Only EndDoc assigns id, and with the script's default jobId_ it must be 42.
  if (c.Steps.back() == "EndDoc") {
    EXPECT_EQ(id, 42);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentSteps,
    ::testing::Values(TStepsCase{"RawWithNewPage",
                                 true,
                                 false,
                                 {"BeginDoc", "NewPage", "EndDoc"},
                                 {"DoBeginDoc", "DoBeginPage", "DoEndPage", "DoBeginPage", "DoEndPage", "DoEndDoc"}},
                      TStepsCase{"RawWithOwnNewPage",
                                 true,
                                 true,
                                 {"BeginDoc", "NewPage", "EndDoc"},
                                 {"DoBeginDoc", "DoBeginPage", "DoNewPage", "DoEndPage", "DoEndDoc"}},
                      TStepsCase{"Drawn",
                                 false,
                                 false,
                                 {"BeginDoc", "EndDoc"},
                                 {"canvas.BeginDoc", "DoBeginDoc", "canvas.BeginPage", "DoBeginPage", "canvas.EndPage",
                                  "DoEndPage", "canvas.EndDoc", "DoEndDoc"}},
                      TStepsCase{
                          "DrawnOwnNewPageRunsCanvasBeginPage",
                          false,
                          true,
                          {"BeginDoc", "NewPage", "EndDoc"},
                          {"canvas.BeginDoc", "DoBeginDoc", "canvas.BeginPage", "DoBeginPage", "canvas.BeginPage",
                           "DoNewPage", "canvas.EndPage", "DoEndPage", "canvas.EndDoc", "DoEndDoc"}},
                      TStepsCase{"RawAbort",
                                 true,
                                 false,
                                 {"BeginDoc", "Abort"},
                                 {"DoBeginDoc", "DoBeginPage", "DoAbort", "DoEndPage", "DoEndDoc(aborted)"}}),
    [](const auto& param) { return std::string(param.param.Name); });

TEST(DocumentSteps, EndDocWithoutADocumentEndsThePageFirstThenRefuses) {
  TScriptedPrinter printer({"Office"});
  printer.SetRawMode(true);
  // EndDoc logs DoEndPage before its check raises, so the page step runs even with no document
  // open.
  EXPECT_EQ(test::PrinterErrorOf([&] { printer.EndDoc(); }), "Printer is not printing");
  EXPECT_EQ(printer.log_, std::vector<std::string>{"DoEndPage"});
  EXPECT_EQ(test::PrinterErrorOf([&] { printer.BeginPage(); }), "Printer is not printing");
  EXPECT_EQ(test::PrinterErrorOf([&] { printer.Abort(); }), "Printer is not printing");
}

TEST(DocumentSteps, WhilePrintingTheSettingsThatNeedAnIdlePrinterAreRefused) {
  TScriptedPrinter printer({"Office", "Label"});
  printer.SetRawMode(true);
  printer.BeginDoc();
  const std::pair<const char*, std::function<void()>> refused[] = {
      {"BeginDoc", [&] { printer.BeginDoc(); }},    {"SetRawMode", [&] { printer.SetRawMode(false); }},
      {"SetCopies", [&] { printer.SetCopies(2); }}, {"SetBinName", [&] { printer.SetBinName("Tray 1"); }},
      {"Refresh", [&] { printer.Refresh(); }},      {"SetPrinterIndex", [&] { printer.SetPrinterIndex(1); }},
  };
  // Each refusal leaves the settings as they were, which the raw-mode and printer-index checks
  // after the loop confirm; EndDoc then closes the open document.
  for (const auto& [name, call] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(test::PrinterErrorOf(call), "Printer is printing");
  }
  EXPECT_TRUE(printer.GetRawMode());
  EXPECT_EQ(printer.GetPrinterIndex(), 0);
  printer.EndDoc();
}

TEST(RawMode, GuardsCanvasAndWrite) {
  TScriptedPrinter printer({"Office"});
  std::int32_t written = -1;
  EXPECT_EQ(test::PrinterErrorOf([&] { printer.Write("ab", 2, written); }), "Printer is not in Raw Mode");

  printer.SetRawMode(true);
  // The repeated call with the same value does not reach RawModeChanging again, so the counter
  // stays at 1.
  printer.SetRawMode(true);
  EXPECT_EQ(printer.rawModeChanges_, 1);
  EXPECT_EQ(test::PrinterErrorOf([&] { printer.GetCanvas(); }), "Canvas not allowed in Raw Mode");
  EXPECT_TRUE(printer.Write("ab", 2, written));
  EXPECT_EQ(written, 2);
}

TEST(Canvas, DrawsOnlyWhileADocumentIsOpen) {
  TScriptedPrinter printer({"Office"});
  printer.dpi_ = 600;
  EXPECT_EQ(test::PrinterErrorOf([&] { printer.GetCanvas().FillRect(0, 0, 10, 10); }), "Printer is not printing");

  printer.BeginDoc();
  // The canvas font takes the printer's resolution, here the scripted 600.
  EXPECT_EQ(printer.GetCanvas().Font.PixelsPerInch, 600);
  printer.GetCanvas().Brush.Color = 0x000000;
  printer.GetCanvas().FillRect(0, 0, 10, 10);
  printer.EndDoc();

  // The surface is flushed before its pixels are read directly, as cairo requires. In RGB24 the
  // first pixel's low 24 bits hold its colour, so 0 shows that the black fill reached the surface.
  cairo_surface_flush(printer.Surface());
  const auto* pixel = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(printer.Surface()));
  EXPECT_EQ(pixel[0] & 0xFFFFFF, 0u);
  EXPECT_EQ(test::PrinterErrorOf([&] { printer.GetCanvas().TextOut(0, 0, "late"); }), "Printer is not printing");
}

TEST(Canvas, WithoutACanvasClassIsAPlainError) {
  TScriptedPrinter printer({"Office"});
  // An empty canvas class raises a plain Exception rather than an EPrinter; PlainErrorOf would
  // report an EPrinter as a marker text instead.
  printer.noCanvasClass_ = true;
  EXPECT_EQ(test::PlainErrorOf([&] { printer.GetCanvas(); }), "Canvas Class not defined.");
}

}  // namespace
}  // namespace kestrane
