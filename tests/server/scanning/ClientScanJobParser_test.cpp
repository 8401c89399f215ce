// The scan parameters: defaults, checks in their order, and the values stored differently than sent.

#include <gtest/gtest.h>

#include "core/Exceptions.h"
#include "server/scanning/ClientScanJobParser.h"

namespace kestrane::test {
namespace {

// The smallest data that passes every check: a scanner name and a resolution given as a number.
// Most rows and tests add one field to it.
const Json kScanner = {{"scanner_name", "test:0"}, {"resolution", 300}};

// Takes a copy of `data` and writes each top-level key of `extra` into it, so a key already
// present is replaced rather than kept.
Json With(Json data, const Json& extra) {
  for (const auto& [key, value] : extra.items()) data[key] = value;
  return data;
}

// One refused request: the case name, the data sent, and the exact exception text expected.
struct TRefusal {
  const char* name;
  Json data;
  const char* error;
};

// Lets gtest print a row by its name instead of dumping the struct's bytes.
void PrintTo(const TRefusal& row, std::ostream* out) { *out << row.name; }

class ScanParameterRefusals : public ::testing::TestWithParam<TRefusal> {};

// The constructor must throw `Exception`. If it returns, FAIL reports the acceptance. The text is
// compared exactly, so when several fields are wrong, the earliest check decides the message.
TEST_P(ScanParameterRefusals, FailWithTheFirstCheck) {
  try {
    TClientScanJobParser parameters(GetParam().data);
    FAIL() << "accepted";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), GetParam().error);
  }
}

// NameBeforeResolution sends a resolution of 0 and no name and gets the name error, so the name is
// checked first. ResolutionAsText shows that a string counts as no resolution. CameraWithoutName
// asks for a camera and gets the video device error, not the scanner name error. Pixel modes 3 and
// -1 and formats 4 and -2 fall outside the accepted ranges.
INSTANTIATE_TEST_SUITE_P(
    Checks, ScanParameterRefusals,
    ::testing::Values(TRefusal{"NothingNamed", Json::object(), "Scanner name is required"},
                      TRefusal{"ResolutionMissing", {{"scanner_name", "test:0"}}, "Resolution is required"},
                      TRefusal{"ResolutionAsText", {{"scanner_name", "test:0"}, {"resolution", "300"}},
                               "Resolution is required"},
                      TRefusal{"NameBeforeResolution", {{"resolution", 0}}, "Scanner name is required"},
                      TRefusal{"CameraWithoutName", {{"use_video_device", true}}, "Video device name is required"},
                      TRefusal{"PixelModeThree", With(kScanner, {{"pixel_mode", 3}}), "Invalid pixel mode"},
                      TRefusal{"PixelModeNegative", With(kScanner, {{"pixel_mode", -1}}), "Invalid pixel mode"},
                      TRefusal{"FormatFour", With(kScanner, {{"output_image_format", 4}}), "Invalid output image format"},
                      TRefusal{"FormatNegative", With(kScanner, {{"output_image_format", -2}}),
                               "Invalid output image format"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only the name and resolution are sent; every other value here is the parser's own default.
TEST(ScanParameters, TakeTheirDefaults) {
  const TClientScanJobParser p(kScanner);
  EXPECT_EQ(p.PixelColorMode, TPixelMode::pmColor);
  EXPECT_EQ(p.ImageFormat, TImageFormat::ifJPG);
  EXPECT_EQ(p.Resolution, 300);
  EXPECT_EQ(p.FeederCount, 1);
  EXPECT_EQ(p.JpgCompressionQuality, 100);
  EXPECT_EQ(p.Threshold, 128);
  EXPECT_TRUE(p.ShowProgressUI);
  EXPECT_FALSE(p.EnableFeeder || p.EnableDuplex || p.ShowUI || p.UseVideoDevice);
  EXPECT_EQ(p.RotAngle, 0);
}

// Every scanner field is sent alongside the camera, and each comes back zeroed or emptied. The
// progress window is off too, although it is on by default.
TEST(ScanParameters, ACameraJobKeepsTheScannerValuesEmpty) {
  const TClientScanJobParser p(Json{{"use_video_device", true}, {"video_device_name", "cam"}, {"scanner_name", "x"},
                                    {"resolution", 300}, {"feeder_count", 4}});
  EXPECT_EQ(p.VideoDeviceName, "cam");
  EXPECT_EQ(p.ScannerName, "");
  EXPECT_EQ(p.Resolution, 0);
  EXPECT_EQ(p.FeederCount, 0);
  EXPECT_FALSE(p.ShowProgressUI);
}

// Positive angles are stored as the counter-clockwise turn modulo 360: 90 becomes 270 and 1
// becomes 359, while 360 and 720 both become 0. The negative -90 is stored as sent.
TEST(ScanParameters, StoreAnglesCounterClockwiseThresholdsAsBytesAndQualityInRange) {
  const std::vector<std::pair<int, int>> angles = {{90, 270}, {1, 359}, {359, 1}, {360, 0}, {720, 0}, {0, 0}, {-90, -90}};
  for (const auto& [sent, stored] : angles)
    EXPECT_EQ(TClientScanJobParser(With(kScanner, {{"rot_angle", sent}})).RotAngle, stored) << sent;
  // A threshold of 300 is kept as its low byte, 300 - 256 = 44.
  EXPECT_EQ(TClientScanJobParser(With(kScanner, {{"threshold", 300}})).Threshold, 44);
  // Quality is held within 1 to 100: 500 becomes 100, and both 0 and -5 become 1.
  EXPECT_EQ(TClientScanJobParser(With(kScanner, {{"jpg_compression_quality", 500}})).JpgCompressionQuality, 100);
  EXPECT_EQ(TClientScanJobParser(With(kScanner, {{"jpg_compression_quality", 0}})).JpgCompressionQuality, 1);
  EXPECT_EQ(TClientScanJobParser(With(kScanner, {{"jpg_compression_quality", -5}})).JpgCompressionQuality, 1);
}

}  // namespace
}  // namespace kestrane::test
