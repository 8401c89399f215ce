// The parts of a long text file's PDF joined into one document: every part's pages in order, each set in
// its own part's fonts, and a part that is no PDF refused.

#include <cairo-pdf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "core/UniqueFd.h"
#include "printing/documents/JoinedPdf.h"
#include "printing/render_support/PageInspector.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

cairo_status_t AppendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A PDF of one page for each text, set in `face`, as cairo writes every part.
std::string Part(const std::vector<std::string>& pages, const char* face) {
  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(AppendTo, &pdf, 300, 100);
  cairo_t* cairo = cairo_create(surface);
  PangoFontDescription* font = pango_font_description_from_string(face);
  for (const std::string& text : pages) {
    PangoLayout* layout = pango_cairo_create_layout(cairo);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cairo, 10, 10);
    pango_cairo_show_layout(cairo, layout);
    g_object_unref(layout);
    cairo_show_page(cairo);
  }
  pango_font_description_free(font);
  cairo_destroy(cairo);
  cairo_surface_destroy(surface);
  return pdf;
}

TEST(JoinedPdf, KeepsThePagesOfEveryPartInOrderEachInItsPartsFont) {
  const struct {
    std::vector<std::string> Pages;
    const char* Face;
    const char* Font;  // as the PDF names it
  } parts[] = {
      {{"first part, page one", "first part, page two"}, "DejaVu Sans 12", "DejaVuSans"},
      {{"second part alone"}, "DejaVu Serif Bold 12", "DejaVuSerif-Bold"},
      {{"third part, page one", "third part, page two", "third part, page three"}, "DejaVu Sans Mono 12",
       "DejaVuSansMono"},
  };
  TJoinedPdf joined;
  for (const auto& part : parts) joined.Add(Part(part.Pages, part.Face));
  test::TempDir dir;
  {
    const TUniqueFd file(open((dir / "joined.pdf").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file);
    joined.Write(file.get());
  }
  const test::TPageInspector pdf(dir / "joined.pdf");
  ASSERT_EQ(pdf.PageCount(), 6);
  int page = 0;
  for (const auto& part : parts)
    for (const std::string& text : part.Pages) {
      EXPECT_NE(pdf.Text(page).find(text), std::string::npos) << "page " << page << ": " << pdf.Text(page);
      EXPECT_EQ(pdf.Fonts(page), std::vector<std::string>{part.Font}) << "page " << page;
      ++page;
    }
}

TEST(JoinedPdf, RefusesAPartThatIsNoPdf) {
  TJoinedPdf joined;
  joined.Add(Part({"a page"}, "DejaVu Sans 12"));
  EXPECT_THROW(joined.Add("%PDF-1.5\nnothing a reader could use"), Exception);
}

}  // namespace
}  // namespace kestrane
