// Whole "scan_job" requests through a real dispatcher, scanning from SANE's test backend: the replies a
// page receives, the pictures in them, and every way a scan can fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/AppIdentity.h"
#include "ScanPage.h"
#include "ScanReplies.h"
#include "fixtures/PdfImages.h"
#include "server/imaging/ScanPictureCodec.h"
#include "server/imaging/ScanToPdf.h"
#include "server/scanning/ScanJobHandler.h"

namespace kestrane::test {
namespace {

// The request id. Text replies carry it as "id", and each binary reply ends with its bytes, which
// is how Collect sorts frames by request.
constexpr const char* kScanId = "scan1";

// Base request: test:0 at 25 dpi, which keeps pictures small, with format 1, the lossless single
// picture used as the reference. Each key in `extra` replaces or adds a field.
Json Scan(const Json& extra) {
  Json data = {{"scanner_name", "test:0"}, {"resolution", 25}, {"output_image_format", 1}};
  for (const auto& [key, value] : extra.items()) data[key] = value;
  return data;
}

// Sets test-backend options on the job's device after the job's own.
TScanJobSeams Configure(std::vector<std::pair<std::string, std::string>> options) {
  TScanJobSeams seams;
  // The options are captured by copy, so the seam stays usable after the caller's vector is gone.
  // A failing ASSERT only leaves this lambda, skipping the options after it.
  seams.configureDevice = [options](TSaneDevice& device) {
    for (const auto& [name, value] : options) ASSERT_TRUE(device.SetString(name, value)) << name;
  };
  return seams;
}

// --- the scan table ----------------------------------------------------------------------------

enum class TScanKind { Png, Tiff, Pdf };  // Png: any one-page picture

// One scan case: `binaries` is how many binary replies the request gets, `kind` picks how each is
// checked.
struct TScanCase {
  const char* name;
  Json data;
  std::size_t binaries;
  TScanKind kind;
  int pages;  // in each binary
};

void PrintTo(const TScanCase& row, std::ostream* out) { *out << row.name; }

class ScanTable : public ::testing::TestWithParam<TScanCase> {};

// A successful scan replies Starting first and then only the Last text, with every picture in
// binaries between them.
TEST_P(ScanTable, SendsItsPagesAndEnds) {
  const TScanCase& row = GetParam();
  TScanPage page;
  page.Send(kScanId, Scan(row.data));
  const TReplies replies = Collect(page, kScanId);
  EXPECT_EQ(replies.first, Starting(kScanId));
  EXPECT_EQ(replies.texts, (std::vector<Json>{Last(kScanId)}));
  // ASSERT stops the case here, so a wrong count does not go on to decode replies that are
  // missing.
  ASSERT_EQ(replies.binaries.size(), row.binaries);
  for (const auto& bytes : replies.binaries) {
    if (row.kind == TScanKind::Pdf) {
      EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
      EXPECT_EQ(PdfPages(bytes), static_cast<std::size_t>(row.pages));
    } else {
      const TDecoded decoded = Decode(bytes);
      EXPECT_EQ(decoded.pages, row.pages);
      // The width traces as 80 / 25.4 = 3.15 inches, and 3.15 x 25 = 78.7, kept as 78 whole
      // pixels.
      EXPECT_EQ(decoded.width, 78);  // 80 mm at 25 dpi
    }
  }
  // Once the request has ended, its handler is gone from the manager.
  EXPECT_EQ(page.LiveHandlers(), 0u);
}

// Format 0 is JPEG, 1 PNG, 2 TIFF and 3 PDF. A feeder count of 0 or -1 scans until the test
// backend's feeder runs out, which is 10 pages. JPEG and PNG send each page as its own binary,
// while TIFF and PDF gather all of them into one.
INSTANTIATE_TEST_SUITE_P(
    TestBackend, ScanTable,
    ::testing::Values(
        TScanCase{"FlatbedPng", Json::object(), 1, TScanKind::Png, 1},
        TScanCase{"FlatbedJpeg", {{"output_image_format", 0}}, 1, TScanKind::Png, 1},
        TScanCase{"FeederJpegCountThree", {{"output_image_format", 0}, {"enable_feeder", true}, {"feeder_count", 3}}, 3,
                  TScanKind::Png, 1},
        // Without the feeder asked for, one page from the flatbed even when a count is given.
        TScanCase{"FlatbedIgnoresTheCount", {{"feeder_count", 3}}, 1, TScanKind::Png, 1},
        TScanCase{"FeederCountThree", {{"enable_feeder", true}, {"feeder_count", 3}}, 3, TScanKind::Png, 1},
        TScanCase{"FeederUntilEmpty", {{"enable_feeder", true}, {"feeder_count", 0}}, 10, TScanKind::Png, 1},
        TScanCase{"FeederTiff", {{"enable_feeder", true}, {"feeder_count", -1}, {"output_image_format", 2}}, 1,
                  TScanKind::Tiff, 10},
        TScanCase{"FeederPdf", {{"enable_feeder", true}, {"feeder_count", 0}, {"output_image_format", 3}}, 1,
                  TScanKind::Pdf, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// --- JPEG pages ---------------------------------------------------------------------------------

// The one picture of a scan of the test backend's colour pattern.
std::string ScannedPicture(const Json& data) {
  // Uses EXPECT rather than ASSERT, so a wrong count still lets the caller continue, with an empty
  // string when nothing came.
  TScanPage page(Configure({{"test-picture", "Color pattern"}}));
  page.Send(kScanId, Scan(data));
  const TReplies replies = Collect(page, kScanId);
  EXPECT_EQ(replies.binaries.size(), 1u);
  return replies.binaries.empty() ? std::string() : replies.binaries[0];
}

// The JPEG has the same size as the PNG of the same scan. With no quality sent, its bytes equal
// those of quality 100, and quality 30 gives a smaller file.
TEST(ScanJpeg, PagesComeWholeAtTheQualityAskedAndAtFullQualityByDefault) {
  const std::string png = ScannedPicture(Json::object());
  const std::string byDefault = ScannedPicture({{"output_image_format", 0}});
  const std::string best = ScannedPicture({{"output_image_format", 0}, {"jpg_compression_quality", 100}});
  const std::string low = ScannedPicture({{"output_image_format", 0}, {"jpg_compression_quality", 30}});
  const TDecoded lossless = Decode(png), decoded = Decode(byDefault);
  ASSERT_EQ(decoded.pages, 1);
  EXPECT_EQ(decoded.width, lossless.width);
  EXPECT_EQ(decoded.height, lossless.height);
  EXPECT_EQ(byDefault, best);
  EXPECT_LT(low.size(), best.size());
}

// --- PDF pages ----------------------------------------------------------------------------------

struct TPdfCase {
  const char* name;
  Json data;  // asked of both the PDF and the PNG scan
  Json pdfOnly;
};

void PrintTo(const TPdfCase& row, std::ostream* out) { *out << row.name; }

class ScanPdf : public ::testing::TestWithParam<TPdfCase> {};

// The document's page is the PNG scan's picture pixel for pixel, stored Flate-compressed, whatever JPEG
// quality the job asked for, on paper of the picture's size at the scan's resolution.
TEST_P(ScanPdf, APageIsTheLosslessPicture) {
  // `data` goes to both scans, while `pdfOnly` goes only to the PDF. That lets a JPEG quality be
  // asked of the PDF and shown to have no effect on its page.
  const TPdfCase& row = GetParam();
  Json pdfData = row.data;
  pdfData["output_image_format"] = 3;
  for (const auto& [key, value] : row.pdfOnly.items()) pdfData[key] = value;
  const std::string png = ScannedPicture(row.data);
  const std::string pdf = ScannedPicture(pdfData);
  // The PNG is unpacked to raw pixels, the reference that the PDF's embedded image must match
  // exactly.
  const TRawPicture scanned = UnpackPage(TImageBytes(png.begin(), png.end()));
  const std::vector<TPdfImage> images = PdfImages(pdf);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Encoding, "image");
  EXPECT_EQ(images[0].Picture.Width, scanned.Width);
  EXPECT_EQ(images[0].Picture.Height, scanned.Height);
  EXPECT_EQ(images[0].Picture.Channels, scanned.Channels);
  EXPECT_TRUE(images[0].Picture.Pixels == scanned.Pixels);
  TempDir dir;
  // The PDF is written to a temporary folder so it can be read back for its page sizes.
  const std::vector<TPdfPage> pages = ReadPdf(dir.Write("scan.pdf", pdf));
  ASSERT_EQ(pages.size(), 1u);
  // Page sides are compared with PageSidePoints of the picture's pixel size at the request's 25
  // dpi.
  EXPECT_DOUBLE_EQ(pages[0].Width, PageSidePoints(scanned.Width, 25));
  EXPECT_DOUBLE_EQ(pages[0].Height, PageSidePoints(scanned.Height, 25));
}

// Turned sends the rotation to both scans, so the PDF is compared with the PNG that was already
// turned.
INSTANTIATE_TEST_SUITE_P(
    TestBackend, ScanPdf,
    ::testing::Values(TPdfCase{"Colour", Json::object(), Json::object()},
                      TPdfCase{"LowJpegQuality", Json::object(), {{"jpg_compression_quality", 5}}},
                      TPdfCase{"Grey", {{"pixel_mode", 0}}, {{"jpg_compression_quality", 30}}},
                      TPdfCase{"Turned", {{"rot_angle", 90}}, Json::object()}),
    [](const auto& info) { return std::string(info.param.name); });

// --- pixel content -----------------------------------------------------------------------------

struct TPixelCase {
  const char* name;
  Json data;
  const char* picture;
  // The distinct grey levels expected across the decoded first page, in ascending order as Decode
  // lists them.
  std::vector<std::uint8_t> levels;
};

void PrintTo(const TPixelCase& row, std::ostream* out) { *out << row.name; }

class ScanPixels : public ::testing::TestWithParam<TPixelCase> {};

// Each row sets the backend's test picture and checks that only the expected grey levels appear.
TEST_P(ScanPixels, HoldTheTestPicture) {
  const TPixelCase& row = GetParam();
  TScanPage page(Configure({{"test-picture", row.picture}}));
  page.Send(kScanId, Scan(row.data));
  const TReplies replies = Collect(page, kScanId);
  ASSERT_EQ(replies.binaries.size(), 1u);
  EXPECT_EQ(Decode(replies.binaries[0]).levels, row.levels);
}

// Pixel mode 0 is grey, 1 colour and 2 black and white. JpegGreyBlack shows that a solid black
// JPEG still decodes to exactly level 0.
INSTANTIATE_TEST_SUITE_P(
    TestBackend, ScanPixels,
    ::testing::Values(TPixelCase{"GreyBlack", {{"pixel_mode", 0}}, "Solid black", {0}},
                      TPixelCase{"GreyWhite", {{"pixel_mode", 0}}, "Solid white", {255}},
                      TPixelCase{"ColourWhite", {{"pixel_mode", 1}}, "Solid white", {255}},
                      // The grid's black and white squares stay black and white, nothing between.
                      TPixelCase{"BlackAndWhiteGrid", {{"pixel_mode", 2}}, "Grid", {0, 255}},
                      TPixelCase{"JpegGreyBlack", {{"pixel_mode", 0}, {"output_image_format", 0}}, "Solid black", {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanPixelsBlackAndWhite, TheThresholdIsThePages) {
  // Nothing lies below a threshold of 0, so even the black picture comes out white.
  TScanPage page(Configure({{"test-picture", "Solid black"}}));
  page.Send(kScanId, Scan({{"pixel_mode", 2}, {"threshold", 0}}));
  const TReplies replies = Collect(page, kScanId);
  ASSERT_EQ(replies.binaries.size(), 1u);
  const TDecoded decoded = Decode(replies.binaries[0]);
  // One bit per pixel shows the page really is black and white, not grey holding only two levels.
  EXPECT_EQ(decoded.bpp, 1);
  EXPECT_EQ(decoded.levels, (std::vector<std::uint8_t>{255}));
}

// --- failures ----------------------------------------------------------------------------------

struct TFailureCase {
  const char* name;
  // Backend options applied through Configure after the job has set up the device.
  std::vector<std::pair<std::string, std::string>> options;
  Json data;
  std::string error;
};

void PrintTo(const TFailureCase& row, std::ostream* out) { *out << row.name; }

class ScanFailures : public ::testing::TestWithParam<TFailureCase> {};

// Starting still comes first, so each of these failures happens after the parameters were
// accepted, during the scan itself.
TEST_P(ScanFailures, EndTheRequestWithOneError) {
  const TFailureCase& row = GetParam();
  TScanPage page(Configure(row.options));
  page.Send(kScanId, Scan(row.data));
  const TReplies replies = Collect(page, kScanId);
  EXPECT_EQ(replies.first, Starting(kScanId));
  EXPECT_TRUE(replies.binaries.empty());
  EXPECT_EQ(replies.texts, (std::vector<Json>{Error(kScanId, row.error), Last(kScanId)}));
  EXPECT_EQ(page.LiveHandlers(), 0u);
  // The store keeps the reply; a cancel is no error there.
  const auto events = page.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, std::string("Job ID ") + kScanId + "\r\nAdditional info: " + row.error);
  EXPECT_EQ(events[0].type, row.error == "Scan job cancelled." ? TEventType::Information : TEventType::Error);
}

// read-return-value makes the test backend's reads return that status. Jammed and cover-open come
// back as an error code, and EOF before any data counts as an empty page.
INSTANTIATE_TEST_SUITE_P(
    TestBackend, ScanFailures,
    ::testing::Values(
        TFailureCase{"Jammed", {{"read-return-value", "SANE_STATUS_JAMMED"}}, Json::object(), "Error code 6"},
        TFailureCase{"CoverOpen", {{"read-return-value", "SANE_STATUS_COVER_OPEN"}}, Json::object(), "Error code 8"},
        TFailureCase{"Cancelled", {{"read-return-value", "SANE_STATUS_CANCELLED"}}, Json::object(),
                     "Scan job cancelled."},
        // A cancelled feeder job reports the cancel, not the pages it had collected.
        TFailureCase{"CancelledTiff", {{"read-return-value", "SANE_STATUS_CANCELLED"}},
                     {{"enable_feeder", true}, {"output_image_format", 2}}, "Scan job cancelled."},
        TFailureCase{"NoDataAtAll", {{"read-return-value", "SANE_STATUS_EOF"}}, Json::object(),
                     "Could not perform scan job. The scanner sent an empty page"}),
    [](const auto& info) { return std::string(info.param.name); });

// All three converters are stubbed to return empty bytes, so whichever one a format uses, PNG,
// TIFF or PDF, fails. The job must then report an error rather than send an empty binary.
TEST(ScanConversionFailure, IsAnErrorNotAnEmptySuccess) {
  for (const int format : {1, 2, 3}) {
    TScanJobSeams seams;
    seams.conversions.convertPage = [](const TRawPicture&, const TScanOptions&) { return TImageBytes{}; };
    seams.conversions.convertPages = [](std::vector<TRawPicture>, const TScanOptions&) { return TImageBytes{}; };
    seams.conversions.convertPdfPages = [](std::vector<TFlatePicture>, const TScanOptions&) { return TImageBytes{}; };
    TScanPage page(seams);
    page.Send(kScanId, Scan({{"output_image_format", format}}));
    const TReplies replies = Collect(page, kScanId);
    EXPECT_TRUE(replies.binaries.empty()) << format;
    const Json failed = Error(kScanId, "Could not perform scan job. Image conversion failed.");
    EXPECT_EQ(replies.texts, (std::vector<Json>{failed, Last(kScanId)})) << format;
  }
}

// --- refusals before any device ---------------------------------------------------------------

TEST(ScanRefusals, ACameraOffTheAllowListIsRefusedEvenWhenNoneExists) {
  // Only another camera is allowed, and "Front Camera" does not exist. The reply is still the
  // allow-list refusal, so that check is made before any device is looked for.
  TScanPage page;
  page.Allow("other-camera");
  EXPECT_EQ(Refused(page, {{"use_video_device", true}, {"video_device_name", "Front Camera"}}, kScanId),
            "Cannot perform video scan job because the device name `Front Camera` is not in the allow list.");
  EXPECT_EQ(page.LiveHandlers(), 0u);
}

// A refused scan ends its own request: the page's connection, and its other requests, stay.
TEST(ScanRefusals, ParameterChecksEndTheRequestWithTheirText) {
  // Three requests with different ids on one page. Each is refused on its own, and the later ones
  // still get replies.
  TScanPage page;
  EXPECT_EQ(Refused(page, Json::object(), kScanId), "Scanner name is required");
  // A well-formed name that matches no device is refused with the name quoted.
  EXPECT_EQ(Refused(page, Scan({{"scanner_name", "test:9"}}), "scan2"), "The specified scanner name `test:9` is not valid.");
  EXPECT_EQ(Refused(page, Scan({{"resolution", "25"}}), "scan3"), "Resolution is required");
  EXPECT_EQ(page.LiveHandlers(), 0u);
}

TEST(ScanRefusals, ABusyScannerIsNamedAndTheFirstScanGoesOn) {
  // The first scan holds the device for its ten slow pages.
  TScanPage page(SlowDevice(100000));
  page.Send(kScanId, Scan({{"enable_feeder", true}, {"feeder_count", 0}, {"pixel_mode", 0}}));
  EXPECT_EQ(Refused(page, Scan(Json::object()), "scan2"),
            "Scanner source error: The scanner `test:0` is busy with another scan job.");
  // One live handler is the first scan, still running. Its Starting reply is the page's first
  // frame.
  EXPECT_EQ(page.LiveHandlers(), 1u);
  EXPECT_EQ(Text(page.Frames().at(0)), Starting(kScanId));
}

TEST(ScanRefusals, WithoutTheLibraryTheJobSaysScanningIsNotInstalled) {
  // The watcher is given a library file that cannot load, so no scanner is available and the job
  // says scanning is not installed.
  TScanPage page(TScanJobSeams{}, std::make_shared<TScannersWatcher>("libsane-not-here.so.1"));
  EXPECT_EQ(Refused(page, Scan(Json::object()), kScanId), "Twain is not installed.");
}

// Sets the global ProductName for one test and restores it afterwards. `saved_` is initialised
// before the constructor body runs, so it holds the previous name.
class QuorvaneEdition : public ::testing::Test {
 protected:
  QuorvaneEdition() { ProductName = "Quorvane Connect"; }
  ~QuorvaneEdition() override { ProductName = saved_; }

 private:
  std::string saved_ = ProductName;
};

TEST_F(QuorvaneEdition, RefusesEveryScanWithoutTouchingADevice) {
  // Without a library any device use would fail otherwise; with no parameters any check would.
  TScanPage page(TScanJobSeams{}, std::make_shared<TScannersWatcher>("libsane-not-here.so.1"));
  page.Send(kScanId, Json::object());
  const auto frames = page.WaitForEnd();
  // Exactly two frames: the edition error and Last, with no Starting reply before them.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Text(frames[0]), Error(kScanId, "Feature not supported by Quorvane"));
  EXPECT_EQ(Text(frames[1]), Last(kScanId));
}

}  // namespace
}  // namespace kestrane::test

namespace kestrane::test {
namespace {

// --- the progress window ----------------------------------------------------------------------

// What the progress windows were told; touched on the GUI thread only.
struct TProgressLog {
  // Windows created so far, while `open` counts those not yet destroyed, so 0 means every window
  // was closed.
  int windows = 0;
  int open = 0;
  std::string scanner;
  std::vector<std::pair<int, int>> reports;  // page, percent
  bool cancelAtFirst = false;
  // Runs right after the cancel, letting a test react at that moment, as TScanHold's release does.
  std::function<void()> afterCancel;
};

class TLoggedProgress final : public IScanProgress {
 public:
  // Counts the window both as created and as open when the job makes it.
  TLoggedProgress(TProgressLog& log, std::function<void()> cancel) : log_(log), cancel_(std::move(cancel)) {
    ++log_.windows;
    ++log_.open;
  }
  ~TLoggedProgress() override { --log_.open; }
  // Logs every report. At the first one with `cancelAtFirst` it cancels once, and `cancelled_`
  // keeps later reports from cancelling again.
  void Progress(int page, int percent) override {
    log_.reports.emplace_back(page, percent);
    if (log_.cancelAtFirst && !cancelled_) {
      cancelled_ = true;
      cancel_();  // the user presses Cancel
      if (log_.afterCancel) log_.afterCancel();
    }
  }

 private:
  TProgressLog& log_;
  std::function<void()> cancel_;
  bool cancelled_ = false;
};

// Installs a progress seam that records the scanner name and makes a logged window. `log` is held
// by reference, so it must be declared before the page that uses the seams.
TScanJobSeams Logged(TProgressLog& log, TScanJobSeams seams = {}) {
  seams.progress = [&log](const std::string& scanner, std::function<void()> cancel) {
    log.scanner = scanner;
    return std::make_unique<TLoggedProgress>(log, std::move(cancel));
  };
  return seams;
}

// A three-page feeder job opens one window for the whole job, and it is closed by the time the
// request ends.
TEST(ScanProgressWindow, FollowsEveryPageAndClosesAtTheEnd) {
  TProgressLog log;
  TScanPage page(Logged(log));
  page.Send(kScanId, Scan({{"enable_feeder", true}, {"feeder_count", 3}}));
  const TReplies replies = Collect(page, kScanId);
  EXPECT_EQ(replies.binaries.size(), 3u);
  // The log is read on the GUI thread, where the windows touch it.
  page.gui.InvokeSync([&] {
    EXPECT_EQ(log.windows, 1);
    EXPECT_EQ(log.open, 0);
    EXPECT_EQ(log.scanner, "test:0");
    ASSERT_FALSE(log.reports.empty());
    // Each page from 0 to 100 percent, in order.
    for (int number = 1; number <= 3; ++number) {
      std::vector<int> percents;
      for (const auto& [reported, percent] : log.reports)
        if (reported == number) percents.push_back(percent);
      ASSERT_FALSE(percents.empty()) << number;
      EXPECT_EQ(percents.front(), 0) << number;
      EXPECT_EQ(percents.back(), 100) << number;
      EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << number;
    }
  });
}

// The window's first report cancels and then releases the scanner's thread, so the cancel lands
// partway through the page. The job must end as cancelled with no pictures.
TEST(ScanProgressWindow, ItsCancelEndsTheScanAsCancelled) {
  TProgressLog log;
  log.cancelAtFirst = true;
  // The scanner's thread waits in the first frame until the user has cancelled at the window's first report:
  // the cancel comes in the middle of the page however late the window hears of it.
  TScanHold hold;
  log.afterCancel = [&hold] { hold.Release(); };
  TScanPage page(hold.Seams(Logged(log)));
  hold.Attach(page);
  page.Send(kScanId, Scan(Json::object()));
  const TReplies replies = Collect(page, kScanId);
  EXPECT_TRUE(replies.binaries.empty());
  EXPECT_EQ(replies.texts, (std::vector<Json>{Error(kScanId, "Scan job cancelled."), Last(kScanId)}));
  // The window is closed even though the scan was cancelled.
  page.gui.InvokeSync([&] { EXPECT_EQ(log.open, 0); });
  ASSERT_EQ(page.Events().size(), 1u);
  EXPECT_EQ(page.Events()[0].type, TEventType::Information) << "the user cancelled: no error";
  // The device is free for the next scan.
  TScanPage next;
  next.Send(kScanId, Scan(Json::object()));
  EXPECT_EQ(Collect(next, kScanId).binaries.size(), 1u);
}

// With show_progress_UI false the scan still delivers its page, but no window is ever created.
TEST(ScanProgressWindow, IsShownOnlyWhenAskedFor) {
  TProgressLog log;
  TScanPage page(Logged(log));
  page.Send(kScanId, Scan({{"show_progress_UI", false}}));
  EXPECT_EQ(Collect(page, kScanId).binaries.size(), 1u);
  page.gui.InvokeSync([&] { EXPECT_EQ(log.windows, 0); });
}

}  // namespace
}  // namespace kestrane::test
