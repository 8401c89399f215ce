// The library wrapper and frame assembly against SANE's own test backend, with the backend's options
// choosing how the frames come.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures/SaneTestConfig.h"
#include "platform/sane/SaneDevice.h"
#include "platform/sane/SaneFrames.h"

namespace kestrane::test {
namespace {

// One page; with a sink, the rows of a single-pass page go there as they arrive.
TScanPicture ScanOnePage(TSaneDevice& device, const TScanRowSink& sink = {}) {
  TSaneFrameAssembler frames;
  std::vector<SANE_Byte> buffer(4096);
  for (;;) {
    EXPECT_EQ(device.Start(), SANE_STATUS_GOOD);
    SANE_Parameters parameters{};
    EXPECT_EQ(device.Parameters(parameters), SANE_STATUS_GOOD);
    frames.BeginFrame(parameters, sink);
    SANE_Int length = 0;
    SANE_Status status;
    while ((status = device.Read(buffer.data(), static_cast<SANE_Int>(buffer.size()), length)) == SANE_STATUS_GOOD)
      frames.Append(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(length)));
    EXPECT_EQ(status, SANE_STATUS_EOF);
    if (frames.EndFrame()) break;
  }
  device.Cancel();
  return frames.TakePicture();
}

TEST(SaneLibrary, AMissingLibraryIsReportedNotFatal) {
  EXPECT_THROW(TSaneLibrary("libsane-not-here.so.1"), ESaneNotLoaded);
}

TEST(SaneLibrary, ListsTheTestBackendsDevicesAndRefusesUnknownOnes) {
  TSaneTestConfig config;
  TSaneLibrary library;
  const auto devices = library.Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "test:0");
  EXPECT_EQ(devices[1].name, "test:1");
  EXPECT_EQ(devices[0].vendor, "Noname");
  try {
    TSaneDevice device(library, "nothing:0");
    FAIL() << "opened a device that does not exist";
  } catch (const ESaneStatus& error) {
    EXPECT_EQ(error.Status(), SANE_STATUS_INVAL);
    EXPECT_EQ(std::string(error.what()), library.StatusText(SANE_STATUS_INVAL));
  }
}

struct TFrameCase {
  const char* name;
  const char* mode;
  int depth;
  const char* picture;
  std::vector<std::pair<const char*, bool>> switches;
  int ppl_loss;
  int channels;
  int width;  // 80 mm at 25 dpi, less the lost pixels; a hand scanner is 11 cm wide
  std::uint8_t level;  // every sample; 16-bit samples come out as their high bytes
};

void PrintTo(const TFrameCase& row, std::ostream* out) { *out << row.name; }

class SaneFrameCases : public ::testing::TestWithParam<TFrameCase> {};

TEST_P(SaneFrameCases, MakeOneUniformPicture) {
  const TFrameCase& row = GetParam();
  TSaneTestConfig config;
  TSaneLibrary library;
  TSaneDevice device(library, "test:0");
  ASSERT_TRUE(device.SetString("mode", row.mode));
  ASSERT_TRUE(device.SetNumber("depth", row.depth));
  ASSERT_TRUE(device.SetNumber("resolution", 25));
  ASSERT_TRUE(device.SetString("test-picture", row.picture));
  for (const auto& [option, value] : row.switches) ASSERT_TRUE(device.SetBool(option, value)) << option;
  ASSERT_TRUE(device.SetNumber("ppl-loss", row.ppl_loss));
  const TScanPicture picture = ScanOnePage(device);
  EXPECT_EQ(picture.channels, row.channels);
  EXPECT_EQ(picture.width, row.width);
  EXPECT_GT(picture.height, 90);
  EXPECT_EQ(picture.pixels.size(), std::size_t(picture.width) * picture.height * picture.channels);
  const auto uniform = [&](const std::vector<std::uint8_t>& samples) {
    return !samples.empty() && std::all_of(samples.begin(), samples.end(), [&](auto s) { return s == row.level; });
  };
  EXPECT_TRUE(uniform(picture.pixels));

  // The same page again into a row sink: a single-pass page's rows all go there and the picture keeps
  // none; a three-pass page needs all its colours first, so it is kept whole.
  std::vector<std::uint8_t> streamed;
  int rows = 0;
  const TScanPicture sunk = ScanOnePage(device, [&](std::span<const std::uint8_t> line) {
    EXPECT_EQ(line.size(), std::size_t(row.width) * row.channels);
    streamed.insert(streamed.end(), line.begin(), line.end());
    ++rows;
  });
  EXPECT_EQ(sunk.height, picture.height);
  if (row.switches.empty() || row.switches[0].first != std::string("three-pass")) {
    EXPECT_TRUE(sunk.pixels.empty());
    EXPECT_EQ(rows, picture.height);
    EXPECT_EQ(streamed, picture.pixels);
  } else {
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(sunk.pixels, picture.pixels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TestBackend, SaneFrameCases,
    ::testing::Values(TFrameCase{"GreyBlack", "Gray", 8, "Solid black", {}, 0, 1, 78, 0},
                      TFrameCase{"GreyWhite", "Gray", 8, "Solid white", {}, 0, 1, 78, 255},
                      TFrameCase{"OneBitBlack", "Gray", 1, "Solid black", {}, 0, 1, 78, 0},
                      TFrameCase{"OneBitWhitePadded", "Gray", 1, "Solid white", {}, 3, 1, 75, 255},
                      TFrameCase{"SixteenBitWhite", "Gray", 16, "Solid white", {}, 0, 1, 78, 255},
                      TFrameCase{"ColourWhitePadded", "Color", 8, "Solid white", {}, 5, 3, 73, 255},
                      TFrameCase{"ThreePassWhite", "Color", 8, "Solid white", {{"three-pass", true}}, 0, 3, 78, 255},
                      TFrameCase{"HandScannerBlack", "Gray", 8, "Solid black", {{"hand-scanner", true}}, 0, 1, 108, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane::test
