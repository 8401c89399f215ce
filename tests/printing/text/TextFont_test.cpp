// A line the font sets itself, piece by piece without a layout, and draws glyph by glyph, measures and
// draws as the layout a shaper makes of it for the same canvas, whatever the line holds: the layout's
// widths decide where lines wrap, and its glyphs and their text are what the page shows.

#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include <string>

#include "printing/documents/TextFont.h"
#include "printing/render_support/PageInspector.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

TEST(TextFont, SetsALineAsTheLayoutWouldAtEveryResolution) {
  const char* const texts[] = {
      "Plain words, digits 0123 and punctuation!",
      "Kerning AVAWAY To Ty, ligatures in office fi fl",
      "Accents \xC3\xA9 \xC3\xBC and combining marks e\xCC\x81 a\xCC\x88",
      "No\xC2\xA0" "break, soft\xC2\xAD" "hyphen, zero\xE2\x80\x8B" "width",
      "Fallback fonts: \xE6\xBC\xA2\xE5\xAD\x97 \xCE\xB1\xCE\xB2\xCE\xB3 \xD0\xB6\xD0\xB8",
      "No font has U+0378 \xCD\xB8, drawn as a box",
      "Right to left: \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A",
      "A tab\tand a line\xE2\x80\xA8separator",
  };
  TTextStyle style;
  style.Face = "DejaVu Sans";
  style.Underline = true;
  test::TempDir dir;
  for (const int dpi : {96, 300, 600}) {
    SCOPED_TRACE(testing::Message() << dpi << " dpi");
    const auto pdf = dir / "lines.pdf";
    {
      cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), 612, 792);
      cairo_t* cairo = cairo_create(surface);
      // Printer pixels, as the printer's canvas has them.
      cairo_scale(cairo, 72.0 / dpi, 72.0 / dpi);
      TTextFont font(style, cairo, dpi, dpi);
      TTextShaper shaper(style, dpi, dpi);
      shaper.Follow(cairo);
      // The set lines on the first page, the laid-out ones on the second, each row where the other is.
      for (const bool laidOut : {false, true}) {
        double y = dpi;
        for (const char* text : texts) {
          const TShapedLine layout = shaper.Shape(text);
          font.Set(text);
          EXPECT_EQ(font.Width(), font.Width(layout.get())) << text;
          if (laidOut)
            font.Draw(dpi, y, layout.get());
          else
            font.Draw(dpi, y);
          y += dpi;
        }
        cairo_show_page(cairo);
      }
      cairo_destroy(cairo);
      cairo_surface_destroy(surface);
    }
    const test::TPageInspector pages(pdf);
    ASSERT_EQ(pages.PageCount(), 2);
    EXPECT_EQ(pages.Text(0), pages.Text(1));
    test::ExpectBox(pages.Ink(0), pages.Ink(1));
    for (const char* text : texts) {
      const std::string start(text, 5);
      const std::vector<test::TInkBox> set = pages.FindText(0, start), laid = pages.FindText(1, start);
      ASSERT_EQ(set.size(), 1u) << text;
      ASSERT_EQ(laid.size(), 1u) << text;
      EXPECT_NEAR(set[0].Left, laid[0].Left, 0.01) << text;
      EXPECT_NEAR(set[0].Top, laid[0].Top, 0.01) << text;
      EXPECT_NEAR(set[0].Right, laid[0].Right, 0.01) << text;
    }
  }
}

// Line after line of plain ASCII, on a canvas whose transformation changes between them, as from page
// to page of a different setup: each line is set in the font for the canvas as it is when it is set.
TEST(TextFont, SetsEachLineForTheCanvasAsItIsThen) {
  TTextStyle style;
  style.Face = "DejaVu Sans";
  TCHandle<cairo_surface_t, cairo_surface_destroy> surface(
      cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr));
  TCHandle<cairo_t, cairo_destroy> cairo(cairo_create(surface.get()));
  TTextFont font(style, cairo.get(), 300, 300);
  TTextShaper shaper(style, 300, 300);
  const struct {
    double XScale, YScale;
  } canvases[] = {{1, 1}, {0.24, 0.24}, {1, 1}, {3, 0.5}, {0.24, 0.48}};
  const char* const texts[] = {"Plain words and digits 0123", "Kerning AVAWAY To Ty {|}~", "x"};
  for (const auto& canvas : canvases) {
    cairo_save(cairo.get());
    cairo_scale(cairo.get(), canvas.XScale, canvas.YScale);
    shaper.Follow(cairo.get());
    for (const char* text : texts) {
      font.Set(text);
      EXPECT_EQ(font.Width(), font.Width(shaper.Shape(text).get()))
          << canvas.XScale << " x " << canvas.YScale << ": " << text;
    }
    cairo_restore(cairo.get());
  }
}

}  // namespace
}  // namespace kestrane
