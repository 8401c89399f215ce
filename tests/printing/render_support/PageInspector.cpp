/*
 * Renders each PDF page with poppler onto a cairo image at two pixels per point, once per page and
 * only when first needed, and answers the pixel questions from that image: ink bounds, colour at a
 * point and greyness. Text, fonts and text positions come straight from poppler's page. A PDF that
 * failed to open has zero pages, so every per-page call throws out_of_range. Pixel indices are
 * divided by the scale to give points from the top-left, so results are accurate to half a point.
 */
#include "printing/render_support/PageInspector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace kestrane::test {
namespace {

// A Letter page of 612 by 792 points becomes a 1224 by 1584 image, so one pixel is half a point.
constexpr double kPixelsPerPoint = 2;

using TPagePtr = std::unique_ptr<PopplerPage, decltype(&g_object_unref)>;

}  // namespace

struct TPageInspector::TRendered {
  cairo_surface_t* Surface = nullptr;
  int Width = 0, Height = 0;
  ~TRendered() {
    if (Surface) cairo_surface_destroy(Surface);
  }
  TRgb At(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(Surface);
    const int stride = cairo_image_surface_get_stride(Surface);
    // An RGB24 pixel is one native 32-bit word with red in bits 16 to 23, green in 8 to 15 and
    // blue in 0 to 7; the top byte is unused.
    const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride + x * 4);
    return {static_cast<int>(pixel >> 16 & 0xFF), static_cast<int>(pixel >> 8 & 0xFF), static_cast<int>(pixel & 0xFF)};
  }
};

// Any channel below 240 counts as ink; each colour test needs one strong channel and two weak
// ones, so anti-aliased edges still qualify.
bool NotWhite(const TRgb& c) { return c.R < 240 || c.G < 240 || c.B < 240; }
bool Reddish(const TRgb& c) { return c.R > 180 && c.G < 90 && c.B < 90; }
bool Bluish(const TRgb& c) { return c.B > 180 && c.R < 90 && c.G < 90; }
bool Greenish(const TRgb& c) { return c.G > 150 && c.R < 90 && c.B < 90; }

void ExpectBox(const TInkBox& box, const TInkBox& expected) {
  ASSERT_FALSE(box.Empty);
  // 0.6 pt allows for the half-point pixel steps plus a little rounding.
  EXPECT_NEAR(box.Left, expected.Left, 0.6);
  EXPECT_NEAR(box.Top, expected.Top, 0.6);
  EXPECT_NEAR(box.Right, expected.Right, 0.6);
  EXPECT_NEAR(box.Bottom, expected.Bottom, 0.6);
}

TPageInspector::TPageInspector(const std::filesystem::path& pdf) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, &error);
  // A failed URI conversion leaves document_ null and error set, and the failure message then
  // reports that error.
  if (uri) document_ = poppler_document_new_from_file(uri, nullptr, &error);
  g_free(uri);
  if (!document_) ADD_FAILURE() << pdf << ": " << (error ? error->message : "unreadable PDF");
  if (error) g_error_free(error);
  // One empty cache slot per page, or none when there is no document.
  rendered_.resize(static_cast<std::size_t>(PageCount()));
}

TPageInspector::~TPageInspector() {
  if (document_) g_object_unref(document_);
}

int TPageInspector::PageCount() const { return document_ ? poppler_document_get_n_pages(document_) : 0; }

PopplerPage* TPageInspector::Page(int page) const {
  if (page < 0 || page >= PageCount()) throw std::out_of_range("no such page");
  // poppler hands out a new page reference, so each caller wraps it in TPagePtr to release it.
  return poppler_document_get_page(document_, page);
}

TPageSize TPageInspector::Size(int page) const {
  TPagePtr p(Page(page), &g_object_unref);
  TPageSize size;
  poppler_page_get_size(p.get(), &size.Width, &size.Height);
  return size;
}

