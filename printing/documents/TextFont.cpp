#include "printing/documents/TextFont.h"

#include <algorithm>
#include <array>

#include "core/Exceptions.h"

namespace kestrane {
namespace {

constexpr const char* kDefaultFace = "Sans";

double XScaleOf(int xDpi, int yDpi) { return xDpi > 0 && yDpi > 0 ? static_cast<double>(xDpi) / yDpi : 1; }

using TFontOptions = TCHandle<cairo_font_options_t, cairo_font_options_destroy>;

// Unhinted metrics and unrounded glyph positions: a width measured at 96 dpi is the printed width
// scaled, so lines that fit when measured fit on paper.
TFontOptions UnhintedOptions(unsigned instance = 0) {
  TFontOptions options(cairo_font_options_create());
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  // Settings of a screen's pixels only, which make another font for cairo and nothing else: no metric
  // depends on them, and a PDF holds outlines. Smoothing for speed or for quality renders as grey does.
  constexpr std::array kSubpixelOrders = {CAIRO_SUBPIXEL_ORDER_DEFAULT, CAIRO_SUBPIXEL_ORDER_RGB, CAIRO_SUBPIXEL_ORDER_BGR,
                                          CAIRO_SUBPIXEL_ORDER_VRGB, CAIRO_SUBPIXEL_ORDER_VBGR};
  constexpr std::array kSmoothings = {CAIRO_ANTIALIAS_DEFAULT, CAIRO_ANTIALIAS_FAST, CAIRO_ANTIALIAS_GOOD,
                                      CAIRO_ANTIALIAS_BEST};
  cairo_font_options_set_subpixel_order(options.get(), kSubpixelOrders[instance % kSubpixelOrders.size()]);
  cairo_font_options_set_antialias(options.get(),
                                   kSmoothings[instance / kSubpixelOrders.size() % kSmoothings.size()]);
  return options;
}

void SetUpContext(PangoContext* context, const cairo_font_options_t* options, double dpi) {
  pango_cairo_context_set_font_options(context, options);
  pango_context_set_round_glyph_positions(context, FALSE);
  pango_cairo_context_set_resolution(context, dpi);
}

PangoFontDescription* FontDescription(const TTextStyle& style) {
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, style.Face.empty() ? kDefaultFace : style.Face.c_str());
  pango_font_description_set_size(font, style.Size * PANGO_SCALE);
  pango_font_description_set_weight(font, style.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(font, style.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return font;
}

}  // namespace

TTextFont::TTextFont(const TTextStyle& style)
    : scratch_(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1)), scratchContext_(cairo_create(scratch_.get())) {
  cairo_ = scratchContext_.get();
  SetUp(style, kMeasureDpi, 0);
}

TTextFont::TTextFont(const TTextStyle& style, cairo_t* cairo, int xDpi, int yDpi, unsigned instance) : cairo_(cairo) {
  if (!cairo_) throw Exception("Canvas does not allow drawing");
  xScale_ = XScaleOf(xDpi, yDpi);
  SetUp(style, yDpi > 0 ? yDpi : kMeasureDpi, instance);
}

void TTextFont::SetUp(const TTextStyle& style, double dpi, unsigned instance) {
  if (cairo_status(cairo_) != CAIRO_STATUS_SUCCESS) throw Exception("Canvas does not allow drawing");
  context_.reset(pango_cairo_create_context(cairo_));
  const TFontOptions options = UnhintedOptions(instance);
  SetUpContext(context_.get(), options.get(), dpi);
  font_.reset(FontDescription(style));
  // The font of the lines itemized without the layout.
  pango_context_set_font_description(context_.get(), font_.get());

  layout_.reset(pango_layout_new(context_.get()));
  pango_layout_set_font_description(layout_.get(), font_.get());

  color_ = style.Color;
  if (!style.Underline && !style.StrikeOut) return;
  // pango's own underline and strike-out take their metrics from the font as the canvas's transformation
  // sees it; the printer canvas scales printer pixels down to points, and the lines came out thick and
  // far above the text. The same metrics from a context without a transformation are right at any
  // resolution, and the lines are drawn with the text.
  TCHandle<PangoContext, g_object_unref> plain(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  pango_cairo_context_set_font_options(plain.get(), options.get());
  pango_cairo_context_set_resolution(plain.get(), dpi);
  TCHandle<PangoFontMetrics, pango_font_metrics_unref> metrics(
      pango_context_get_metrics(plain.get(), font_.get(), nullptr));
  const auto pixels = [](int units) { return static_cast<double>(units) / PANGO_SCALE; };
  if (style.Underline)
    lines_.push_back({pixels(pango_font_metrics_get_underline_position(metrics.get())),
                      pixels(pango_font_metrics_get_underline_thickness(metrics.get()))});
  if (style.StrikeOut)
    lines_.push_back({pixels(pango_font_metrics_get_strikethrough_position(metrics.get())),
                      pixels(pango_font_metrics_get_strikethrough_thickness(metrics.get()))});
}

PangoLayout* TTextFont::Layout(std::string_view text) {
  // Shaping a line is what costs; a layout made afresh for every line would also look its fonts up again.
  pango_cairo_update_layout(cairo_, layout_.get());
  pango_layout_set_text(layout_.get(), text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX)));
  return layout_.get();
}

