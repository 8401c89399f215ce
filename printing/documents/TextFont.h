#pragma once
// The font of a text file set up with pango on a cairo context: face, size in points, weight, slant,
// underline, strike-out and colour. The same font measures at 96 dpi for the layout and draws in
// printer pixels, both without hinting, so widths scale linearly from one to the other.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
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

// Up to this many bytes a line is set as a whole; beyond, in pieces of about kLinePieceBytes, cut
// between characters, each set on its own. Setting costs memory many times the text's length.
inline constexpr std::size_t kLongLineBytes = std::size_t{64} << 10;
inline constexpr std::size_t kLinePieceBytes = std::size_t{16} << 10;
// The first piece of `text`: all of it up to kLinePieceBytes, else cut after a space or between two
// characters near that length.
std::string_view FirstLinePiece(std::string_view text);

class TTextFont final : public TTextMeasurer {
 public:
  // Measures on a scratch surface of its own at 96 dpi.
  explicit TTextFont(const TTextStyle& style);
  // Draws on `cairo` in its device pixels: `yDpi` sets the size, and a different `xDpi` widens or
  // narrows the text so it keeps its proportions on paper. Fonts of different instances are different
  // fonts to cairo, drawn alike: cairo locks a font for every run of its glyphs that it records, measures
  // or writes, so documents drawn at once on several threads each take an instance of their own.
  TTextFont(const TTextStyle& style, cairo_t* cairo, int xDpi, int yDpi, unsigned instance = 0);

  ~TTextFont() override;
  TTextFont(const TTextFont&) = delete;
  TTextFont& operator=(const TTextFont&) = delete;

  // A line longer than kLongLineBytes is measured piece by piece (see Pieces), with the same memory
  // whatever its length.
  double Width(std::string_view text) override;
  double Height(std::string_view text) override;
  // Sets and draws a line longer than kLongLineBytes piece by piece from (x, y), only the pieces that
  // reach into the columns [0, right) of the canvas: what a page can show of it.
  void DrawLong(double x, double y, std::string_view text, double right);
  // Sets `text` in this font for the canvas as it is now, to be measured and drawn with the two calls
  // below. It stays set until the next call, and `text` must stay as long.
  void Set(std::string_view text);
  double Width() const;
  // With the line's top-left corner at (x, y); a plain line leaves its font and colour set on the canvas,
  // for the next line to find there.
  void Draw(double x, double y);
  // A line a shaper set for this canvas, measured and drawn as it was shaped, without shaping again.
  double Width(PangoLayout* shaped) const;
  void Draw(double x, double y, PangoLayout* shaped);

 private:
  // A piece of a plain line in one font, shaped.
  struct TRun {
    PangoItem* Item = nullptr;
    PangoGlyphString* Glyphs = nullptr;
  };

  void SetUp(const TTextStyle& style, double dpi, unsigned instance);
  // The one layout every text is set in, brought up to date with the canvas's transformation.
  PangoLayout* Layout(std::string_view text);
  // Sets a plain line run by run, as the layout would set it; false, with nothing set, for any other.
  bool SetPlain(std::string_view text);
  // The line's one piece when it is plain ASCII with a letter, which the font itself has every
  // character of, and such a line was itemized before on the canvas as it is: it comes out one piece in
  // the font, in Latin script, left to right, whatever its characters, and itemizing it again would
  // find the same. Null for any other line.
  PangoItem* SameAsciiPiece(std::string_view text);
  void KeepAsciiPiece(std::string_view text, const PangoItem& piece);
  void DropRuns();
  // Draws a piece of a plain line from its left end on the baseline; false, with nothing drawn, when
  // the piece has glyphs pango draws its own way.
  bool DrawGlyphs(const TRun& run, double x, double baseline);
  void DrawRuleLines(double left, double width, double baseline);

  TCHandle<cairo_surface_t, cairo_surface_destroy> scratch_;
  TCHandle<cairo_t, cairo_destroy> scratchContext_;
  cairo_t* cairo_ = nullptr;
  TCHandle<PangoContext, g_object_unref> context_;
  TCHandle<PangoFontDescription, pango_font_description_free> font_;
  TCHandle<PangoLayout, g_object_unref> layout_;
  // The line set: in the layout, or else the runs of a plain line from left to right.
  bool inLayout_ = false;
  std::string_view text_;
  std::vector<TRun> runs_;
  TCHandle<PangoItem, pango_item_free> asciiPiece_;  // see SameAsciiPiece
  PangoMatrix asciiMatrix_{};                         // of the context it was itemized in
  std::array<signed char, 128> asciiInFont_{};        // 1 has, 0 lacks, -1 not yet asked
  std::vector<PangoGlyphString*> spareGlyphs_;  // kept from line to line
  std::vector<cairo_glyph_t> glyphs_;           // of the piece drawn, kept from piece to piece
  std::vector<cairo_text_cluster_t> clusters_;
  int width_ = 0, ascent_ = 0;                  // of the plain line, pango units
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
