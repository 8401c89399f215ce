#pragma once
// The parameters of one scan_job request, read from its "data" with their defaults and checked. A job
// keeps its own copy: the request's data is gone once the handler's Run has returned.

#include <cstdint>
#include <string>

#include "core/Json.h"

namespace kestrane {

enum class TPixelMode { pmGrayscale = 0, pmColor = 1, pmBlackAndWhite = 2 };
enum class TImageFormat { ifJPG = 0, ifPNG = 1, ifTIFF = 2, ifPDF = 3 };

inline constexpr const char* kErrVideoNameRequired = "Video device name is required";
inline constexpr const char* kErrScannerNameRequired = "Scanner name is required";
inline constexpr const char* kErrResolutionRequired = "Resolution is required";
inline constexpr const char* kErrInvalidPixelMode = "Invalid pixel mode";
inline constexpr const char* kErrInvalidImageFormat = "Invalid output image format";

class TClientScanJobParser {
 public:
  // Throws Exception with the first check's text that does not pass.
  explicit TClientScanJobParser(const Json& data);

  TPixelMode PixelColorMode = TPixelMode::pmColor;
  std::int32_t Resolution = 0;
  TImageFormat ImageFormat = TImageFormat::ifJPG;
  std::string ScannerName;
  bool EnableDuplex = false;
  bool EnableFeeder = false;
  std::int32_t FeederCount = 0;
  std::int32_t JpgCompressionQuality = 0;  // 1..100
  std::uint8_t Threshold = 0;
  std::int32_t Dither = 0;
  std::string PdfTitle;
  bool ShowUI = false;
  bool ShowProgressUI = false;
  std::string VideoDeviceName;
  bool UseVideoDevice = false;
  std::int32_t TiffCompression = 0;
  std::int32_t PngCompression = 0;
  std::int32_t RotAngle = 0;  // counter-clockwise degrees; 0 or less: no rotation

  // Whether the pages are collected into one file (TIFF, PDF) rather than sent one by one.
  bool CollectsPages() const { return ImageFormat == TImageFormat::ifTIFF || ImageFormat == TImageFormat::ifPDF; }
  // Dither and threshold of the black-and-white step: dither -1 (no step) unless black and white.
  std::int32_t BlackAndWhiteDither() const { return PixelColorMode == TPixelMode::pmBlackAndWhite ? Dither : -1; }
  std::int32_t BlackAndWhiteThreshold() const { return PixelColorMode == TPixelMode::pmBlackAndWhite ? Threshold : 0; }
};

// The page's clockwise angle as the counter-clockwise one the conversions turn by.
std::int32_t CounterClockwiseAngle(std::int64_t clockwise);

}  // namespace kestrane