TTextFont::~TTextFont() {
  DropRuns();
  for (PangoGlyphString* glyphs : spareGlyphs_) pango_glyph_string_free(glyphs);
}

std::string_view FirstLinePiece(std::string_view text) {
  if (text.size() <= kLinePieceBytes) return text;
  const std::size_t space = text.rfind(' ', kLinePieceBytes - 1);
  if (space != std::string_view::npos && space >= kLinePieceBytes / 2) return text.substr(0, space + 1);
  std::size_t end = kLinePieceBytes;
  // Not inside a character: a continuation byte is 10xxxxxx.
  while (end > 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

double TTextFont::Width(std::string_view text) {
  if (text.size() <= kLongLineBytes) {
    Set(text);
    return Width();
  }
  double width = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view piece = FirstLinePiece(rest);
    Set(piece);
    width += Width();
    rest.remove_prefix(piece.size());
  }
  return width;
}

void TTextFont::DrawLong(double x, double y, std::string_view text, double right) {
  for (std::string_view rest = text; !rest.empty() && x < right;) {
    const std::string_view piece = FirstLinePiece(rest);
    Set(piece);
    const double width = Width();
    if (x + width > 0) Draw(x, y);
    x += width;
    rest.remove_prefix(piece.size());
  }
}

void TTextFont::Set(std::string_view text) {
  // Set in the space the text is drawn in: pango's metrics follow the transformation, and a printer
  // with unequal resolutions has an unequal one until the text is widened.
  cairo_save(cairo_);
  cairo_scale(cairo_, xScale_, 1);
  DropRuns();
  text_ = text;
  inLayout_ = !SetPlain(text);
  if (inLayout_) Layout(text);
  cairo_restore(cairo_);
}

namespace {

// No character that ends a line or paragraph, moves to a tab stop or is a control: a layout would set
// such a line in pieces, or one piece of it differently.
bool IsPlainText(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return false;
    // U+0085 next line, U+2028 line and U+2029 paragraph separator.
    if (byte == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x85) return false;
    if (byte == 0xE2 && at + 2 < text.size() && text[at + 1] == '\x80' &&
        (text[at + 2] == '\xA8' || text[at + 2] == '\xA9'))
      return false;
  }
  return true;
}

}  // namespace

