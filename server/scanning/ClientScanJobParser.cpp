/*
 * Reads a scan request's data into the parser's fields and checks them. A camera job needs only a
 * device name, and a scanner job needs a scanner name and a nonzero resolution. The image settings
 * both share are then either refused when out of range or clamped. ConversionOptions copies the
 * ones the conversions read into a TScanOptions.
 */
#include "server/scanning/ClientScanJobParser.h"

#include <algorithm>
#include <limits>

#include "core/Exceptions.h"

namespace kestrane {

namespace {

// Reads an integer that saturates at the int32 bounds instead of wrapping: 5000000000 becomes
// 2147483647.
std::int32_t Int32(const Json& data, std::string_view key, std::int64_t fallback) {
  const std::int64_t value = JsonInt(data, key, fallback);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Turns a clockwise angle into counter-clockwise degrees: 90 gives 270, and 360 or more gives 0.
// Zero and negative angles pass through unchanged (held at the int32 minimum), which means no
// rotation.
std::int32_t CounterClockwiseAngle(std::int64_t clockwise) {
  if (clockwise >= 360) return 0;
  if (clockwise >= 1) return static_cast<std::int32_t>(360 - clockwise);
  return static_cast<std::int32_t>(std::max<std::int64_t>(clockwise, std::numeric_limits<std::int32_t>::min()));
}

TScanOptions TClientScanJobParser::ConversionOptions() const {
  TScanOptions options;
  options.PixelColorMode = PixelColorMode;
  options.Resolution = Resolution;
  options.ImageFormat = ImageFormat;
  options.JpgCompressionQuality = JpgCompressionQuality;
  options.Threshold = Threshold;
  options.Dither = Dither;
  options.PdfTitle = PdfTitle;
  options.TiffCompression = TiffCompression;
  options.PngCompression = PngCompression;
  options.RotAngle = RotAngle;
  return options;
}

TClientScanJobParser::TClientScanJobParser(const Json& data) {
  UseVideoDevice = JsonBool(data, "use_video_device", false);
  if (UseVideoDevice) {
    VideoDeviceName = JsonString(data, "video_device_name");
    if (VideoDeviceName.empty()) throw Exception(kErrVideoNameRequired);
  } else {
    ScannerName = JsonString(data, "scanner_name");
    if (ScannerName.empty()) throw Exception(kErrScannerNameRequired);
    // Zero doubles as absent, so a missing key and an explicit 0 are both refused; negative values
    // pass.
    Resolution = Int32(data, "resolution", 0);
    if (Resolution == 0) throw Exception(kErrResolutionRequired);
    EnableDuplex = JsonBool(data, "enable_duplex", false);
    EnableFeeder = JsonBool(data, "enable_feeder", false);
    // Defaults to 1 here, while camera jobs keep the field's own default of 0.
    FeederCount = Int32(data, "feeder_count", 1);
    ShowUI = JsonBool(data, "show_UI", false);
    ShowProgressUI = JsonBool(data, "show_progress_UI", true);
  }
  // Negative values would select no listed mode or format, so they are refused like those above.
  const std::int64_t pixelMode = JsonInt(data, "pixel_mode", 1);
  // Checked before the cast, so the enum only ever holds 0, 1 or 2.
  if (pixelMode < 0 || pixelMode > 2) throw Exception(kErrInvalidPixelMode);
  PixelColorMode = static_cast<TPixelMode>(pixelMode);
  const std::int64_t format = JsonInt(data, "output_image_format", 0);
  if (format < 0 || format > 3) throw Exception(kErrInvalidImageFormat);
  ImageFormat = static_cast<TImageFormat>(format);
  // Quality is one field of the JPEG save flags: anything outside 1..100 would set other flag bits.
  JpgCompressionQuality = std::clamp(Int32(data, "jpg_compression_quality", 100), 1, 100);
  // Only the low byte is kept, so 300 becomes 44 and -1 becomes 255.
  Threshold = static_cast<std::uint8_t>(JsonInt(data, "threshold", 128) & 0xFF);
  Dither = Int32(data, "dither", 0);
  PdfTitle = JsonString(data, "pdf_title");
  TiffCompression = Int32(data, "tiff_compression", 0);
  PngCompression = Int32(data, "png_compression", 0);
  RotAngle = CounterClockwiseAngle(JsonInt(data, "rot_angle", 0));
}

}  // namespace kestrane
