// A page that goes away while its camera job runs: with the window open the window closes and the
// camera is released; during the conversion the result goes nowhere. Either way the next camera job
// works. Built under the sanitizers too.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/scanning/CameraPage.h"

namespace kestrane::test {
namespace {

constexpr const char* kCameraId = "camera1";

bool TakesAgain(TTestCamera& camera) {
  TScanPage page(camera.Seams());
  page.Allow(kCameraName);
  page.Send(kCameraId, CameraScan(Json::object()));
  if (!camera.TakePicture(page)) return false;
  const auto frames = page.WaitForEnd();
  return frames.size() == 3 && frames[1].binary;
}

TEST(CameraDetach, WhileTheWindowIsOpen) {
  TTestCamera camera;
  {
    TScanPage page(camera.Seams());
    page.Allow(kCameraName);
    page.Send(kCameraId, CameraScan(Json::object()));
    ASSERT_TRUE(WaitUntil([&] { return camera.Shown(); }));
    ASSERT_TRUE(TCameraCapture::Busy());
    page.Close();
    EXPECT_TRUE(WaitUntil([&] { return !camera.Shown() && !TCameraCapture::Busy(); }));
  }
  EXPECT_TRUE(TakesAgain(camera));
}

TEST(CameraDetach, DuringTheConversion) {
  TTestCamera camera;
  std::atomic<bool> converting{false}, release{false};
  TScanJobSeams seams = camera.Seams();
  seams.conversions.convertCamera = [&](const TRawPicture&, const TScanOptions&) {
    converting = true;
    EXPECT_TRUE(WaitUntil([&] { return release.load(); }));
    return TImageBytes{1, 2, 3};
  };
  {
    TScanPage page(seams);
    page.Allow(kCameraName);
    page.Send(kCameraId, CameraScan(Json::object()));
    ASSERT_TRUE(camera.TakePicture(page));
    ASSERT_TRUE(WaitUntil([&] { return converting.load(); }));
    const int posts = page.gui.Posts();
    // The page goes away on a thread of its own: the job it drops waits for its converter.
    std::thread closer([&] { page.Close(); });
    // The handler has cancelled its job (which posts the window's closing) before the result is ready.
    EXPECT_TRUE(WaitUntil([&] { return page.gui.Posts() > posts; }));
    release = true;
    closer.join();
  }
  EXPECT_FALSE(TCameraCapture::Busy());
  EXPECT_TRUE(TakesAgain(camera));
}

}  // namespace
}  // namespace kestrane::test
