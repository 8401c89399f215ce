#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "platform/camera/CameraCapture.h"
#include "platform/camera/FrameConversion.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace kestrane {
namespace {

using TRgb = std::array<std::uint8_t, 3>;

TRgb FirstPixel(const TRawPicture& picture) { return {picture.Pixels[0], picture.Pixels[1], picture.Pixels[2]}; }

struct TFrameCase {
  const char* What;
  cv::Mat Frame;
  std::optional<TRgb> Expected;  // nullopt: no picture
};

void PrintTo(const TFrameCase& c, std::ostream* out) { *out << c.What; }

class FrameConversion : public ::testing::TestWithParam<TFrameCase> {};

TEST_P(FrameConversion, GivesRgbPictures) {
  const TFrameCase& c = GetParam();
  TRawPicture picture{1, 1, 3, {9, 9, 9}};
  const bool converted = FrameToPicture(c.Frame, picture);
  if (!c.Expected) {
    EXPECT_FALSE(converted);
    EXPECT_EQ(FirstPixel(picture), (TRgb{9, 9, 9}));  // left as it was
    return;
  }
  ASSERT_TRUE(converted);
  EXPECT_TRUE(picture.Valid());
  EXPECT_EQ(picture.Channels, 3);
  EXPECT_EQ(picture.Width, c.Frame.cols);
  EXPECT_EQ(picture.Height, c.Frame.rows);
  EXPECT_EQ(FirstPixel(picture), *c.Expected);
  const std::size_t last = picture.Pixels.size() - 3;
  EXPECT_EQ((TRgb{picture.Pixels[last], picture.Pixels[last + 1], picture.Pixels[last + 2]}), *c.Expected);
}

cv::Mat Region() {
  // A region of a larger frame: its rows are not packed.
  static cv::Mat whole(8, 8, CV_8UC3, cv::Scalar(0, 255, 0));
  return whole(cv::Rect(2, 2, 3, 3));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameConversion,
    ::testing::Values(TFrameCase{"BGR red stays red", cv::Mat(4, 6, CV_8UC3, cv::Scalar(0, 0, 255)), TRgb{255, 0, 0}},
                      TFrameCase{"grey becomes the same level in every colour", cv::Mat(3, 5, CV_8UC1, cv::Scalar(77)),
                                 TRgb{77, 77, 77}},
                      TFrameCase{"BGRA drops its alpha", cv::Mat(2, 2, CV_8UC4, cv::Scalar(255, 0, 0, 10)),
                                 TRgb{0, 0, 255}},
                      TFrameCase{"a region of a frame", Region(), TRgb{0, 255, 0}},
                      TFrameCase{"sixteen bits", cv::Mat(2, 2, CV_16UC3, cv::Scalar(1, 2, 3)), std::nullopt},
                      TFrameCase{"two channels", cv::Mat(2, 2, CV_8UC2, cv::Scalar(1, 2)), std::nullopt},
                      TFrameCase{"no frame", cv::Mat(), std::nullopt}));

// Frames of a made-up camera, read through OpenCV's image-sequence back end.
class ImageSequence : public ::testing::Test {
 protected:
  std::string Write(const std::vector<cv::Scalar>& colours) {
    for (std::size_t i = 0; i < colours.size(); ++i)
      cv::imwrite((folder_.path() / cv::format("frame%02zu.png", i)).string(), cv::Mat(24, 32, CV_8UC3, colours[i]));
    return (folder_.path() / "frame%02d.png").string();
  }

  TCameraCapture::TOpener Sequence(const std::string& pattern) {
    return [pattern] { return OpenCaptureSource(pattern, cv::CAP_IMAGES); };
  }

  test::TempDir folder_;
};

TEST_F(ImageSequence, KeepsTheNewestFrameAfterTheLast) {
  const std::string pattern = Write({cv::Scalar(255, 0, 0), cv::Scalar(0, 0, 255)});
  TCameraCapture capture(Sequence(pattern));
  EXPECT_EQ(capture.FrameWidth(), 32);
  EXPECT_EQ(capture.FrameHeight(), 24);
  ASSERT_TRUE(test::WaitUntil([&] { return capture.Ended(); }));
  const auto frame = capture.LatestFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Width, 32);
  EXPECT_EQ(FirstPixel(*frame), (TRgb{255, 0, 0}));  // the second frame, red
}

TEST_F(ImageSequence, OneCaptureAtATime) {
  const std::string pattern = Write({cv::Scalar(0, 255, 0)});
  {
    TCameraCapture first(Sequence(pattern));
    EXPECT_TRUE(TCameraCapture::Busy());
    try {
      TCameraCapture second(Sequence(pattern));
      ADD_FAILURE() << "a second capture was opened";
    } catch (const ECameraError& error) {
      EXPECT_STREQ(error.what(), "The camera is already capturing for another scan job.");
    }
    // The refused capture took nothing from the running one.
    ASSERT_TRUE(test::WaitUntil([&] { return first.LatestFrame().has_value(); }));
  }
  EXPECT_FALSE(TCameraCapture::Busy());
  TCameraCapture again(Sequence(pattern));
  EXPECT_TRUE(TCameraCapture::Busy());
}

TEST_F(ImageSequence, ASourceThatCannotBeOpenedFreesTheCapture) {
  try {
    TCameraCapture capture(Sequence((folder_.path() / "none%02d.png").string()));
    ADD_FAILURE() << "a missing sequence was opened";
  } catch (const ECameraError& error) {
    EXPECT_STREQ(error.what(), "Could not initialize capturing from camera!");
  }
  EXPECT_FALSE(TCameraCapture::Busy());
  EXPECT_THROW(TCameraCapture([]() -> std::unique_ptr<ICaptureSource> { return nullptr; }), ECameraError);
  EXPECT_FALSE(TCameraCapture::Busy());
}

TEST(CameraDevice, APathThatIsNoCameraCannotBeOpened) {
  EXPECT_THROW(OpenCameraDevice("/dev/null"), ECameraError);
}

}  // namespace
}  // namespace kestrane
