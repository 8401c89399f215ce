// Whole camera "scan_job" requests through a real dispatcher: the camera is an image sequence read by
// the process's real capture, the window is driven by the test in place of the user.

#include <gtest/gtest.h>

#include <atomic>

#include "CameraPage.h"
#include "ScanPage.h"
#include "ScanReplies.h"

namespace kestrane::test {
namespace {

// The request id that each reply must carry.
constexpr const char* kCameraId = "camera1";

class CameraJob : public ::testing::Test {
 protected:
  // The page is built from the camera's seams, so its inputs come from the temp sysfs tree and its
  // windows are test windows; allowing kCameraName lets the name that CameraScan puts in every
  // request through.
  CameraJob() : page_(camera_.Seams()) { page_.Allow(kCameraName); }

  // Declared before page_ because members are built in this order, and page_ calls camera_.Seams()
  // while it is constructed.
  TTestCamera camera_;
  TScanPage page_;
};

// --- the picture in each format --------------------------------------------------------------

enum class TCameraKind { Jpeg, Png, Tiff, Pdf };

struct TCameraCase {
  const char* name;
  Json data;
  TCameraKind kind;
  int width, height;  // pixels; points for a PDF
  int bpp;
};

// gtest prints only the row's name for a failing parameter.
void PrintTo(const TCameraCase& row, std::ostream* out) { *out << row.name; }

class CameraFormats : public CameraJob, public ::testing::WithParamInterface<TCameraCase> {};

TEST_P(CameraFormats, SendThePictureAsTheOneLastResult) {
  const TCameraCase& row = GetParam();
  page_.Send(kCameraId, CameraScan(row.data));
  ASSERT_TRUE(camera_.TakePicture(page_));
  const TReplies replies = Collect(page_, kCameraId);
  EXPECT_EQ(replies.first, Starting(kCameraId));
  EXPECT_EQ(replies.texts, (std::vector<Json>{Last(kCameraId)}));
  ASSERT_EQ(replies.binaries.size(), 1u);
  const std::string& bytes = replies.binaries[0];
  // A PDF is checked by its page size in points; the other formats are checked by their decoded
  // pixels.
  if (row.kind == TCameraKind::Pdf) {
    TempDir dir;
    const auto pages = ReadPdf(dir.Write("camera.pdf", bytes));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].Width, row.width);
    EXPECT_EQ(pages[0].Height, row.height);
  } else {
    std::vector<BYTE> data(bytes.begin(), bytes.end());
    FIMEMORY* memory = FreeImage_OpenMemory(data.data(), static_cast<DWORD>(data.size()));
    // Indexed by the kind's value: Jpeg 0, Png 1, Tiff 2. The Pdf row never reaches this branch.
    const FREE_IMAGE_FORMAT expected[] = {FIF_JPEG, FIF_PNG, FIF_TIFF};
    EXPECT_EQ(FreeImage_GetFileTypeFromMemory(memory, 0), expected[static_cast<int>(row.kind)]);
    FreeImage_CloseMemory(memory);
    const TDecoded decoded = Decode(bytes);
    EXPECT_EQ(decoded.pages, 1);
    EXPECT_EQ(decoded.width, row.width);
    EXPECT_EQ(decoded.height, row.height);
    EXPECT_EQ(decoded.bpp, row.bpp);
  }
  // Each handler is gone once the last reply is sent.
  EXPECT_EQ(page_.LiveHandlers(), 0u);
  // The camera is free for the next job.
  EXPECT_TRUE(WaitUntil([] { return !TCameraCapture::Busy(); }));
}

