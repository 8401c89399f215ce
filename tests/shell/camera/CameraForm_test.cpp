#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QToolButton>

#include <vector>

#include "shell/CameraForm.h"
#include "shell/QtTestApplication.h"
#include "support/StillCamera.h"

namespace kestrane {
namespace {

// A camera that delivers one red picture, 160 x 120.
class CameraWindow : public ::testing::Test {
 protected:
  static TfrmCamera::TSourceOpener Sequence() {
    return [](const TVideoInput&) {
      return std::make_unique<test::TStillCamera>(std::vector{test::SolidPicture(160, 120, {255, 0, 0})});
    };
  }

  // Shows the window as a job does, runs `step` while it is up, and gives what the window told when it
  // closed: the picture taken, or nullopt.
  static std::optional<TRawPicture> ShowAndRun(TfrmCamera& form, const std::function<void()>& step) {
    std::optional<std::optional<TRawPicture>> told;
    form.Show([&](std::optional<TRawPicture> picture) { told = std::move(picture); });
    EXPECT_TRUE(form.isVisible());
    step();
    EXPECT_TRUE(test::RunEventsUntil([&] { return told.has_value(); }));
    return told ? *told : std::nullopt;
  }

  const TVideoInput input_{"Test Camera", "/dev/video0"};
};

TEST_F(CameraWindow, IsTheFramesSizeWithTheButtonCentredBelow) {
  TfrmCamera form(nullptr, Sequence());
  form.StartCapture(input_);
  EXPECT_FALSE(ShowAndRun(form, [&] {
    EXPECT_EQ(form.size(), QSize(160, 120 + 64));
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 0, 160, 120));
    EXPECT_EQ(form.SpeedButton1->geometry(), QRect(80 - 32, 120, 64, 64));
    // The preview shows the camera's picture.
    EXPECT_TRUE(test::RunEventsUntil([&] { return !form.Image1->pixmap().isNull(); }));
    form.reject();
  }));
}

TEST_F(CameraWindow, TheButtonTakesThePicture) {
  TfrmCamera form(nullptr, Sequence());
  form.StartCapture(input_);
  const std::optional<TRawPicture> picture = ShowAndRun(form, [&] {
    ASSERT_TRUE(test::RunEventsUntil([&] { return !form.Image1->pixmap().isNull(); }));
    form.SpeedButton1->click();
  });
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Width, 160);
  EXPECT_EQ(picture->Height, 120);
  EXPECT_EQ(picture->Pixels[0], 255);
  EXPECT_EQ(picture->Pixels[1], 0);
  EXPECT_EQ(picture->Pixels[2], 0);
  form.StopCapture();
  EXPECT_FALSE(TCameraCapture::Busy());
}

TEST_F(CameraWindow, ClosingTakesNoPictureAndReleasesTheCamera) {
  auto form = std::make_unique<TfrmCamera>(nullptr, Sequence());
  form->StartCapture(input_);
  EXPECT_TRUE(TCameraCapture::Busy());
  EXPECT_FALSE(ShowAndRun(*form, [&] { form->close(); }));
  form->StopCapture();
  EXPECT_FALSE(TCameraCapture::Busy());
  // A second window may take the camera now; a window that goes releases it too.
  form = std::make_unique<TfrmCamera>(nullptr, Sequence());
  form->StartCapture(input_);
  form.reset();
  EXPECT_FALSE(TCameraCapture::Busy());
}

TEST_F(CameraWindow, ShownForAJobItReturnsAtOnceAndTellsWhatWasTaken) {
  TfrmCamera form(nullptr, Sequence());
  form.StartCapture(input_);
  std::vector<std::optional<TRawPicture>> taken;
  form.Show([&](std::optional<TRawPicture> picture) { taken.push_back(std::move(picture)); });
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.windowModality(), Qt::ApplicationModal);
  ASSERT_TRUE(test::RunEventsUntil([&] { return !form.Image1->pixmap().isNull(); }));
  form.SpeedButton1->click();
  ASSERT_EQ(taken.size(), 1u);
  ASSERT_TRUE(taken[0]);
  EXPECT_EQ(taken[0]->Width, 160);
  EXPECT_FALSE(form.isVisible());

  // Shown again and closed by its job: nothing taken; closing a hidden window does nothing.
  form.Show([&](std::optional<TRawPicture> picture) { taken.push_back(std::move(picture)); });
  form.Close();
  form.Close();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_FALSE(taken[1]);
}

// A camera that never delivers a frame.
class TSilentSource final : public ICaptureSource {
 public:
  bool Read(TRawPicture&) override { return false; }
  int FrameWidth() const override { return 0; }
  int FrameHeight() const override { return 0; }
};

TEST_F(CameraWindow, WithoutAFrameTheButtonDoesNothing) {
  TfrmCamera form(nullptr, [](const TVideoInput&) { return std::make_unique<TSilentSource>(); });
  form.StartCapture(input_);
  EXPECT_FALSE(ShowAndRun(form, [&] {
    // The camera told no size: the window keeps its design size.
    EXPECT_EQ(form.size(), QSize(649, 358 + 64));
    form.SpeedButton1->click();
    QApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    form.reject();
  }));
}

TEST_F(CameraWindow, ASecondCaptureIsRefused) {
  TfrmCamera first(nullptr, Sequence());
  first.StartCapture(input_);
  TfrmCamera second(nullptr, Sequence());
  EXPECT_THROW(second.StartCapture(input_), ECameraError);
  first.StopCapture();
  EXPECT_NO_THROW(second.StartCapture(input_));
}

}  // namespace
}  // namespace kestrane
