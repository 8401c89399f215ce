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

double TTextFont::Width(std::string_view text) { return Width(Shape(text)); }

PangoLayout* TTextFont::Shape(std::string_view text) {
  // Set in the space the text is drawn in: pango's metrics follow the transformation, and a printer
  // with unequal resolutions has an unequal one until the text is widened.
  cairo_save(cairo_);
  cairo_scale(cairo_, xScale_, 1);
  PangoLayout* layout = Layout(text);
  cairo_restore(cairo_);
  return layout;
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
    const double baseline = static_cast<double>(pango_layout_get_baseline(shaped)) / PANGO_SCALE;
    const double left = static_cast<double>(logical.x) / PANGO_SCALE, width = static_cast<double>(logical.width) / PANGO_SCALE;
    cairo_new_path(cairo_);
    // A position is the distance of the line's upper edge above the baseline.
    for (const TLine& line : lines_) cairo_rectangle(cairo_, left, baseline - line.Position, width, line.Thickness);
    cairo_fill(cairo_);
  }
  cairo_restore(cairo_);
  cairo_new_path(cairo_);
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