// Each case is named after its row, which gives readable test names such as
// TestCamera/CameraFormats.Pdf.
INSTANTIATE_TEST_SUITE_P(
    TestCamera, CameraFormats,
    ::testing::Values(TCameraCase{"Jpeg", {{"output_image_format", 0}}, TCameraKind::Jpeg, 160, 120, 24},
                      TCameraCase{"Png", Json::object(), TCameraKind::Png, 160, 120, 24},
                      TCameraCase{"GreyPng", {{"pixel_mode", 0}}, TCameraKind::Png, 160, 120, 8},
                      // Turned a quarter clockwise, as the page asks.
                      TCameraCase{"GreyPngTurned", {{"pixel_mode", 0}, {"rot_angle", 90}}, TCameraKind::Png, 120, 160, 8},
                      TCameraCase{"BlackAndWhitePng", {{"pixel_mode", 2}}, TCameraKind::Png, 160, 120, 1},
                      TCameraCase{"Tiff", {{"output_image_format", 2}}, TCameraKind::Tiff, 160, 120, 24},
                      // 160 x 120 pixels taken as 96 dpi: 120 x 90 points.
                      TCameraCase{"Pdf", {{"output_image_format", 3}}, TCameraKind::Pdf, 120, 90, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The test camera's frames are solid 255,0,0. The default format from CameraScan decodes as PNG,
// as the Png row shows, and pixel 10,10 lies well inside 160 x 120.
TEST_F(CameraJob, TheRedPictureStaysRed) {
  page_.Send(kCameraId, CameraScan(Json::object()));
  ASSERT_TRUE(camera_.TakePicture(page_));
  const TReplies replies = Collect(page_, kCameraId);
  ASSERT_EQ(replies.binaries.size(), 1u);
  const std::string& bytes = replies.binaries[0];
  std::vector<BYTE> data(bytes.begin(), bytes.end());
  FIMEMORY* memory = FreeImage_OpenMemory(data.data(), static_cast<DWORD>(data.size()));
  FIBITMAP* picture = FreeImage_LoadFromMemory(FIF_PNG, memory, 0);
  ASSERT_NE(picture, nullptr);
  RGBQUAD colour{};
  ASSERT_TRUE(FreeImage_GetPixelColor(picture, 10, 10, &colour));
  EXPECT_EQ(colour.rgbRed, 255);
  EXPECT_EQ(colour.rgbGreen, 0);
  EXPECT_EQ(colour.rgbBlue, 0);
  FreeImage_Unload(picture);
  FreeImage_CloseMemory(memory);
}

// --- failures --------------------------------------------------------------------------------

TEST_F(CameraJob, AWindowClosedWithoutAPictureIsTheCancelError) {
  // Closing the window before any picture calls the callback with no picture.
  page_.Send(kCameraId, CameraScan(Json::object()));
  ASSERT_TRUE(camera_.CloseWindow(page_));
  const TReplies replies = Collect(page_, kCameraId);
  EXPECT_EQ(replies.first, Starting(kCameraId));
  EXPECT_TRUE(replies.binaries.empty());
  EXPECT_EQ(replies.texts, (std::vector<Json>{Error(kCameraId, "Video scan job was canceled by the user"), Last(kCameraId)}));
  // Checked at once, not awaited: the camera is already free when the error is sent.
  EXPECT_FALSE(TCameraCapture::Busy());
}

// A page of its own with a conversion that returns empty bytes, so the picture is taken but
// nothing can be sent.
TEST_F(CameraJob, AConversionThatGivesNothingIsAnError) {
  TScanJobSeams seams = camera_.Seams();
  seams.conversions.convertCamera = [](const TRawPicture&, const TScanOptions&) { return TImageBytes{}; };
  TScanPage page(seams);
  page.Allow(kCameraName);
  page.Send(kCameraId, CameraScan(Json::object()));
  ASSERT_TRUE(camera_.TakePicture(page));
  const TReplies replies = Collect(page, kCameraId);
  EXPECT_TRUE(replies.binaries.empty());
  const Json failed = Error(kCameraId, "Could not perform video scan job. Image conversion failed.");
  EXPECT_EQ(replies.texts, (std::vector<Json>{failed, Last(kCameraId)}));
}

// The name is allowed, but the sysfs tree lists only "Test Camera", so the lookup fails and the
// camera stays free.
TEST_F(CameraJob, AnAllowedNameThatNoInputHasIsNotFound) {
  page_.Allow("Back Camera");
  EXPECT_EQ(Refused(page_, CameraScan({{"video_device_name", "Back Camera"}}), kCameraId),
            "Could not perform video scan job. Video device name `Back Camera` was not found.");
  EXPECT_FALSE(TCameraCapture::Busy());
}

// "TEST CAMERA" matches the listed "Test Camera" only if the comparison ignores case.
TEST_F(CameraJob, TheNameIsFoundIgnoringCase) {
  page_.Allow("TEST CAMERA");
  page_.Send(kCameraId, CameraScan({{"video_device_name", "TEST CAMERA"}}));
  ASSERT_TRUE(camera_.TakePicture(page_));
  EXPECT_EQ(Collect(page_, kCameraId).binaries.size(), 1u);
}

// Waits until the first window is shown, so the second request, under another id, meets a busy
// camera.
TEST_F(CameraJob, ASecondCameraJobWhileOneCapturesIsRefused) {
  page_.Send(kCameraId, CameraScan(Json::object()));
  ASSERT_TRUE(WaitUntil([&] { return camera_.Shown(); }));
  EXPECT_EQ(Refused(page_, CameraScan(Json::object()), "camera2"),
            "Could not perform video scan job. The camera is already capturing for another scan job.");
  // The first job keeps its camera and ends as usual.
  ASSERT_TRUE(camera_.TakePicture(page_));
  const TReplies replies = Collect(page_, kCameraId);
  EXPECT_EQ(replies.binaries.size(), 1u);
}

TEST_F(CameraJob, WithoutAWindowCameraJobsAreNotServed) {
  TScanJobSeams seams = camera_.Seams();
  // With no window factory, the request is refused before any capture starts.
  seams.cameraWindow = nullptr;
  TScanPage page(seams);
  page.Allow(kCameraName);
  EXPECT_EQ(Refused(page, CameraScan(Json::object()), kCameraId),
            "Could not perform video scan job. No camera window can be shown.");
}

}  // namespace
}  // namespace kestrane::test