const TPageInspector::TRendered& TPageInspector::Rendered(int page) const {
  std::unique_ptr<TRendered>& slot = rendered_.at(static_cast<std::size_t>(page));
  if (slot) return *slot;
  TPagePtr p(Page(page), &g_object_unref);
  double width = 0, height = 0;
  poppler_page_get_size(p.get(), &width, &height);
  slot = std::make_unique<TRendered>();
  // Adding 0.5 rounds to the nearest pixel: 595.28 pt times 2 is 1190.56, which becomes 1191
  // pixels.
  slot->Width = static_cast<int>(width * kPixelsPerPoint + 0.5);
  slot->Height = static_cast<int>(height * kPixelsPerPoint + 0.5);
  slot->Surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, slot->Width, slot->Height);
  cairo_t* cairo = cairo_create(slot->Surface);
  // Painted white first so that areas the page leaves undrawn read as paper.
  cairo_set_source_rgb(cairo, 1, 1, 1);
  cairo_paint(cairo);
  cairo_scale(cairo, kPixelsPerPoint, kPixelsPerPoint);
  poppler_page_render_for_printing(p.get(), cairo);
  cairo_destroy(cairo);
  // Flushed so that At's direct reads of the pixel data see everything cairo drew.
  cairo_surface_flush(slot->Surface);
  return *slot;
}

TInkBox TPageInspector::Ink(int page, const TInkTest& test) const {
  const TRendered& r = Rendered(page);
  // The edges start inverted so the first accepted pixel sets all four. Right and bottom are
  // exclusive: ink in columns 10 to 19 gives Left 5 and Right 10 points.
  int left = r.Width, top = r.Height, right = -1, bottom = -1;
  for (int y = 0; y < r.Height; ++y)
    for (int x = 0; x < r.Width; ++x) {
      if (!test(r.At(x, y))) continue;
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  TInkBox box;
  // Nothing matched, so the default box is returned with Empty still set.
  if (right < 0) return box;
  box = {left / kPixelsPerPoint, top / kPixelsPerPoint, right / kPixelsPerPoint, bottom / kPixelsPerPoint, false};
  return box;
}

TRgb TPageInspector::ColourAt(int page, double x, double y) const {
  const TRendered& r = Rendered(page);
  // Points are truncated to a pixel and clamped, so a point on or past the page edge reads the
  // last pixel.
  const int px = std::clamp(static_cast<int>(x * kPixelsPerPoint), 0, r.Width - 1);
  const int py = std::clamp(static_cast<int>(y * kPixelsPerPoint), 0, r.Height - 1);
  return r.At(px, py);
}

bool TPageInspector::AllGrey(int page, int tolerance) const {
  const TRendered& r = Rendered(page);
  for (int y = 0; y < r.Height; ++y)
    for (int x = 0; x < r.Width; ++x) {
      const TRgb c = r.At(x, y);
      // Greyness is the spread between the largest and smallest channel; the first pixel that
      // exceeds the tolerance ends the scan.
      if (std::max({c.R, c.G, c.B}) - std::min({c.R, c.G, c.B}) > tolerance) return false;
    }
  return true;
}

std::string TPageInspector::Text(int page) const {
  TPagePtr p(Page(page), &g_object_unref);
  gchar* text = poppler_page_get_text(p.get());
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

std::vector<std::string> TPageInspector::Fonts(int page) const {
  TPagePtr p(Page(page), &g_object_unref);
  std::vector<std::string> fonts;
  GList* spans = poppler_page_get_text_attributes(p.get());
  for (GList* item = spans; item; item = item->next) {
    const auto* span = static_cast<const PopplerTextAttributes*>(item->data);
    std::string name = span->font_name ? span->font_name : "";
    // A subset is named with six capitals and a plus sign before the font's own name.
    if (name.size() > 7 && name[6] == '+') name.erase(0, 7);
    // Names are kept in the order first seen, each once.
    if (std::find(fonts.begin(), fonts.end(), name) == fonts.end()) fonts.push_back(name);
  }
  poppler_page_free_text_attributes(spans);
  return fonts;
}

std::vector<TInkBox> TPageInspector::FindText(int page, const std::string& text) const {
  TPagePtr p(Page(page), &g_object_unref);
  double height = 0, width = 0;
  // The page height is needed to turn poppler's bottom-up rectangles into top-down boxes.
  poppler_page_get_size(p.get(), &width, &height);
  std::vector<TInkBox> boxes;
  GList* found = poppler_page_find_text(p.get(), text.c_str());
  for (GList* item = found; item; item = item->next) {
    const auto* rect = static_cast<PopplerRectangle*>(item->data);
    // poppler measures from the bottom edge.
    boxes.push_back({rect->x1, height - rect->y2, rect->x2, height - rect->y1, false});
    poppler_rectangle_free(static_cast<PopplerRectangle*>(item->data));
  }
  g_list_free(found);
  return boxes;
}

}  // namespace kestrane::test
