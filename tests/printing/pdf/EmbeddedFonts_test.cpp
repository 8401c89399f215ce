// A PDF's embedded fonts go when its document has printed: a stream of documents, each with fonts of
// its own (as office documents and most PDFs have), leaves the heap as it found it.

#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <malloc.h>

#include <filesystem>

#include "printing/documents/FileWPDF.h"
#include "printing/documents/HeldFonts.h"
#include "printing/render_support/PdfFilePrinter.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// A page of text in a font cairo embeds, as a subset of its own, in the PDF.
void WriteEmbeddedFontPdf(const std::filesystem::path& file) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 612, 792);
  cairo_t* cairo = cairo_create(surface);
  cairo_select_font_face(cairo, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cairo, 24);
  cairo_move_to(cairo, 72, 144);
  cairo_show_text(cairo, "A letter with its own font");
  cairo_destroy(cairo);
  cairo_surface_finish(surface);
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

std::size_t HeapInUse() { return ::mallinfo2().uordblks; }

TEST(EmbeddedFonts, DocumentsThatHavePrintedHoldNoneOfTheirFonts) {
  test::TempDir dir;
  WriteEmbeddedFontPdf(dir / "letter.pdf");
  TJobFilePDFInfo info;
  info.folder = dir.path().string() + "/";
  info.file_name = "letter.pdf";
  const auto print = [&] {
    test::TPdfFilePrinter printer(dir / "out.pdf", test::LetterAt(300, 300));
    info.CreateFile(printer)->Print();
  };
  // What the first documents set up for all (poppler's and fontconfig's tables, the fonts that push the
  // held ones out) is not counted.
  for (int i = 0; i < 3; ++i) print();
  const std::size_t before = HeapInUse();
  // More documents than cairo holds fonts: each one's font held would be tens of KB.
  constexpr int kDocuments = kHeldFonts + 44;
  for (int i = 0; i < kDocuments; ++i) print();
  const std::size_t after = HeapInUse();
  EXPECT_LT(after, before + kDocuments * 1024) << "heap in use grew by " << (after - before) / kDocuments
                                               << " bytes a document";
}

}  // namespace
}  // namespace kestrane