bool TTextFont::SetPlain(std::string_view text) {
  // The layout itemizes a line and shapes each piece as done here, but first finds where every character
  // could break a line, its costliest step, which a line already wrapped never needs. Itemized as the
  // layout would (the context's direction, the layout's font), and shaped by the same call.
  if (text.empty() || text.size() > INT32_MAX || !IsPlainText(text)) return false;
  pango_cairo_update_context(cairo_, context_.get());
  bool plain = true;
  if (PangoItem* same = SameAsciiPiece(text)) {
    runs_.push_back({same, nullptr});
  } else {
    GList* items = pango_itemize(context_.get(), text.data(), 0, static_cast<int>(text.size()), nullptr, nullptr);
    plain = items != nullptr;
    for (GList* item = items; item; item = item->next) {
      auto* piece = static_cast<PangoItem*>(item->data);
      // Right to left, a line's pieces are reordered for display: the layout's work.
      if (piece->analysis.level % 2 != 0) plain = false;
      runs_.push_back({piece, nullptr});
    }
    g_list_free(items);
    if (plain && runs_.size() == 1) KeepAsciiPiece(text, *runs_.front().Item);
  }
  if (!plain) {
    DropRuns();
    return false;
  }
  const PangoShapeFlags flags =
      pango_context_get_round_glyph_positions(context_.get()) ? PANGO_SHAPE_ROUND_POSITIONS : PANGO_SHAPE_NONE;
  for (TRun& run : runs_) {
    if (spareGlyphs_.empty()) {
      run.Glyphs = pango_glyph_string_new();
    } else {
      run.Glyphs = spareGlyphs_.back();
      spareGlyphs_.pop_back();
    }
    pango_shape_item(run.Item, text.data(), static_cast<int>(text.size()), nullptr, run.Glyphs, flags);
    PangoRectangle logical{};
    pango_glyph_string_extents(run.Glyphs, run.Item->analysis.font, nullptr, &logical);
    width_ += logical.width;
    // The line's baseline lies below the tallest of its pieces.
    ascent_ = std::max(ascent_, -logical.y);
  }
  return true;
}

