/*
 * Loads pictures with FreeImage, refusing any whose decoded size passes a bound (checked on the
 * header first where possible), and turns them into premultiplied top-down cairo surfaces.
 * StretchDrawImage ties the steps together: it sizes a surface from the target rectangle, shrinks
 * that size under kMaxImagePixels, reduces the picture with FittedInto, converts it with ToSurface
 * and paints it clipped and scaled with nearest-neighbour sampling. Resolutions without stored
 * values fall back to 96 dpi.
 */
#include "printing/documents/RasterImage.h"

#include <FreeImage.h>
#include <tiffio.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/cups/CairoHandles.h"
#include "platform/cups/Canvas.h"

namespace kestrane {
namespace {

// About 39.37 inches per metre: 3780 dots per metre divided by it gives about 96 dpi.
constexpr double kInchesPerMetre = 100 / 2.54;
constexpr double kFallbackDpi = 96;

// FreeImage reports nothing itself; a failed copy is an allocation that could not be made.
FIBITMAP* Checked(FIBITMAP* bitmap, const char* what) {
  if (!bitmap) throw EImageError(fmt::format("Could not {} the image.", what));
  return bitmap;
}

FREE_IMAGE_FORMAT FormatOf(const std::string& path) {
  FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path.c_str(), 0);
  // The content's signature decides first; the file name is only consulted when it is
  // unrecognised.
  if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(path.c_str());
  return format;
}

// Premultiplied alpha is what cairo's ARGB32 expects.
std::uint8_t Premultiplied(std::uint8_t channel, std::uint8_t alpha) {
  // Rounds to nearest: channel 255 with alpha 128 gives (32640 + 127) / 255 = 128.
  return static_cast<std::uint8_t>((channel * alpha + 127) / 255);
}

}  // namespace

void QuietTiffMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

TImageResolution ResolutionFromDotsPerMetre(unsigned dotsPerMetreX, unsigned dotsPerMetreY) {
  // Example: (0, 3780) becomes (3780, 3780), about 96 dpi on both axes; (0, 0) reaches the
  // fallback.
  if (dotsPerMetreX == 0) dotsPerMetreX = dotsPerMetreY;
  if (dotsPerMetreY == 0) dotsPerMetreY = dotsPerMetreX;
  if (dotsPerMetreX == 0) return {kFallbackDpi, kFallbackDpi};
  return {dotsPerMetreX / kInchesPerMetre, dotsPerMetreY / kInchesPerMetre};
}

void UnloadBitmap(FIBITMAP* bitmap) { FreeImage_Unload(bitmap); }

TRasterImage TRasterImage::Load(const std::string& path, std::uint64_t maxPixels) {
  QuietTiffMessages();
  const FREE_IMAGE_FORMAT format = FormatOf(path);
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) throw EImageError("Could not load image file.");
  // The header alone first where the format allows it, so a bomb is refused before it is decoded.
  if (FreeImage_FIFSupportsNoPixels(format)) {
    TRasterImage header(FreeImage_Load(format, path.c_str(), FIF_LOAD_NOPIXELS));
    if (header.Empty()) throw EImageError("Could not load image file.");
    // The product is taken in 64 bits so two large sides cannot overflow before the comparison.
    if (static_cast<std::uint64_t>(header.Width()) * static_cast<std::uint64_t>(header.Height()) > maxPixels)
      throw EImageError("Image is too large to print.");
  }
  TRasterImage image(FreeImage_Load(format, path.c_str(), 0));
  if (image.Empty() || !FreeImage_HasPixels(image.bitmap_.get())) throw EImageError("Could not load image file.");
  // Repeated after the full decode, which is the only check for formats without header-only
  // loading.
  if (static_cast<std::uint64_t>(image.Width()) * static_cast<std::uint64_t>(image.Height()) > maxPixels)
    throw EImageError("Image is too large to print.");
  return image;
}

int TRasterImage::Width() const { return bitmap_ ? static_cast<int>(FreeImage_GetWidth(bitmap_.get())) : 0; }
int TRasterImage::Height() const { return bitmap_ ? static_cast<int>(FreeImage_GetHeight(bitmap_.get())) : 0; }

TImageResolution TRasterImage::Resolution() const {
  if (!bitmap_) return {kFallbackDpi, kFallbackDpi};
  return ResolutionFromDotsPerMetre(FreeImage_GetDotsPerMeterX(bitmap_.get()),
                                   FreeImage_GetDotsPerMeterY(bitmap_.get()));
}

TRasterImage TRasterImage::Rotated(int degrees) const {
  if (!bitmap_) return {};
  // A full turn is a plain copy, so the result is always a new bitmap the caller owns.
  if (degrees % 360 == 0) return TRasterImage(Checked(FreeImage_Clone(bitmap_.get()), "copy"));
  return TRasterImage(Checked(FreeImage_Rotate(bitmap_.get(), degrees, nullptr), "rotate"));
}

