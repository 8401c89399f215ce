/*
 * Checks the text-file renderer end to end. The TextRenderer fixture writes doc.txt into a
 * temporary folder and points a TJobFileTXTInfo at it. It makes a renderer through CreateFile
 * against a TPdfFilePrinter that writes out.pdf, and TPageInspector then reads the pages, text,
 * ink boxes and fonts back. The tests cover paging, ranges and reversal, alignment, landscape,
 * colour and styles, open documents, failures, memory use and stopping. TextEntries then parses
 * job entries of kind 6 into TJobFileTXTInfo and checks the defaults, the clamped sizes and the
 * values it refuses.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <stop_token>

#include "printing/documents/FileText.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/render_support/PageInspector.h"
#include "printing/render_support/PdfFilePrinter.h"
#include "printing/render_support/JobEntries.h"
#include "printing/text/PeakMemory.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::TPageInspector;

// Letter at 300 dpi with half-inch margins: 36 pt in from every edge.
class TextRenderer : public ::testing::Test {
 protected:
  // OnJobCreated collects each job id the renderer reports, so a test can tell a real job from a
  // print that made none or was stopped.
  void SetUp() override {
    info.folder = dir.path().string() + "/";
    info.file_name = "doc.txt";
    info.font_name = "DejaVu Sans";
    info.OnJobCreated = [this](std::uint32_t id) { jobs.push_back(id); };
  }

  // Each call rewrites doc.txt and replaces the printer, so out.pdf from an earlier call is
  // overwritten unless it is moved first. Fields such as range that are set on info after this
  // call still take effect when printing.
  std::unique_ptr<TFileBase> Renderer(const std::string& text,
                                      const test::TRenderSetup& setup = test::LetterAt(300, 300)) {
    dir.Write("doc.txt", text);
    printer = std::make_unique<test::TPdfFilePrinter>(dir / "out.pdf", setup);
    return info.CreateFile(*printer);
  }

  // Lays out a one-line file and reads the page height in lines, so tests need not hard-code it
  // for the font. The dynamic_cast to a reference throws std::bad_cast if the renderer is of
  // another type.
  int LinesPerPage() { return dynamic_cast<TFileWTXT&>(*Renderer("x")).Layout().LinesPerPage; }

  // Zero-padded numbers keep every label the same width up to 999, so a search for one line's
  // label cannot match inside another's.
  static std::string Numbered(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += fmt::format("Line {:03}\n", i);
    return text;
  }

  test::TempDir dir;
  TJobFileTXTInfo info;
  std::unique_ptr<test::TPdfFilePrinter> printer;
  std::vector<std::uint32_t> jobs;
};

TEST_F(TextRenderer, PrintsEveryPageWithItsOwnLines) {
  const int perPage = LinesPerPage();
  ASSERT_GT(perPage, 10);
  // 2 × perPage + 1 lines make three pages, the last holding a single line.
  const auto renderer = Renderer(Numbered(2 * perPage + 1));
  EXPECT_EQ(renderer->GetPageCount(), 3);
  renderer->Print();
  EXPECT_EQ(jobs, std::vector<std::uint32_t>({1}));
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 3);
  const auto line = [](int n) { return fmt::format("Line {:03}", n); };
  const std::string first = pdf.Text(0), last = pdf.Text(2);
  EXPECT_NE(first.find(line(1)), std::string::npos);
  EXPECT_NE(first.find(line(perPage)), std::string::npos);
  EXPECT_EQ(first.find(line(perPage + 1)), std::string::npos);
  EXPECT_NE(pdf.Text(1).find(line(perPage + 1)), std::string::npos);
  EXPECT_NE(last.find(line(2 * perPage + 1)), std::string::npos);
  EXPECT_EQ(last.find(line(2 * perPage)), std::string::npos);
  // The first line hangs from the top margin, the text starts at the left one.
  const std::vector<test::TInkBox> top = pdf.FindText(0, line(1));
  ASSERT_EQ(top.size(), 1u);
  EXPECT_NEAR(top[0].Left, 36, 1);
  // 36 pt is the half-inch margin at 72 pt to the inch; Top gets more slack because the ink box
  // starts at the glyphs rather than at the line's top.
  EXPECT_NEAR(top[0].Top, 36, 3);
}

TEST_F(TextRenderer, PrintsOnlyThePagesOfItsRange) {
  const int perPage = LinesPerPage();
  const auto renderer = Renderer(Numbered(3 * perPage));
  // Set after the renderer is made and still honoured at Print: page 2 alone, lines perPage + 1
  // through 2 × perPage.
  info.range = "2";
  renderer->Print();
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 1);
  const std::string text = pdf.Text(0);
  EXPECT_NE(text.find(fmt::format("Line {:03}", perPage + 1)), std::string::npos);
  EXPECT_NE(text.find(fmt::format("Line {:03}", 2 * perPage)), std::string::npos);
  EXPECT_EQ(text.find("Line 001"), std::string::npos);
}

// A long pass is drawn in parts on several threads into a PDF of the renderer's own, or on the canvas of
// a printer that takes no such file from lines shaped ahead batch by batch. Either way, whatever the order
// and the range, each sheet holds its own page's lines, right-aligned by the width of the line it draws,
// and each line lands where the other way puts it.
TEST_F(TextRenderer, PrintsTheRightLinesOnEverySheetOfALongPassInAnyOrder) {
  const int perPage = LinesPerPage();
  // Long enough to be drawn in parts on a machine of two cores.
  const int pages = 33, lines = pages * perPage - 3;
  info.alignment = taRight;
  const auto line = [](int n) { return fmt::format("Line {:04}", n); };
  std::string text;
  for (int n = 1; n <= lines; ++n) text += line(n) + "\n";
  std::vector<int> all(pages);
  std::iota(all.begin(), all.end(), 1);
  const struct {
    const char* Range;
    bool Reverse;
    // With reversal the sheets run from page 33 down to 1. A range keeps the order it is written
    // in, so page 1 can come after page 33.
    std::vector<int> Sheets;  // the page printed on each sheet
  } cases[] = {
      {"", false, all},
      {"", true, {all.rbegin(), all.rend()}},
      {"2-3,17,29-33,1,4", false, {2, 3, 17, 29, 30, 31, 32, 33, 1, 4}},
  };
  test::TRenderSetup canvasOnly = test::LetterAt(300, 300);
  // A printer that takes no PDF files makes the renderer draw on its canvas, giving the second
  // path whose positions the PDF path must match.
  canvasOnly.TakesPdfFiles = false;
  for (const auto& c : cases) {
    info.range = c.Range;
    info.reverse = c.Reverse;
    Renderer(text, canvasOnly)->Print();
    // Moved aside because the next Renderer call overwrites out.pdf.
    std::filesystem::rename(dir / "out.pdf", dir / "canvas.pdf");
    Renderer(text)->Print();
    TPageInspector pdf(dir / "out.pdf"), canvas(dir / "canvas.pdf");
    ASSERT_EQ(pdf.PageCount(), static_cast<int>(c.Sheets.size())) << c.Range;
    ASSERT_EQ(canvas.PageCount(), static_cast<int>(c.Sheets.size())) << c.Range;
    for (std::size_t sheet = 0; sheet < c.Sheets.size(); ++sheet) {
      const int page = c.Sheets[sheet];
      SCOPED_TRACE(testing::Message() << "range \"" << c.Range << "\"" << (c.Reverse ? " reversed" : "") << ", sheet "
                                      << sheet << ", page " << page);
      const int first = (page - 1) * perPage + 1, last = std::min(page * perPage, lines);
      const std::string printed = pdf.Text(static_cast<int>(sheet));
      for (const int n : {first, (first + last) / 2, last}) {
        const std::vector<test::TInkBox> found = pdf.FindText(static_cast<int>(sheet), line(n));
        const std::vector<test::TInkBox> drawn = canvas.FindText(static_cast<int>(sheet), line(n));
        ASSERT_EQ(found.size(), 1u) << line(n);
        ASSERT_EQ(drawn.size(), 1u) << line(n);
        // Letter is 612 pt wide, so right-aligned text ends at 576. Only the PDF path is checked
        // against the margin, and the canvas path is held to it through Left and Top.
        EXPECT_NEAR(found[0].Right, 612 - 36, 1) << line(n);
        EXPECT_NEAR(found[0].Left, drawn[0].Left, 0.01) << line(n);
        EXPECT_NEAR(found[0].Top, drawn[0].Top, 0.01) << line(n);
      }
      EXPECT_EQ(printed.find(line(first - 1)), std::string::npos);
      EXPECT_EQ(printed.find(line(last + 1)), std::string::npos);
    }
  }
}

// Entry after entry, every sheet of a long pass is set in the entry's own font, whichever part drew it.
TEST_F(TextRenderer, SetsEverySheetOfALongPassInTheFontOfItsEntry) {
  const struct {
    const char* Face;
    bool Bold;
    const char* Font;  // as the PDF names it
  } entries[] = {
      {"DejaVu Serif", true, "DejaVuSerif-Bold"},
      {"DejaVu Sans Mono", false, "DejaVuSansMono"},
      {"DejaVu Sans", true, "DejaVuSans-Bold"},
  };
  // 2640 lines, which the next assertion requires to fill at least 33 pages.
  const std::string text = Numbered(33 * 80);
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.Font);
    info.font_name = entry.Face;
    info.bold = entry.Bold;
    const auto renderer = Renderer(text);
    ASSERT_GE(renderer->GetPageCount(), 33);
    renderer->PrintAll();
    TPageInspector pdf(dir / "out.pdf");
    ASSERT_EQ(pdf.PageCount(), renderer->GetPageCount());
    // Exactly one font per sheet, so no sheet, whichever part drew it, uses another face or adds a
    // fallback.
    for (int sheet = 0; sheet < pdf.PageCount(); ++sheet)
      EXPECT_EQ(pdf.Fonts(sheet), std::vector<std::string>{entry.Font}) << "sheet " << sheet;
  }
}

TEST_F(TextRenderer, AlignsLinesBetweenTheMargins) {
  const std::pair<TTextAlignment, std::function<void(const test::TInkBox&)>> cases[] = {
      {taRight, [](const test::TInkBox& box) { EXPECT_NEAR(box.Right, 612 - 36, 1); }},
      {taCenter, [](const test::TInkBox& box) { EXPECT_NEAR((box.Left + box.Right) / 2, 306, 1); }},
      {taLeft, [](const test::TInkBox& box) { EXPECT_NEAR(box.Left, 36, 1); }},
  };
  // A printer with more dots across than down draws the text wider in dots, not wider on paper.
  for (const test::TRenderSetup& setup : {test::LetterAt(300, 300), test::LetterAt(600, 300)})
    for (const auto& [alignment, check] : cases) {
      info.alignment = alignment;
      Renderer("short\nsomewhat longer line\n", setup)->PrintAll();
      TPageInspector pdf(dir / "out.pdf");
      ASSERT_EQ(pdf.PageCount(), 1);
      for (const char* text : {"short", "somewhat longer line"}) {
        const std::vector<test::TInkBox> found = pdf.FindText(0, text);
        ASSERT_EQ(found.size(), 1u) << text;
        SCOPED_TRACE(testing::Message() << setup.XDpi << " dpi across, alignment " << alignment << ": " << text);
        check(found[0]);
      }
    }
  // out.pdf here holds the last run of the loop: the 600 × 300 setup with left alignment.
  const std::vector<test::TInkBox> wideDots = TPageInspector(dir / "out.pdf").FindText(0, "short");
  info.alignment = taLeft;
  Renderer("short\n")->PrintAll();
  const std::vector<test::TInkBox> squareDots = TPageInspector(dir / "out.pdf").FindText(0, "short");
  ASSERT_EQ(wideDots.size(), 1u);
  ASSERT_EQ(squareDots.size(), 1u);
  // The same word must be equally wide on paper, within half a point, whatever the ratio of dots
  // across to dots down.
  EXPECT_NEAR(wideDots[0].Width(), squareDots[0].Width(), 0.5);
}

TEST_F(TextRenderer, LaysOutLandscapeTextForTheTurnedPage) {
  // 1 asks for landscape.
  info.orientation = 1;
  // Long enough to wrap on the wide page, and more lines than a landscape page holds.
  std::string text;
  for (int i = 1; i <= 80; ++i) text += fmt::format("Row{:03} ", i);
  text += "\n";
  for (int i = 1; i <= 60; ++i) text += fmt::format("Line {:03}\n", i);
  const auto renderer = Renderer(text);
  // The printer's orientation changes only when Print runs, not when the renderer is made.
  EXPECT_EQ(printer->GetOrientation(), 0) << "making the renderer turns nothing";
  renderer->Print();
  EXPECT_EQ(printer->GetOrientation(), 1);
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), renderer->GetPageCount());
  std::string all;
  for (int page = 0; page < pdf.PageCount(); ++page) {
    EXPECT_GT(pdf.Size(page).Width, pdf.Size(page).Height) << page;
    const test::TInkBox ink = pdf.Ink(page);
    // The turned Letter page is 792 pt wide and 612 pt tall; the ink must stay inside the 36 pt
    // margins, with 1 pt of slack.
    EXPECT_LE(ink.Bottom, 612 - 36 + 1) << page;
    EXPECT_LE(ink.Right, 792 - 36 + 1) << page;
    all += pdf.Text(page);
  }
  // The rows run across the wide page, past where a portrait line would end.
  EXPECT_GT(pdf.Ink(0).Right, 612);
  for (int i = 1; i <= 80; ++i) EXPECT_NE(all.find(fmt::format("Row{:03}", i)), std::string::npos) << i;
  for (int i = 1; i <= 60; ++i) EXPECT_NE(all.find(fmt::format("Line {:03}", i)), std::string::npos) << i;
}

TEST_F(TextRenderer, PrintsInItsColourAndKeepsQuotes) {
  // Three-digit form, read as in the HtmlColors tests.
  info.color = "#F00";
  Renderer("He said \"print this\" twice\n")->PrintAll();
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 1);
  // Reddish filters the ink by colour, so red text leaves a box that is not empty.
  EXPECT_FALSE(pdf.Ink(0, test::Reddish).Empty);
  EXPECT_NE(pdf.Text(0).find("He said \"print this\" twice"), std::string::npos);
}

// Where a style's ink lands on a Letter page with the top margin at 36 pt (10 pt DejaVu Sans, baseline
// near 45.3 pt). A line of blanks shows the underline or strike-out alone.
struct TStyleCase {
  const char* What;
  // Changes the entry before the file is printed.
  std::function<void(TJobFileTXTInfo&)> Set;
  const char* Text;
  // Points from the top of the page.
  double Top = 0, Bottom = 0;  // 0: compared with the 96 dpi page only
};

void PrintTo(const TStyleCase& c, std::ostream* out) { *out << c.What; }

class TextStyles : public TextRenderer, public ::testing::WithParamInterface<TStyleCase> {};

// The 96 dpi print is the reference. Every resolution must match its box, and the absolute bounds
// are checked only where the case gives them.
TEST_P(TextStyles, LandWhereTheyDoOnTheScreenAtEveryResolution) {
  const TStyleCase& c = GetParam();
  c.Set(info);
  info.alignment = taAsWritten;  // keeps a line of blanks as it is
  // Each call overwrites out.pdf, so its box is read before the next print.
  const auto inkAt = [&](int dpi) {
    Renderer(c.Text, test::LetterAt(dpi, dpi))->PrintAll();
    return TPageInspector(dir / "out.pdf").Ink(0);
  };
  const test::TInkBox screen = inkAt(96);
  ASSERT_FALSE(screen.Empty);
  EXPECT_NEAR(screen.Left, 36, 1);
  for (const int dpi : {96, 300, 600}) {
    SCOPED_TRACE(testing::Message() << dpi << " dpi");
    // At 96 dpi the box is compared with itself, so only the absolute bounds are tested there.
    const test::TInkBox paper = dpi == 96 ? screen : inkAt(dpi);
    test::ExpectBox(paper, screen);
    if (c.Top > 0) {
      EXPECT_NEAR(paper.Top, c.Top, 0.6);
      EXPECT_NEAR(paper.Bottom, c.Bottom, 0.6);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Styles, TextStyles,
    ::testing::Values(
        TStyleCase{"underline", [](TJobFileTXTInfo& i) { i.underline = true; }, "          ", 45.5, 45.9},
        TStyleCase{"strike-out", [](TJobFileTXTInfo& i) { i.strikethrough = true; }, "          ", 42.7, 43.2},
        TStyleCase{"both lines", [](TJobFileTXTInfo& i) { i.underline = i.strikethrough = true; }, "          ",
                   42.7, 45.9},
        TStyleCase{"bold", [](TJobFileTXTInfo& i) { i.bold = true; }, "Bold Hxg"},
        TStyleCase{"italic", [](TJobFileTXTInfo& i) { i.italic = true; }, "Italic Hxg"},
        TStyleCase{"underlined text", [](TJobFileTXTInfo& i) { i.underline = true; }, "Under Hxg"}),
    [](const auto& info) {
      // gtest allows only letters, digits and underscores in names, so "strike-out" becomes
      // "strike_out".
      std::string name = info.param.What;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(TextRenderer, AnEmptyFilePrintsOneEmptyPage) {
  const auto renderer = Renderer("");
  EXPECT_EQ(renderer->GetPageCount(), 1);
  // An empty file still lays out one page, and PrintAll prints and reports it.
  EXPECT_EQ(renderer->PrintAll(), 1u);
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 1);
  EXPECT_TRUE(pdf.Ink(0).Empty);
}

TEST_F(TextRenderer, InsideAnOpenDocumentAddsItsPagesAndReturnsNoJob) {
  const int perPage = LinesPerPage();
  const auto renderer = Renderer(Numbered(2 * perPage));
  printer->BeginDoc();
  // With a document already open the renderer only adds its pages: it makes no job, returns 0 and
  // leaves the document open for EndDoc.
  EXPECT_EQ(renderer->PrintPages({"1", "2"}), 0u);
  EXPECT_TRUE(printer->GetPrinting());
  printer->EndDoc();
  EXPECT_EQ(TPageInspector(dir / "out.pdf").PageCount(), 2);
}

TEST_F(TextRenderer, EndsItsDocumentWhenAPageNumberIsNoNumber) {
  const auto renderer = Renderer("one\n");
  // Page "1" is printed before "x" fails, and the renderer still ends the document it began,
  // leaving one document with one page.
  EXPECT_THROW(renderer->PrintPages({"1", "x"}), Exception);
  EXPECT_FALSE(printer->GetPrinting());
  EXPECT_EQ(printer->Documents(), 1);
  EXPECT_EQ(TPageInspector(dir / "out.pdf").PageCount(), 1);
}

TEST_F(TextRenderer, AnEmptyPassPrintsNoSheet) {
  // No pages means no document is begun and no file is written.
  EXPECT_EQ(Renderer("one\n")->PrintPages({}), 0u);
  EXPECT_EQ(printer->Documents(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
}

TEST_F(TextRenderer, AMissingFileFailsBeforeAnyDocument) {
  // Built here directly, because Renderer would write the file this test needs to be missing.
  printer = std::make_unique<test::TPdfFilePrinter>(dir / "out.pdf", test::LetterAt(300, 300));
  info.file_name = "missing.txt";
  // Reading the file fails inside CreateFile, before anything is sent to the printer.
  EXPECT_THROW(info.CreateFile(*printer), Exception);
  EXPECT_FALSE(printer->GetPrinting());
  EXPECT_EQ(printer->Documents(), 0);
}

// A line of 8 MiB without a space, which stands alone and runs off its page, and a paragraph of 50 words
// of 10,000 zero-width spaces before 300,000 short words, which wraps into pages of lines: each prints in
// the memory of a few pages, not many times the line's, centred by the width of the whole line.
TEST_F(TextRenderer, PrintsLinesOfAnyLengthInTheMemoryOfAFewPages) {
  std::string zeroWidth;
  for (int i = 0; i < 50; ++i) {
    // Each of the 50 words is 10,000 copies of a three-byte sequence, 30,000 bytes, followed by a
    // space; 300,000 words of "WW " follow.
    for (int c = 0; c < 10000; ++c) zeroWidth += "\xE2\x80\x8B";
    zeroWidth += ' ';
  }
  for (int i = 0; i < 300000; ++i) zeroWidth += "WW ";
  const struct {
    const char* What;
    std::string Text;
    const char* Start;  // of the first page's text
  } cases[] = {
      {"8 MiB without a space", std::string(std::size_t{8} << 20, 'x'), "xxxxxxxx"},
      {"zero-width words", zeroWidth, "WW WW"},
  };
  info.alignment = taCenter;
  test::TRenderSetup canvasOnly = test::LetterAt(300, 300);
  canvasOnly.TakesPdfFiles = false;
  for (const auto& c : cases) {
    for (const bool ownPdf : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.What << (ownPdf ? ", own PDF" : ", on the canvas"));
      info.range.clear();  // printing sets it to the pages it printed
      int pages = 0;
      const std::size_t growth = test::PeakGrowthMiB([&] {
        const auto renderer = ownPdf ? Renderer(c.Text) : Renderer(c.Text, canvasOnly);
        pages = renderer->GetPageCount();
        renderer->Print();
      });
      // The budget is 64 MiB for a text of 8 MiB or more, which holds only if pages are laid out
      // and drawn a few at a time.
      EXPECT_LT(growth, 64u);
      TPageInspector pdf(dir / "out.pdf");
      ASSERT_EQ(pdf.PageCount(), pages);
      EXPECT_NE(pdf.Text(0).find(c.Start), std::string::npos);
      // Ink on the last page shows that printing reached the end of the text.
      EXPECT_FALSE(pdf.Ink(pages - 1).Empty);
    }
  }
}

// The page that sent the job has gone: neither the layout nor the drawing goes on, and nothing prints.
TEST_F(TextRenderer, StopsWhenTheJobIsStopped) {
  std::stop_source stop;
  info.stop = stop.get_token();
  const std::string text = Numbered(500);
  const auto renderer = Renderer(text);
  // Stopped after the renderer is made, so Print must notice the token itself.
  stop.request_stop();
  try {
    renderer->Print();
    FAIL() << "printed";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), kTextStopped);
  }
  // No document is begun and no job is reported.
  EXPECT_EQ(printer->Documents(), 0);
  EXPECT_TRUE(jobs.empty());
  // A new renderer on the stopped token fails too, because laying out the file already checks it.
  EXPECT_THROW(Renderer(text), Exception);
}

class TextEntries : public ::testing::Test {
 protected:
  // The keys begin with a comma, so they are added to the fields the helper writes for an entry of
  // kind 6.
  std::unique_ptr<TJobFileTXTInfo> Read(const std::string& keys) { return test::ReadEntry<TJobFileTXTInfo>(6, keys); }
  // As a member this is set up before any test body calls Read.
  TJobFileTypeRegistration registration{6, CreateTextFileInfo};
};

TEST_F(TextEntries, TakeTheDefaultsForMissingKeysAndKeysOfAnotherKind) {
  // Every key has a value of another kind, such as a fractional size or a numeric string; each
  // falls back to the default that a missing key gets.
  for (const char* keys : {"", R"(, "font_name": 3, "color": false, "font_size": 12.5, "margin_left": "1",
                                  "bold": 1, "alignment": "2", "orientation": null)"}) {
    const auto info = Read(keys);
    ASSERT_TRUE(info) << keys;
    EXPECT_EQ(info->font_name, "");
    EXPECT_EQ(info->color, "#000000");
    EXPECT_EQ(info->font_size, 10);
    EXPECT_EQ(info->margin_left, 0.5);
    EXPECT_EQ(info->margin_bottom, 0.5);
    EXPECT_FALSE(info->bold || info->italic || info->underline || info->strikethrough);
    EXPECT_EQ(info->alignment, 0);
    EXPECT_EQ(info->orientation, 0);
    EXPECT_FALSE(info->SupportsPassword());
  }
}

TEST_F(TextEntries, ReadTheirOwnAndTheSharedKeys) {
  const auto info = Read(R"(, "font_name": "DejaVu Serif", "color": "#ff8800", "font_size": 14, "margin_left": 1,
      "margin_top": 0.25, "margin_right": 2.5, "margin_bottom": 0, "bold": true, "italic": true, "underline": true,
      "strikethrough": true, "alignment": 4, "orientation": 3, "range": "2-3", "reverse": true)");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->font_name, "DejaVu Serif");
  EXPECT_EQ(info->color, "#ff8800");
  EXPECT_EQ(info->font_size, 14);
  EXPECT_EQ(info->margin_left, 1);
  EXPECT_EQ(info->margin_top, 0.25);
  EXPECT_EQ(info->margin_right, 2.5);
  EXPECT_EQ(info->margin_bottom, 0);
  EXPECT_TRUE(info->bold && info->italic && info->underline && info->strikethrough);
  EXPECT_EQ(info->alignment, 4);
  EXPECT_EQ(info->orientation, 3);
  EXPECT_EQ(info->range, "2-3");
  EXPECT_TRUE(info->reverse);
}

TEST_F(TextEntries, GuardSizesThatWouldBreakTheLayout) {
  const std::pair<const char*, std::int32_t> sizes[] = {
      {R"(, "font_size": 0)", 10}, {R"(, "font_size": -4)", 10}, {R"(, "font_size": 1000000)", kMaxTextFontSize}};
  for (const auto& [keys, size] : sizes) EXPECT_EQ(Read(keys)->font_size, size) << keys;
  // Negative margins are raised to 0.
  EXPECT_EQ(Read(R"(, "margin_left": -3000000, "margin_top": -1)")->margin_left, 0);
  EXPECT_EQ(Read(R"(, "margin_top": -1)")->margin_top, 0);
}

TEST_F(TextEntries, RefuseValuesOutOfRangeAlignmentFirst) {
  // When both are out of range the alignment message is the one reported, so alignment is checked
  // first.
  test::ExpectRefused<TJobFileTXTInfo>(6, {
      {R"(, "alignment": 5)", "FileInfo invalid. Alignment out of range"},
      {R"(, "alignment": -1)", "FileInfo invalid. Alignment out of range"},
      {R"(, "orientation": 4)", "FileInfo invalid. Orientation out of range"},
      {R"(, "orientation": -1)", "FileInfo invalid. Orientation out of range"},
      {R"(, "orientation": 4, "alignment": 5)", "FileInfo invalid. Alignment out of range"},
  });
}

}  // namespace
}  // namespace kestrane
