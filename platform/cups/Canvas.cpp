/*
 * Draws lines, rectangles and text on a cairo context that the canvas borrows, and measures text
 * with pango. Each drawing method calls Changing first, which throws while no context is set;
 * SetHandle attaches a context and resets the pen. Pen, Brush and Font are read at each call, so
 * changing them affects only later drawing.
 */
#include "platform/cups/Canvas.h"

#include <pango/pangocairo.h>

#include "core/Exceptions.h"
#include "platform/cups/CairoHandles.h"
#include "platform/system/GLibHandles.h"

namespace kestrane {

namespace {

GObjectPtr<PangoLayout> MakeLayout(cairo_t* cairo, const TCanvasFont& font, const std::string& text) {
  GObjectPtr<PangoLayout> layout(pango_cairo_create_layout(cairo));
  // With the default font, 10 points at 96 pixels per inch give 13.33 pixels, about 13653 pango
  // units.
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, font.Name.c_str());
  pango_font_description_set_weight(description, font.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description, font.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // The canvas works in device pixels, so the size is given in pixels at the font's resolution.
  pango_font_description_set_absolute_size(description, font.PixelHeight() * PANGO_SCALE);
  // pango copies the description into the layout, so it can be freed right after.
  pango_layout_set_font_description(layout.get(), description);
  pango_font_description_free(description);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  return layout;
}

}  // namespace

TCanvas::~TCanvas() = default;

void TCanvas::SetHandle(cairo_t* handle) {
  handle_ = handle;
  Refresh();
}

// Only the pen position is reset; Font, Pen and Brush keep their values.
void TCanvas::Refresh() { penX_ = penY_ = 0; }

void TCanvas::Changing() {
  if (!handle_) throw Exception("Canvas does not allow drawing");
}

void TCanvas::SetColor(std::uint32_t color) {
  // Example: 0x336699 gives red 0.2, green 0.4 and blue 0.6.
  cairo_set_source_rgb(handle_, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0);
}

void TCanvas::MoveTo(double x, double y) {
  Changing();
  penX_ = x;
  penY_ = y;
}

void TCanvas::LineTo(double x, double y) {
  Changing();
  // Starting a new path drops any leftover path, so only this segment from the pen position is
  // stroked.
  cairo_new_path(handle_);
  cairo_move_to(handle_, penX_, penY_);
  cairo_line_to(handle_, x, y);
  SetColor(Pen.Color);
  cairo_set_line_width(handle_, Pen.Width);
  cairo_stroke(handle_);
  penX_ = x;
  penY_ = y;
}

void TCanvas::Rectangle(double left, double top, double right, double bottom) {
  Changing();
  // The outline lies inside the rectangle, so a frame of the whole printable area stays visible.
  const double inset = Pen.Width / 2;
  cairo_new_path(handle_);
  // Example: left 0, right 100 and pen width 2 give a path from 1 to 99, whose stroke covers 0 to
  // 100.
  cairo_rectangle(handle_, left + inset, top + inset, right - left - Pen.Width, bottom - top - Pen.Width);
  if (!Brush.Clear) {
    SetColor(Brush.Color);
    // fill_preserve keeps the path for the outline stroked below.
    cairo_fill_preserve(handle_);
  }
  SetColor(Pen.Color);
  cairo_set_line_width(handle_, Pen.Width);
  cairo_stroke(handle_);
}

void TCanvas::FillRect(double left, double top, double right, double bottom) {
  Changing();
  cairo_new_path(handle_);
  // No inset and no outline: the brush fills exactly the given bounds.
  cairo_rectangle(handle_, left, top, right - left, bottom - top);
  SetColor(Brush.Color);
  cairo_fill(handle_);
}

void TCanvas::TextOut(double x, double y, const std::string& text) {
  Changing();
  auto layout = MakeLayout(handle_, Font, text);
  SetColor(Font.Color);
  // (x, y) is the top-left corner of the text's layout.
  cairo_move_to(handle_, x, y);
  pango_cairo_show_layout(handle_, layout.get());
  // Clearing the path leaves no current point behind for the next drawing call.
  cairo_new_path(handle_);
}

// Does not call Changing, so text can be measured on a canvas that has no context.
TTextSize TCanvas::TextExtent(const std::string& text) {
  // Measuring needs no page: without a context a scratch one answers.
  const CairoSurfacePtr scratch(handle_ ? nullptr : cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
  const CairoPtr scratchContext(handle_ ? nullptr : cairo_create(scratch.get()));
  cairo_t* cairo = handle_ ? handle_ : scratchContext.get();
  int width = 0, height = 0;
  const auto layout = MakeLayout(cairo, Font, text);
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  return {width, height};
}

}  // namespace kestrane
