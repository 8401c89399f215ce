#pragma once
// Pictures read with FreeImage and handed to cairo: loading with a bound on the decoded size, the
// picture's own resolution, quarter turns, greyscale, and the cairo surface to draw from.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/CHandle.h"
#include "core/Exceptions.h"

struct FIBITMAP;

namespace kestrane {

// FreeImage_Unload, declared here so that users of the picture need not include FreeImage.h.
void UnloadBitmap(FIBITMAP* bitmap);
using BitmapPtr = TCHandle<FIBITMAP, UnloadBitmap>;

class TCanvas;

// A picture that cannot be read, or one too large to decode.
class EImageError : public Exception {
 public:
  using Exception::Exception;
};

// Pages send pictures; a few bytes of a compressed file can claim billions of pixels.
inline constexpr std::uint64_t kMaxImagePixels = 64ull * 1024 * 1024;
// cairo refuses image surfaces larger than this on either side.
inline constexpr int kMaxSurfaceSide = 32767;

struct TImageResolution {
  double X = 96;
  double Y = 96;
};

// Dots per inch from dots per metre: an axis without a value takes the other axis's, and a picture
// with neither is taken as 96 dpi (many BMP files leave both at 0).
TImageResolution ResolutionFromDotsPerMetre(unsigned dotsPerMetreX, unsigned dotsPerMetreY);

// Keeps libtiff's messages (unknown tags FreeImage asks about, files that are no TIFF) off stderr: a file
// that cannot be read is reported by whoever loads it. Safe to call from any thread, any number of times.
void QuietTiffMessages();

class TRasterImage {
 public:
  TRasterImage() = default;
  // Takes the bitmap over: the picture unloads it when it goes.
  explicit TRasterImage(FIBITMAP* bitmap) : bitmap_(bitmap) {}

  // The format is taken from the content, else from the name. Raises "Could not load image file."
  // for a file that is no readable picture and a size error beyond `maxPixels`.
  static TRasterImage Load(const std::string& path, std::uint64_t maxPixels = kMaxImagePixels);

  bool Empty() const { return bitmap_ == nullptr; }
  int Width() const;
  int Height() const;
  TImageResolution Resolution() const;
  FIBITMAP* Bitmap() const { return bitmap_.get(); }

  // A copy turned counter-clockwise by `degrees` (a multiple of 90).
  TRasterImage Rotated(int degrees) const;
  TRasterImage Grayscale() const;
  // A copy no larger than width x height (each side at least 1); the picture itself when it fits.
  TRasterImage FittedInto(int width, int height) const;

  // A premultiplied ARGB32 surface holding the picture top-down; the caller destroys it. Raises
  // EImageError for an empty picture, one too large for a surface, or one that cannot be converted.
  cairo_surface_t* ToSurface() const;

 private:
  BitmapPtr bitmap_;
};

// Stretches the picture into the rectangle of the canvas's device pixels without smoothing, so thin
// bars and dots stay sharp. A picture larger than the rectangle is reduced first.
void StretchDrawImage(TCanvas& canvas, const TRasterImage& image, double left, double top, double right,
                      double bottom);

}  // namespace kestrane