namespace {

// Printable ASCII only, with at least one letter to give the line its script.
bool IsAsciiWithLetter(std::string_view text) {
  bool letter = false;
  for (const char c : text) {
    if (c < ' ' || c > '~') return false;
    letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  return letter;
}

// The transformation of a context, which with its fixed resolution and options picks its fonts: its serial
// changes whenever the canvas's transformation is taken again, changed or not.
PangoMatrix MatrixOf(PangoContext* context) {
  const PangoMatrix* matrix = pango_context_get_matrix(context);
  return matrix ? *matrix : PangoMatrix PANGO_MATRIX_INIT;
}

bool SameMatrix(const PangoMatrix& a, const PangoMatrix& b) {
  return a.xx == b.xx && a.xy == b.xy && a.yx == b.yx && a.yy == b.yy && a.x0 == b.x0 && a.y0 == b.y0;
}

}  // namespace

PangoItem* TTextFont::SameAsciiPiece(std::string_view text) {
  if (!asciiPiece_ || !SameMatrix(asciiMatrix_, MatrixOf(context_.get())) || !IsAsciiWithLetter(text))
    return nullptr;
  for (const char c : text) {
    signed char& has = asciiInFont_[static_cast<unsigned char>(c)];
    if (has < 0) has = pango_font_has_char(asciiPiece_->analysis.font, static_cast<gunichar>(c)) ? 1 : 0;
    if (has == 0) return nullptr;
  }
  PangoItem* piece = pango_item_copy(asciiPiece_.get());
  piece->offset = 0;
  piece->length = piece->num_chars = static_cast<int>(text.size());
  return piece;
}

void TTextFont::KeepAsciiPiece(std::string_view text, const PangoItem& piece) {
  if (!IsAsciiWithLetter(text) || piece.offset != 0 || piece.length != static_cast<int>(text.size()) ||
      piece.analysis.level != 0 || piece.analysis.script != PANGO_SCRIPT_LATIN || piece.analysis.extra_attrs)
    return;
  // Only the font the description itself loads: a line set in a fallback font lacked the first one's.
  TCHandle<PangoFont, g_object_unref> first(pango_context_load_font(context_.get(), font_.get()));
  if (first.get() != piece.analysis.font) return;
  const PangoMatrix matrix = MatrixOf(context_.get());
  if (asciiPiece_ && SameMatrix(asciiMatrix_, matrix)) return;
  asciiPiece_.reset(pango_item_copy(const_cast<PangoItem*>(&piece)));
  asciiMatrix_ = matrix;
  asciiInFont_.fill(-1);
}

void TTextFont::DropRuns() {
  for (TRun& run : runs_) {
    pango_item_free(run.Item);
    if (run.Glyphs) spareGlyphs_.push_back(run.Glyphs);
  }
  runs_.clear();
  width_ = ascent_ = 0;
}

double TTextFont::Width() const {
  return inLayout_ ? Width(layout_.get()) : xScale_ * width_ / PANGO_SCALE;
}

double TTextFont::Height(std::string_view text) {
  PangoRectangle logical{};
  pango_layout_get_extents(Layout(text), nullptr, &logical);
  return static_cast<double>(logical.height) / PANGO_SCALE;
}

double TTextFont::Width(PangoLayout* shaped) const {
  PangoRectangle logical{};
  pango_layout_get_extents(shaped, nullptr, &logical);
  return xScale_ * logical.width / PANGO_SCALE;
}

void TTextFont::Draw(double x, double y) {
  if (inLayout_) {
    Draw(x, y, layout_.get());
    return;
  }
  if (runs_.empty()) return;
  // Moved to its place only when it has to be widened: the canvas keeps the fonts set on it from line to
  // line, and a transformation would let them go.
  const bool widened = xScale_ != 1;
  double originX = x, originY = y;
  if (widened) {
    cairo_save(cairo_);
    cairo_translate(cairo_, x, y);
    cairo_scale(cairo_, xScale_, 1);
    originX = originY = 0;
  }
  cairo_new_path(cairo_);
  cairo_set_source_rgb(cairo_, RedOf(color_) / 255.0, GreenOf(color_) / 255.0, BlueOf(color_) / 255.0);
  // Each piece where the layout puts it: after the ones before it, on the line's baseline.
  const double baseline = originY + static_cast<double>(ascent_) / PANGO_SCALE;
  int left = 0;
  for (const TRun& run : runs_) {
    const double start = originX + static_cast<double>(left) / PANGO_SCALE;
    if (!DrawGlyphs(run, start, baseline)) {
      // Boxes for missing glyphs, and glyphs in colour, are pango's to draw.
      cairo_move_to(cairo_, start, baseline);
      PangoGlyphItem piece{run.Item, run.Glyphs};
      pango_cairo_show_glyph_item(cairo_, text_.data(), &piece);
    }
    left += pango_glyph_string_get_width(run.Glyphs);
  }
  DrawRuleLines(originX, static_cast<double>(width_) / PANGO_SCALE, baseline);
  if (widened) cairo_restore(cairo_);
  cairo_new_path(cairo_);
}

bool TTextFont::DrawGlyphs(const TRun& run, double x, double baseline) {
  const PangoGlyphString& shaped = *run.Glyphs;
  for (int at = 0; at < shaped.num_glyphs; ++at) {
    const PangoGlyphInfo& glyph = shaped.glyphs[at];
    if ((glyph.glyph != PANGO_GLYPH_EMPTY && (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0) || glyph.attr.is_color)
      return false;
  }
  cairo_scaled_font_t* font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run.Item->analysis.font));
  if (!font || cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) return false;
  // Glyph for glyph and cluster for cluster as pango's renderer draws a piece of text, whose glyphs
  // and text a PDF keeps together. Its renderer is one for every thread, made afresh for a thread that
  // finds it taken, and it sets the font in a drawing state of its own, which looks the font up in
  // cairo's font map under a lock that every thread drawing at once waits on; the font set here on the
  // canvas itself is found there by the next line.
  glyphs_.clear();
  clusters_.clear();
  PangoGlyphItem piece{run.Item, run.Glyphs};
  PangoGlyphItemIter cluster;
  int position = 0;
  for (gboolean more = pango_glyph_item_iter_init_start(&cluster, &piece, text_.data()); more;
       more = pango_glyph_item_iter_next_cluster(&cluster)) {
    int drawn = 0;
    for (int at = cluster.start_glyph; at < cluster.end_glyph; ++at) {
      const PangoGlyphInfo& glyph = shaped.glyphs[at];
      if (glyph.glyph != PANGO_GLYPH_EMPTY) {
        glyphs_.push_back({glyph.glyph, x + static_cast<double>(position + glyph.geometry.x_offset) / PANGO_SCALE,
                           baseline + static_cast<double>(glyph.geometry.y_offset) / PANGO_SCALE});
        ++drawn;
      }
      position += glyph.geometry.width;
    }
    clusters_.push_back({cluster.end_index - cluster.start_index, drawn});
  }
  cairo_set_scaled_font(cairo_, font);
  cairo_show_text_glyphs(cairo_, text_.data() + run.Item->offset, run.Item->length, glyphs_.data(),
                         static_cast<int>(glyphs_.size()), clusters_.data(), static_cast<int>(clusters_.size()),
                         static_cast<cairo_text_cluster_flags_t>(0));
  return true;
}

