// Whole "scan_job" requests through a real dispatcher, scanning from SANE's test backend: the replies a
// page receives, the pictures in them, and every way a scan can fail.

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <memory>

#include "core/AppIdentity.h"
#include "fixtures/PdfReadBack.h"
#include "ScanPage.h"
#include "server/ScanJobHandler.h"

namespace kestrane::test {
namespace {

constexpr const char* kId = "scan1";

Json Scan(const Json& extra) {
  Json data = {{"scanner_name", "test:0"}, {"resolution", 25}, {"output_image_format", 1}};
  for (const auto& [key, value] : extra.items()) data[key] = value;
  return data;
}

// Sets test-backend options on the job's device after the job's own.
TScanJobSeams Configure(std::vector<std::pair<std::string, std::string>> options) {
  TScanJobSeams seams;
  seams.configureDevice = [options](TSaneDevice& device) {
    for (const auto& [name, value] : options) ASSERT_TRUE(device.SetString(name, value)) << name;
  };
  return seams;
}

struct TDecoded {
  int pages = 0;
  int width = 0, height = 0, bpp = 0;
  std::vector<std::uint8_t> levels;  // the distinct grey levels of the first page
};

TDecoded Decode(const std::string& bytes) {
  TDecoded decoded;
  std::vector<BYTE> data(bytes.begin(), bytes.end());
  FIMEMORY* memory = FreeImage_OpenMemory(data.data(), static_cast<DWORD>(data.size()));
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory, 0);
  FIBITMAP* first = nullptr;
  FIMULTIBITMAP* multi = nullptr;
  if (format == FIF_TIFF) {
    multi = FreeImage_LoadMultiBitmapFromMemory(format, memory, 0);
    decoded.pages = multi != nullptr ? FreeImage_GetPageCount(multi) : 0;
    if (decoded.pages > 0) first = FreeImage_Clone(FreeImage_LockPage(multi, 0));
  } else if (format != FIF_UNKNOWN) {
    first = FreeImage_LoadFromMemory(format, memory, 0);
    decoded.pages = first != nullptr ? 1 : 0;
  }
  if (first != nullptr) {
    decoded.width = static_cast<int>(FreeImage_GetWidth(first));
    decoded.height = static_cast<int>(FreeImage_GetHeight(first));
    decoded.bpp = static_cast<int>(FreeImage_GetBPP(first));
    FIBITMAP* grey = FreeImage_ConvertToGreyscale(first);
    std::vector<bool> seen(256);
    for (unsigned y = 0; y < FreeImage_GetHeight(grey); ++y) {
      const BYTE* line = FreeImage_GetScanLine(grey, static_cast<int>(y));
      for (unsigned x = 0; x < FreeImage_GetWidth(grey); ++x) seen[line[x]] = true;
    }
    for (int level = 0; level < 256; ++level)
      if (seen[static_cast<std::size_t>(level)]) decoded.levels.push_back(static_cast<std::uint8_t>(level));
    FreeImage_Unload(grey);
    FreeImage_Unload(first);
  }
  if (multi != nullptr) {
    FreeImage_UnlockPage(multi, FreeImage_LockPage(multi, 0), FALSE);
    FreeImage_CloseMultiBitmap(multi, 0);
  }
  FreeImage_CloseMemory(memory);
  return decoded;
}

std::size_t PdfPages(const std::string& bytes) {
  TempDir dir;
  return ReadPdf(dir.Write("scan.pdf", bytes)).size();
}

// The replies of one request: the opening text, the binaries' payloads, and the end.
struct TReplies {
  Json first;
  std::vector<std::string> binaries;
  std::vector<Json> texts;  // every text after the first
};

TReplies Collect(TScanPage& page) {
  const auto frames = page.WaitForEnd();
  TReplies replies;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].binary)
      replies.binaries.push_back(Payload(frames[i], kId));
    else if (i == 0)
      replies.first = Text(frames[i]);
    else
      replies.texts.push_back(Text(frames[i]));
  }
  return replies;
}

const Json kStarting = {{"id", kId}, {"type", "message"}, {"data", {{"result", "Parsing OK. Starting scanning"}}}};
const Json kLast = {{"id", kId}, {"type", "message"}, {"last", true}};
Json Error(const std::string& text) { return {{"id", kId}, {"type", "error"}, {"data", text}}; }

// --- the scan table ----------------------------------------------------------------------------

enum class TKind { Png, Tiff, Pdf };

struct TScanCase {
  const char* name;
  Json data;
  std::size_t binaries;
  TKind kind;
  int pages;  // in each binary
};

void PrintTo(const TScanCase& row, std::ostream* out) { *out << row.name; }

class ScanTable : public ::testing::TestWithParam<TScanCase> {};

