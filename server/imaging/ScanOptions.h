#pragma once
// What a scan job asks of its pictures: colour mode, output format and the conversion settings. The
// scan-job parameters fill it; the scan conversions read it.

#include <cstdint>
#include <string>

namespace kestrane {

enum TPixelMode : int { pmGrayscale = 0, pmColor = 1, pmBlackAndWhite = 2 };
enum TImageFormat : int { ifJPG = 0, ifPNG = 1, ifTIFF = 2, ifPDF = 3 };

// FreeImage's format numbers, as the conversions take them.
inline constexpr int kFormatBmp = 0;
inline constexpr int kFormatJpeg = 2;
inline constexpr int kFormatPng = 13;
inline constexpr int kFormatTiff = 18;

struct TScanOptions {
  TPixelMode PixelColorMode = pmColor;
  int Resolution = 0;  // dots per inch of the scanned pages
  TImageFormat ImageFormat = ifJPG;
  int JpgCompressionQuality = 100;
  std::uint8_t Threshold = 128;
  int Dither = 0;  // 0 threshold, 1..7 FreeImage's dither algorithms 0..6
  std::string PdfTitle;
  int TiffCompression = 0;  // FreeImage TIFF save flags
  int PngCompression = 0;   // FreeImage PNG save flags
  int RotAngle = 0;         // degrees counter-clockwise; 0 or less: no rotation
};

// TIFF and PDF scans gather every page into one file; JPEG and PNG scans give one result per page.
inline bool CollectsPages(TImageFormat format) { return format == ifTIFF || format == ifPDF; }

}  // namespace kestrane
