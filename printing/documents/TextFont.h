#pragma once
// The font of a text file set up with pango on a cairo context: face, size in points, weight, slant,
// underline, strike-out and colour. The same font measures at 96 dpi for the layout and draws in
// printer pixels, both without hinting, so widths scale linearly from one to the other.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/CHandle.h"
#include "printing/documents/HtmlColors.h"
#include "printing/documents/TextLayout.h"

namespace kestrane {

struct TTextStyle {
  std::string Face;  // empty: the desktop's sans-serif face
  int Size = 10;     // points
  bool Bold = false, Italic = false, Underline = false, StrikeOut = false;
  TColor Color = kBlack;
};

class TTextFont final : public TTextMeasurer {
 public:
  // Measures on a scratch surface of its own at 96 dpi.
  explicit TTextFont(const TTextStyle& style);
  // Draws on `cairo` in its device pixels: `yDpi` sets the size, and a different `xDpi` widens or
  // narrows the text so it keeps its proportions on paper. Fonts of different instances are different
  // fonts to cairo, drawn alike: cairo locks a font for every run of its glyphs that it records, measures
  // or writes, so documents drawn at once on several threads each take an instance of their own.
  TTextFont(const TTextStyle& style, cairo_t* cairo, int xDpi, int yDpi, unsigned instance = 0);

  double Width(std::string_view text) override;
  double Height(std::string_view text) override;
  // `text` set in this font's own layout for the canvas as it is now, to be measured and drawn with the
  // two calls below; the layout is set anew by the next call.
  PangoLayout* Shape(std::string_view text);
  // A line shaped here or by a shaper for this canvas, measured and drawn as it was shaped, without
  // shaping again; drawn with the layout's top-left corner at (x, y).
  double Width(PangoLayout* shaped) const;
  void Draw(double x, double y, PangoLayout* shaped);

 private:
  void SetUp(const TTextStyle& style, double dpi, unsigned instance);
  // The one layout every text is set in, brought up to date with the canvas's transformation.
  PangoLayout* Layout(std::string_view text);

  TCHandle<cairo_surface_t, cairo_surface_destroy> scratch_;
  TCHandle<cairo_t, cairo_destroy> scratchContext_;
  cairo_t* cairo_ = nullptr;
  TCHandle<PangoContext, g_object_unref> context_;
  TCHandle<PangoFontDescription, pango_font_description_free> font_;
  TCHandle<PangoLayout, g_object_unref> layout_;
  struct TLine {
    double Position = 0, Thickness = 0;  // pixels; the position of the upper edge above the baseline
  };
  std::vector<TLine> lines_;  // underline and strike-out, drawn under and through each text drawn
  TColor color_ = kBlack;
  double xScale_ = 1;
};

using TShapedLine = TCHandle<PangoLayout, g_object_unref>;

// Sets lines in the font on a font map of its own, so that a thread other than the drawing one can shape
// them: used by one thread at a time. A line shaped after following a canvas is the layout the canvas's
// font would make of it there, to the glyph.
class TTextShaper final {
 public:
  TTextShaper(const TTextStyle& style, int xDpi, int yDpi);

  // Takes the canvas's transformation and surface as they are now; on the canvas's thread.
  void Follow(cairo_t* canvas);
  TShapedLine Shape(std::string_view text);

 private:
  TCHandle<PangoFontMap, g_object_unref> fontMap_;
  TCHandle<PangoContext, g_object_unref> context_;
  TCHandle<PangoFontDescription, pango_font_description_free> font_;
  double xScale_ = 1;
};

}  // namespace kestrane