void TTextFont::Draw(double x, double y, PangoLayout* shaped) {
  if (pango_layout_get_character_count(shaped) == 0) return;
  cairo_save(cairo_);
  cairo_new_path(cairo_);
  cairo_translate(cairo_, x, y);
  cairo_scale(cairo_, xScale_, 1);
  cairo_set_source_rgb(cairo_, RedOf(color_) / 255.0, GreenOf(color_) / 255.0, BlueOf(color_) / 255.0);
  cairo_move_to(cairo_, 0, 0);
  pango_cairo_show_layout(cairo_, shaped);
  if (!lines_.empty()) {
    PangoRectangle logical{};
    pango_layout_get_extents(shaped, nullptr, &logical);
    DrawRuleLines(static_cast<double>(logical.x) / PANGO_SCALE, static_cast<double>(logical.width) / PANGO_SCALE,
                  static_cast<double>(pango_layout_get_baseline(shaped)) / PANGO_SCALE);
  }
  cairo_restore(cairo_);
  cairo_new_path(cairo_);
}

void TTextFont::DrawRuleLines(double left, double width, double baseline) {
  if (lines_.empty()) return;
  cairo_new_path(cairo_);
  // A position is the distance of the line's upper edge above the baseline.
  for (const TLine& line : lines_) cairo_rectangle(cairo_, left, baseline - line.Position, width, line.Thickness);
  cairo_fill(cairo_);
}

TTextShaper::TTextShaper(const TTextStyle& style, int xDpi, int yDpi)
    : fontMap_(pango_cairo_font_map_new()),
      context_(pango_font_map_create_context(fontMap_.get())),
      font_(FontDescription(style)),
      xScale_(XScaleOf(xDpi, yDpi)) {
  const TFontOptions options = UnhintedOptions();
  SetUpContext(context_.get(), options.get(), yDpi > 0 ? yDpi : kMeasureDpi);
}

void TTextShaper::Follow(cairo_t* canvas) {
  // A context of its own on the canvas's surface: the canvas itself may be drawing meanwhile.
  TCHandle<cairo_t, cairo_destroy> mirror(cairo_create(cairo_get_target(canvas)));
  cairo_matrix_t matrix;
  cairo_get_matrix(canvas, &matrix);
  cairo_set_matrix(mirror.get(), &matrix);
  cairo_scale(mirror.get(), xScale_, 1);
  pango_cairo_update_context(mirror.get(), context_.get());
}

TShapedLine TTextShaper::Shape(std::string_view text) {
  TShapedLine layout(pango_layout_new(context_.get()));
  pango_layout_set_font_description(layout.get(), font_.get());
  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX)));
  // Shaped here, not where it is drawn.
  pango_layout_get_extents(layout.get(), nullptr, nullptr);
  return layout;
}

}  // namespace kestrane
