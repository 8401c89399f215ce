/*
 * Tests two things. First, the conversion of driver frames (RGB24, BGR24, GREY) into packed
 * three-channel RGB pictures, including padded and short rows. Second, TCameraCapture over sources
 * given by an opener function. TStillCamera serves a fixed list of pictures and then ends. The
 * capture holds one process-wide slot, reported by the static Busy. It is taken on construction
 * and released when the capture is destroyed or when opening throws.
 */
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <functional>

#include "platform/camera/CameraCapture.h"
#include "platform/camera/FrameConversion.h"
#include "support/StillCamera.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane {
namespace {

using test::TRgb;

// Reads the first three bytes, so it assumes a packed three-channel picture.
TRgb FirstPixel(const TRawPicture& picture) { return {picture.Pixels[0], picture.Pixels[1], picture.Pixels[2]}; }
TRgb LastPixel(const TRawPicture& picture) {
  // The last pixel starts three bytes before the end; for 32x24 RGB that is byte 2301 of 2304.
  const std::size_t last = picture.Pixels.size() - 3;
  return {picture.Pixels[last], picture.Pixels[last + 1], picture.Pixels[last + 2]};
}

// A frame as the driver hands it over: `rows` rows of `step` bytes, each starting with the pixel's bytes
// `pixel` repeated `width` times; the padding after them is 0xEE, which must never show.
std::vector<std::uint8_t> Frame(std::vector<std::uint8_t> pixel, int width, int rows, std::size_t step) {
  // Each row holds width pixels, then 0xEE up to step bytes, so step must be at least width times
  // the pixel size. Frame({0, 255, 0}, 3, 3, 16) gives 9 pixel bytes and 7 padding bytes per row,
  // 48 in all.
  std::vector<std::uint8_t> data;
  for (int y = 0; y < rows; ++y) {
    std::size_t row = 0;
    for (int x = 0; x < width; ++x, row += pixel.size()) data.insert(data.end(), pixel.begin(), pixel.end());
    data.resize(data.size() + (step - row), 0xEE);
  }
  return data;
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> data, std::size_t bytes) {
  // Frame({4, 5, 6}, 3, 2, 16) is 32 bytes. Cutting 7 leaves 25, which is 16 plus the last row's 9
  // pixel bytes. Cutting 8 leaves one byte short.
  data.resize(data.size() - bytes);
  return data;
}

struct TFrameCase {
  const char* What;
  TFrameLayout Layout;
  std::vector<std::uint8_t> Data;
  std::optional<TRgb> Expected;  // nullopt: no picture
};

void PrintTo(const TFrameCase& c, std::ostream* out) { *out << c.What; }

class FrameConversion : public ::testing::TestWithParam<TFrameCase> {};

TEST_P(FrameConversion, GivesPackedRgbPictures) {
  const TFrameCase& c = GetParam();
  // Pre-filled with a 1x1 grey 9 picture, so a failed conversion can be seen to leave the target
  // unchanged.
  TRawPicture picture{1, 1, 3, {9, 9, 9}};
  const bool converted = FrameToPicture(c.Layout, c.Data, picture);
  if (!c.Expected) {
    EXPECT_FALSE(converted);
    EXPECT_EQ(FirstPixel(picture), (TRgb{9, 9, 9}));  // left as it was
    return;
  }
  ASSERT_TRUE(converted);
  EXPECT_TRUE(picture.Valid());
  EXPECT_EQ(picture.Channels, 3);
  EXPECT_EQ(picture.Width, c.Layout.Width);
  EXPECT_EQ(picture.Height, c.Layout.Height);
  // Every frame is one colour, so the first and last pixel both match only if each row's padding
  // bytes (0xEE) were skipped.
  EXPECT_EQ(FirstPixel(picture), *c.Expected);
  EXPECT_EQ(LastPixel(picture), *c.Expected);
}

// Layouts below are {width, height, format, line length}. A line length of 0 stands for packed
// rows, e.g. 6 x 3 = 18 bytes for RGB.
constexpr std::uint32_t kRgb = V4L2_PIX_FMT_RGB24;
constexpr std::uint32_t kBgr = V4L2_PIX_FMT_BGR24;
constexpr std::uint32_t kGrey = V4L2_PIX_FMT_GREY;

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameConversion,
    ::testing::Values(
        TFrameCase{"RGB red stays red", {6, 4, kRgb, 18}, Frame({255, 0, 0}, 6, 4, 18), TRgb{255, 0, 0}},
        TFrameCase{"packed rows may say no line length", {6, 4, kRgb, 0}, Frame({1, 2, 3}, 6, 4, 18), TRgb{1, 2, 3}},
        TFrameCase{"BGR red becomes red", {5, 3, kBgr, 15}, Frame({0, 0, 255}, 5, 3, 15), TRgb{255, 0, 0}},
        TFrameCase{"grey becomes the same level in every colour", {5, 3, kGrey, 5}, Frame({77}, 5, 3, 5),
                   TRgb{77, 77, 77}},
        TFrameCase{"padded rows skip their padding", {3, 3, kRgb, 16}, Frame({0, 255, 0}, 3, 3, 16), TRgb{0, 255, 0}},
        // The last row ends where its pixels end: a driver need not send the padding after it.
        TFrameCase{"the last row without its padding", {3, 2, kRgb, 16}, Cut(Frame({4, 5, 6}, 3, 2, 16), 7),
                   TRgb{4, 5, 6}},
        TFrameCase{"the last row short of its pixels", {3, 2, kRgb, 16}, Cut(Frame({4, 5, 6}, 3, 2, 16), 8),
                   std::nullopt},
        TFrameCase{"a short frame", {6, 4, kRgb, 18}, Frame({255, 0, 0}, 6, 3, 18), std::nullopt},
        TFrameCase{"rows shorter than the width", {6, 4, kRgb, 12}, Frame({255, 0, 0}, 4, 4, 12), std::nullopt},
        TFrameCase{"a format it does not read", {2, 2, V4L2_PIX_FMT_YUYV, 4}, Frame({1, 2}, 2, 2, 4), std::nullopt},
        TFrameCase{"no size", {0, 0, kRgb, 0}, {}, std::nullopt}));

