#pragma once
// The parameters of one scan_job request, read from its "data" with their defaults and checked. A job
// keeps its own copy: the request's data is gone once the handler's Run has returned.

#include <cstdint>
#include <string>

#include "core/Json.h"
#include "server/imaging/ScanOptions.h"

namespace kestrane {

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

  // What the conversions of the job's pictures read.
  TScanOptions ConversionOptions() const;
};

// The page's clockwise angle as the counter-clockwise one the conversions turn by.
std::int32_t CounterClockwiseAngle(std::int64_t clockwise);

}  // namespace kestrane
