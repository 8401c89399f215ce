/*
 * Turns the pictures a scan job took into the bytes it sends, chosen by the options' output
 * format. JPEG and PNG pages go one at a time through ConvertScannedPage, and TIFF and PDF pages
 * go together through ConvertScannedPages. A camera picture is first encoded, then takes the same
 * encoded path as a JPEG or PNG scan. ReductionFor alone decides whether a result is reduced to
 * black and white. A format a function does not handle gives empty bytes.
 */
#include "server/imaging/ScanConversion.h"

#include "server/imaging/ImageConversion.h"
#include "server/imaging/ImageJpeg.h"
#include "server/imaging/ScanToPdf.h"

namespace kestrane {
namespace {

// A camera picture has no resolution of its own.
constexpr double kCameraDpi = 96;

// Dither and threshold of the black-and-white step; dither -1 keeps colour and grey pictures.
struct TReduction {
  int Dither = -1;
  int Threshold = 0;
};

// Only pmBlackAndWhite passes the options' dither and threshold on; grey and colour get {-1, 0},
// which keeps the picture. For example, pmGrayscale with Dither 3 still gives dither -1.
TReduction ReductionFor(const TScanOptions& options) {
  if (options.PixelColorMode != pmBlackAndWhite) return {};
  return {options.Dither, options.Threshold};
}

// JPEG and PNG results of an encoded picture, alike for scanner and camera.
TImageBytes ConvertEncoded(const TImageBytes& encoded, const TScanOptions& options) {
  if (encoded.empty()) return {};
  if (options.ImageFormat == ifJPG) {
    // A RotAngle of 0 or less needs no turning, so the JPEG bytes pass as they are and are not
    // saved again.
    if (options.RotAngle < 1) return encoded;
    // A turned JPEG gets dither -1 and flags 0, so it is never black and white and is saved with
    // FreeImage's default JPEG settings.
    return ConvertImage(encoded, kFormatJpeg, -1, 0, options.RotAngle, 0);
  }
  const TReduction reduction = ReductionFor(options);
  // The PNG branch serves both a camera picture and an encoded scan, reducing and turning in the
  // same call.
  return ConvertImage(encoded, kFormatPng, reduction.Dither, reduction.Threshold, options.RotAngle,
                      options.PngCompression);
}

}  // namespace

TImageBytes ConvertScannedPage(const TRawPicture& picture, const TScanOptions& options) {
  // Empty output from EncodeJpeg stops in ConvertEncoded's own empty check.
  if (options.ImageFormat == ifJPG)
    return ConvertEncoded(EncodeJpeg(picture, options.JpgCompressionQuality, options.Resolution), options);
  if (options.ImageFormat == ifPNG) {
    const TReduction reduction = ReductionFor(options);
    return ConvertPicture(picture, kFormatPng, reduction.Dither, reduction.Threshold, options.RotAngle,
                          options.PngCompression);
  }
  // TIFF and PDF pages never come here; they are converted together by ConvertScannedPages.
  return {};
}

TImageBytes ConvertScannedPages(std::span<const TRawPicture> pictures, const TScanOptions& options) {
  // A PDF takes no black-and-white reduction; PdfPicture turns each page itself.
  if (options.ImageFormat == ifPDF)
    return ImagesToPdf(pictures, options.Resolution, options.RotAngle, options.PdfTitle);
  if (options.ImageFormat == ifTIFF) {
    const TReduction reduction = ReductionFor(options);
    return ImagesToTiff(pictures, kFormatTiff, reduction.Dither, reduction.Threshold, options.RotAngle,
                        options.TiffCompression);
  }
  return {};
}

// This matches ConvertEncoded's unturned JPEG case, which passes bytes on without saving them
// again.
bool StreamsJpeg(const TScanOptions& options) { return options.ImageFormat == ifJPG && options.RotAngle < 1; }

bool StreamsPdf(const TScanOptions& options) { return options.ImageFormat == ifPDF && options.RotAngle < 1; }

TImageBytes ConvertCollectedPages(std::vector<TRawPicture> pages, const TScanOptions& options) {
  return ConvertScannedPages(pages, options);
}

TImageBytes ConvertPdfPages(std::vector<TFlatePicture> pages, const TScanOptions& options) {
  // RotAngle is not passed here: these pages arrive already deflated.
  return PagesToPdf(std::move(pages), options.Resolution, options.PdfTitle);
}

TImageBytes ConvertCameraPicture(const TRawPicture& picture, const TScanOptions& options) {
  const bool jpeg = options.ImageFormat == ifJPG;
  const int format = jpeg ? kFormatJpeg : kFormatPng;
  // For JPEG the quality serves as FreeImage's save flags; PNG is encoded with flags 0 before its
  // own PNG flags apply later.
  const int flags = jpeg ? options.JpgCompressionQuality : 0;
  TImageBytes encoded = EncodePicture(picture, format, flags);
  // The grey step comes before the format switch, so TIFF and PDF camera results are grey too. A
  // failed encode or grey step leaves empty bytes for the next check.
  if (options.PixelColorMode == pmGrayscale) encoded = GreyscaleImage(encoded, format, flags);
  if (encoded.empty()) return {};
  switch (options.ImageFormat) {
    case ifJPG:
    case ifPNG:
      return ConvertEncoded(encoded, options);
    case ifTIFF: {
      const TReduction reduction = ReductionFor(options);
      return ConvertImage(encoded, kFormatTiff, reduction.Dither, reduction.Threshold, options.RotAngle,
                          options.TiffCompression);
    }
    case ifPDF:
      // A camera picture has no resolution, so the page size comes from 96 dpi: 960 pixels give
      // 720 points.
      return ImageToPdf(encoded, kCameraDpi, options.RotAngle, options.PdfTitle);
  }
  // Reached only by a format value outside the four enumerators.
  return {};
}

}  // namespace kestrane