TRasterImage TRasterImage::Grayscale() const {
  if (!bitmap_) return {};
  return TRasterImage(Checked(FreeImage_ConvertToGreyscale(bitmap_.get()), "convert"));
}

TRasterImage TRasterImage::FittedInto(int width, int height) const {
  if (!bitmap_) return {};
  width = std::clamp(width, 1, kMaxSurfaceSide);
  height = std::clamp(height, 1, kMaxSurfaceSide);
  // Never enlarges; a side that already fits keeps its length, so the proportions can change, e.g.
  // 4000x100 into 1000x1000 gives 1000x100.
  if (Width() <= width && Height() <= height) return TRasterImage(Checked(FreeImage_Clone(bitmap_.get()), "copy"));
  return TRasterImage(Checked(
      FreeImage_Rescale(bitmap_.get(), std::min(Width(), width), std::min(Height(), height), FILTER_BOX), "reduce"));
}

cairo_surface_t* TRasterImage::ToSurface() const {
  if (!bitmap_) throw EImageError("Could not load image file.");
  // Checked before the 32-bit copy so an oversized picture is not converted for nothing.
  if (Width() > kMaxSurfaceSide || Height() > kMaxSurfaceSide) throw EImageError("Image is too large to print.");
  const TRasterImage converted(Checked(FreeImage_ConvertTo32Bits(bitmap_.get()), "convert"));
  const int width = converted.Width(), height = converted.Height();
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // cairo reports failure through an error surface's status rather than a null pointer.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw EImageError("Image is too large to print.");
  // Flush before writing the pixel data directly; mark_dirty afterwards tells cairo it changed.
  cairo_surface_flush(surface.get());
  unsigned char* target = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < height; ++y) {
    // FreeImage keeps the bottom row first.
    const BYTE* source = FreeImage_GetScanLine(converted.bitmap_.get(), height - 1 - y);
    // Rows are addressed by cairo's stride, which may be wider than four bytes times the width.
    auto* row = reinterpret_cast<std::uint32_t*>(target + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x, source += 4) {
      const std::uint8_t alpha = source[FI_RGBA_ALPHA];
      row[x] = static_cast<std::uint32_t>(alpha) << 24 |
               static_cast<std::uint32_t>(Premultiplied(source[FI_RGBA_RED], alpha)) << 16 |
               static_cast<std::uint32_t>(Premultiplied(source[FI_RGBA_GREEN], alpha)) << 8 |
               Premultiplied(source[FI_RGBA_BLUE], alpha);
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface.release();
}

void StretchDrawImage(TCanvas& canvas, const TRasterImage& image, double left, double top, double right,
                      double bottom) {
  cairo_t* cairo = canvas.Handle();
  if (!cairo) throw Exception("Canvas does not allow drawing");
  const double width = right - left, height = bottom - top;
  if (width <= 0 || height <= 0 || image.Empty()) return;
  const auto side = [](double length) { return static_cast<int>(std::min(std::ceil(length), double{kMaxSurfaceSide})); };
  int surfaceWidth = side(width), surfaceHeight = side(height);
  // Four bytes a pixel, twice over while converting: a box of a large sheet at a printer's resolution is
  // drawn from fewer pixels than it covers rather than from gigabytes.
  const double excess = static_cast<double>(surfaceWidth) * surfaceHeight / static_cast<double>(kMaxImagePixels);
  // Example: a 20000x10000 box is 2e8 pixels, about 2.98 times the limit; dividing each side by
  // its square root, about 1.726, gives 11585x5792, just under the limit.
  if (excess > 1) {
    const double shrink = std::sqrt(excess);
    surfaceWidth = std::max(1, static_cast<int>(surfaceWidth / shrink));
    surfaceHeight = std::max(1, static_cast<int>(surfaceHeight / shrink));
  }
  const TRasterImage fitted = image.FittedInto(surfaceWidth, surfaceHeight);
  const CairoSurfacePtr surface(fitted.ToSurface());
  cairo_save(cairo);
  cairo_new_path(cairo);
  cairo_rectangle(cairo, left, top, width, height);
  cairo_clip(cairo);
  cairo_translate(cairo, left, top);
  // Maps the fitted picture's pixels onto the rectangle; FittedInto keeps each side at least 1, so
  // the divisions are safe.
  cairo_scale(cairo, width / fitted.Width(), height / fitted.Height());
  cairo_set_source_surface(cairo, surface.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cairo), CAIRO_FILTER_NEAREST);
  // Padding repeats the edge pixels, so scaled edges are not blended with transparency at the
  // rectangle's border.
  cairo_pattern_set_extend(cairo_get_source(cairo), CAIRO_EXTEND_PAD);
  cairo_paint(cairo);
  // Restores the clip and transformation so they do not carry over to later drawing on the canvas.
  cairo_restore(cairo);
}

}  // namespace kestrane