// The capture over a camera that delivers the given pictures and then ends.
TCameraCapture::TOpener Still(std::vector<TRawPicture> frames) {
  // Each call to the opener makes a new camera from its own copy of the frames.
  return [frames] { return std::make_unique<test::TStillCamera>(frames); };
}

TEST(Capture, KeepsTheNewestFrameAfterTheLast) {
  // The size is known as soon as the capture is constructed. Once the source has ended,
  // LatestFrame is the last picture delivered.
  TCameraCapture capture(Still({test::SolidPicture(32, 24, {0, 0, 255}), test::SolidPicture(32, 24, {255, 0, 0})}));
  EXPECT_EQ(capture.FrameWidth(), 32);
  EXPECT_EQ(capture.FrameHeight(), 24);
  ASSERT_TRUE(test::WaitUntil([&] { return capture.Ended(); }));
  const auto frame = capture.LatestFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Width, 32);
  EXPECT_EQ(FirstPixel(*frame), (TRgb{255, 0, 0}));  // the second frame, red
}

TEST(Capture, OneCaptureAtATime) {
  const auto green = Still({test::SolidPicture(8, 8, {0, 255, 0})});
  {
    TCameraCapture first(green);
    // Busy is static, so a second capture is refused with ECameraError while the first exists, and
    // its failure leaves the first one running.
    EXPECT_TRUE(TCameraCapture::Busy());
    try {
      TCameraCapture second(green);
      ADD_FAILURE() << "a second capture was opened";
    } catch (const ECameraError& error) {
      EXPECT_STREQ(error.what(), "The camera is already capturing for another scan job.");
    }
    // The refused capture took nothing from the running one.
    ASSERT_TRUE(test::WaitUntil([&] { return first.LatestFrame().has_value(); }));
  }
  // Leaving the block destroyed the first capture, which frees the slot for a new one.
  EXPECT_FALSE(TCameraCapture::Busy());
  TCameraCapture again(green);
  EXPECT_TRUE(TCameraCapture::Busy());
}

// Paths that are no camera: a device that is no video device, nothing there, a plain file.
struct TNoCameraCase {
  const char* What;
  std::function<std::string(const test::TempDir&)> Path;
};

void PrintTo(const TNoCameraCase& c, std::ostream* out) { *out << c.What; }

class NoCamera : public ::testing::TestWithParam<TNoCameraCase> {};

TEST_P(NoCamera, CannotBeOpenedAndFreesTheCapture) {
  test::TempDir folder;
  const std::string path = GetParam().Path(folder);
  try {
    // The opener fails inside the constructor, which throws the generic message and must release
    // the slot it took.
    TCameraCapture capture([&] { return OpenCameraDevice(path); });
    ADD_FAILURE() << path << " was opened as a camera";
  } catch (const ECameraError& error) {
    EXPECT_STREQ(error.what(), "Could not initialize capturing from camera!");
  }
  EXPECT_FALSE(TCameraCapture::Busy());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, NoCamera,
    ::testing::Values(TNoCameraCase{"a device", [](const test::TempDir&) { return std::string("/dev/null"); }},
                      TNoCameraCase{"nothing", [](const test::TempDir& folder) { return (folder / "video9").string(); }},
                      TNoCameraCase{"a file", [](const test::TempDir& folder) {
                                      return folder.Write("video0", "not a camera").string();
                                    }}));

TEST(Capture, ASourceThatIsNotThereFreesTheCapture) {
  // An opener that returns nullptr is treated as a failed open, and the slot is freed too.
  EXPECT_THROW(TCameraCapture([]() -> std::unique_ptr<ICaptureSource> { return nullptr; }), ECameraError);
  EXPECT_FALSE(TCameraCapture::Busy());
}

}  // namespace
}  // namespace kestrane