TEST_P(ScanTable, SendsItsPagesAndEnds) {
  const TScanCase& row = GetParam();
  TScanPage page;
  page.Send(kId, Scan(row.data));
  const TReplies replies = Collect(page);
  EXPECT_EQ(replies.first, kStarting);
  EXPECT_EQ(replies.texts, (std::vector<Json>{kLast}));
  ASSERT_EQ(replies.binaries.size(), row.binaries);
  for (const auto& bytes : replies.binaries) {
    if (row.kind == TKind::Pdf) {
      EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
      EXPECT_EQ(PdfPages(bytes), static_cast<std::size_t>(row.pages));
    } else {
      const TDecoded decoded = Decode(bytes);
      EXPECT_EQ(decoded.pages, row.pages);
      EXPECT_EQ(decoded.width, 78);  // 80 mm at 25 dpi
    }
  }
  EXPECT_EQ(page.LiveHandlers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    TestBackend, ScanTable,
    ::testing::Values(
        TScanCase{"FlatbedPng", Json::object(), 1, TKind::Png, 1},
        // Without the feeder asked for, one page from the flatbed even when a count is given.
        TScanCase{"FlatbedIgnoresTheCount", {{"feeder_count", 3}}, 1, TKind::Png, 1},
        TScanCase{"FeederCountThree", {{"enable_feeder", true}, {"feeder_count", 3}}, 3, TKind::Png, 1},
        TScanCase{"FeederUntilEmpty", {{"enable_feeder", true}, {"feeder_count", 0}}, 10, TKind::Png, 1},
        TScanCase{"FeederTiff", {{"enable_feeder", true}, {"feeder_count", -1}, {"output_image_format", 2}}, 1,
                  TKind::Tiff, 10},
        TScanCase{"FeederPdf", {{"enable_feeder", true}, {"feeder_count", 0}, {"output_image_format", 3}}, 1,
                  TKind::Pdf, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// --- pixel content -----------------------------------------------------------------------------

struct TPixelCase {
  const char* name;
  Json data;
  const char* picture;
  std::vector<std::uint8_t> levels;
};

void PrintTo(const TPixelCase& row, std::ostream* out) { *out << row.name; }

class ScanPixels : public ::testing::TestWithParam<TPixelCase> {};

TEST_P(ScanPixels, HoldTheTestPicture) {
  const TPixelCase& row = GetParam();
  TScanPage page(Configure({{"test-picture", row.picture}}));
  page.Send(kId, Scan(row.data));
  const TReplies replies = Collect(page);
  ASSERT_EQ(replies.binaries.size(), 1u);
  EXPECT_EQ(Decode(replies.binaries[0]).levels, row.levels);
}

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
  page.Send(kId, Scan({{"pixel_mode", 2}, {"threshold", 0}}));
  const TReplies replies = Collect(page);
  ASSERT_EQ(replies.binaries.size(), 1u);
  const TDecoded decoded = Decode(replies.binaries[0]);
  EXPECT_EQ(decoded.bpp, 1);
  EXPECT_EQ(decoded.levels, (std::vector<std::uint8_t>{255}));
}

// --- failures ----------------------------------------------------------------------------------

struct TFailureCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> options;
  Json data;
  std::string error;
};

void PrintTo(const TFailureCase& row, std::ostream* out) { *out << row.name; }

class ScanFailures : public ::testing::TestWithParam<TFailureCase> {};

TEST_P(ScanFailures, EndTheRequestWithOneError) {
  const TFailureCase& row = GetParam();
  TScanPage page(Configure(row.options));
  page.Send(kId, Scan(row.data));
  const TReplies replies = Collect(page);
  EXPECT_EQ(replies.first, kStarting);
  EXPECT_TRUE(replies.binaries.empty());
  EXPECT_EQ(replies.texts, (std::vector<Json>{Error(row.error), kLast}));
  EXPECT_EQ(page.LiveHandlers(), 0u);
}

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

TEST(ScanConversionFailure, IsAnErrorNotAnEmptySuccess) {
  for (const int format : {1, 2, 3}) {
    TScanJobSeams seams;
    seams.conversions.convertPage = [](const TRawPicture&, const TScanOptions&) { return TImageBytes{}; };
    seams.conversions.convertPages = [](std::span<const TRawPicture>, const TScanOptions&) { return TImageBytes{}; };
    TScanPage page(seams);
    page.Send(kId, Scan({{"output_image_format", format}}));
    const TReplies replies = Collect(page);
    EXPECT_TRUE(replies.binaries.empty()) << format;
    EXPECT_EQ(replies.texts, (std::vector<Json>{Error("Could not perform scan job. Image conversion failed."), kLast}))
        << format;
  }
}

// --- refusals before any device ---------------------------------------------------------------

std::string Escaped(TScanPage& page, const Json& data, const std::string& id = kId) {
  try {
    page.Send(id, data);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "nothing escaped";
}

TEST(ScanRefusals, ACameraOffTheAllowListIsRefusedEvenWhenNoneExists) {
  TScanPage page;
  page.Allow("other-camera");
  EXPECT_EQ(Escaped(page, {{"use_video_device", true}, {"video_device_name", "Front Camera"}}),
            "Cannot perform video scan job because the device name `Front Camera` is not in the allow list.");
  EXPECT_TRUE(page.Frames().empty());
}

TEST(ScanRefusals, ParameterChecksEscapeRunWithoutAReply) {
  TScanPage page;
  EXPECT_EQ(Escaped(page, Json::object()), "Scanner name is required");
  EXPECT_EQ(Escaped(page, Scan({{"scanner_name", "test:9"}}), "scan2"), "The specified scanner name `test:9` is not valid.");
  EXPECT_TRUE(page.Frames().empty());
}

TEST(ScanRefusals, WithoutTheLibraryTheJobSaysScanningIsNotInstalled) {
  TScanPage page(TScanJobSeams{}, std::make_shared<TScannersWatcher>("libsane-not-here.so.1"));
  EXPECT_EQ(Escaped(page, Scan(Json::object())), "Twain is not installed.");
}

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
  page.Send(kId, Json::object());
  const auto frames = page.WaitForEnd();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Text(frames[0]), Error("Feature not supported by Quorvane"));
  EXPECT_EQ(Text(frames[1]), kLast);
}

}  // namespace
}  // namespace kestrane::test
