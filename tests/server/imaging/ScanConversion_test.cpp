/*
 * Checks how raw pictures are turned into encoded files: single scanned pages through
 * ConvertScannedPage, whole jobs through ConvertScannedPages, and camera pictures through
 * ConvertCameraPicture. Each result is first recognised by the bytes it starts with. Where it is a
 * single image, it is then decoded with FreeImage through the Pictures.h helpers to check its bits
 * per pixel and size. Options builds the scan options for every case, fixing the resolution at 150
 * and varying only format, pixel mode and rotation. An empty result is how these functions report
 * a format or a picture they cannot produce.
 */
#include <gtest/gtest.h>

#include <string>

#include "Pictures.h"
#include "server/imaging/ImageConversion.h"
#include "server/imaging/ScanConversion.h"

namespace kestrane {
namespace {

using test::Decode;

// The size check comes first, so the string_view never reads past the end of a short result.
bool StartsWith(const TImageBytes& bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::string_view(reinterpret_cast<const char*>(bytes.data()), magic.size()) == magic;
}

// The leading bytes that JPEG, PNG, TIFF and PDF files begin with. The TIFF prefix is the
// little-endian form only.
constexpr std::string_view kJpegMagic = "\xFF\xD8\xFF", kPngMagic = "\x89PNG", kTiffMagic = "II*", kPdfMagic = "%PDF-";

TScanOptions Options(TImageFormat format, TPixelMode mode, int rotation = 0) {
  TScanOptions options;
  options.ImageFormat = format;
  options.PixelColorMode = mode;
  options.RotAngle = rotation;
  options.Resolution = 150;
  return options;
}

struct TPageCase {
  const char* What;
  TScanOptions Options;
  std::string_view Magic;
  int Bpp;
  int Width;  // of a 40 x 20 picture afterwards
};

void PrintTo(const TPageCase& c, std::ostream* out) { *out << c.What; }

class ScannedPage : public ::testing::TestWithParam<TPageCase> {};

TEST_P(ScannedPage, IsEncodedAsAsked) {
  const TPageCase& c = GetParam();
  // Every case converts the same 40 × 20 quadrant picture. A 90 or 270 degree turn swaps the
  // sides, so the expected width becomes 20.
  const TImageBytes bytes = ConvertScannedPage(test::Quadrants(40, 20), c.Options);
  // This is an ASSERT so that a result in the wrong format stops the test before it is decoded.
  ASSERT_TRUE(StartsWith(bytes, c.Magic));
  const auto decoded = Decode(bytes);
  ASSERT_TRUE(decoded.Bitmap);
  EXPECT_EQ(decoded.Bpp(), c.Bpp);
  EXPECT_EQ(decoded.Width(), c.Width);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ScannedPage,
    ::testing::Values(TPageCase{"colour PNG", Options(ifPNG, pmColor), kPngMagic, 24, 40},
                      TPageCase{"black-and-white PNG", Options(ifPNG, pmBlackAndWhite), kPngMagic, 1, 40},
                      TPageCase{"turned PNG", Options(ifPNG, pmColor, 90), kPngMagic, 24, 20},
                      TPageCase{"colour JPEG", Options(ifJPG, pmColor), kJpegMagic, 24, 40},
                      // A JPEG is never reduced to black and white.
                      TPageCase{"black-and-white JPEG", Options(ifJPG, pmBlackAndWhite), kJpegMagic, 24, 40},
                      TPageCase{"turned JPEG", Options(ifJPG, pmColor, 270), kJpegMagic, 24, 20}));

TEST(ScannedPage, MultiPageFormatsAndBrokenPicturesGiveNoPage) {
  // TIFF is a multi-page format, so a single scanned page gives empty bytes.
  EXPECT_TRUE(ConvertScannedPage(test::Quadrants(8, 8), Options(ifTIFF, pmColor)).empty());
  // Three pixel bytes for an 8 × 8 colour picture, which needs 192, is a broken picture and gives
  // no page.
  EXPECT_TRUE(ConvertScannedPage(TRawPicture{8, 8, 3, {1, 2, 3}}, Options(ifPNG, pmColor)).empty());
  TScanOptions badDither = Options(ifPNG, pmBlackAndWhite);
  // With a Dither value of 12 the black-and-white conversion produces nothing.
  badDither.Dither = 12;
  EXPECT_TRUE(ConvertScannedPage(test::Quadrants(8, 8), badDither).empty());
}

TEST(ScannedPage, JpegQualityIsHeldToItsRange) {
  TScanOptions options = Options(ifJPG, pmColor);
  // x × 4 and y × 4 stay below 256 for 64 pixels, giving a gradient whose file size depends on the
  // quality.
  const TRawPicture picture = test::ColourPicture(64, 64, [](int x, int y) { return test::TRgb{std::uint8_t(x * 4), std::uint8_t(y * 4), 90}; });
  options.JpgCompressionQuality = 100;
  const TImageBytes best = ConvertScannedPage(picture, options);
  // Higher numbers would reach FreeImage's mode bits; they save like 100.
  options.JpgCompressionQuality = 0x2000 + 100;
  // The quality passes through the same clamp, so 8292 saves the same bytes as 100.
  EXPECT_EQ(ConvertScannedPage(picture, options), best);
  options.JpgCompressionQuality = 10;
  // Quality 10 must drop detail and so give a smaller file than 100.
  EXPECT_LT(ConvertScannedPage(picture, options).size(), best.size());
}

TEST(ScannedPages, GatherIntoOneFile) {
  const std::vector<TRawPicture> pages{test::Quadrants(30, 20), test::Quadrants(20, 30)};
  // PDF and TIFF gather both pages into one file, even though the pages have different shapes.
  EXPECT_TRUE(StartsWith(ConvertScannedPages(pages, Options(ifPDF, pmColor)), kPdfMagic));
  EXPECT_TRUE(StartsWith(ConvertScannedPages(pages, Options(ifTIFF, pmBlackAndWhite)), kTiffMagic));
  // PNG holds only one page, and an empty page list gives nothing in any format.
  EXPECT_TRUE(ConvertScannedPages(pages, Options(ifPNG, pmColor)).empty());
  EXPECT_TRUE(ConvertScannedPages({}, Options(ifPDF, pmColor)).empty());
}

struct TCameraCase {
  const char* What;
  TScanOptions Options;
  std::string_view Magic;
  int Bpp;  // 0: not checked (PDF)
};

void PrintTo(const TCameraCase& c, std::ostream* out) { *out << c.What; }

class CameraPicture : public ::testing::TestWithParam<TCameraCase> {};

TEST_P(CameraPicture, IsConvertedLikeAScan) {
  const TCameraCase& c = GetParam();
  const TImageBytes bytes = ConvertCameraPicture(test::Quadrants(40, 20), c.Options);
  ASSERT_TRUE(StartsWith(bytes, c.Magic));
  // A Bpp of 0 marks the PDF case, which is only recognised by its prefix and not decoded.
  if (c.Bpp == 0) return;
  const auto decoded = Decode(bytes);
  ASSERT_TRUE(decoded.Bitmap);
  EXPECT_EQ(decoded.Bpp(), c.Bpp);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CameraPicture,
    ::testing::Values(TCameraCase{"colour JPEG", Options(ifJPG, pmColor), kJpegMagic, 24},
                      TCameraCase{"grey JPEG", Options(ifJPG, pmGrayscale), kJpegMagic, 8},
                      TCameraCase{"grey PNG", Options(ifPNG, pmGrayscale), kPngMagic, 8},
                      TCameraCase{"black-and-white PNG", Options(ifPNG, pmBlackAndWhite), kPngMagic, 1},
                      TCameraCase{"black-and-white TIFF", Options(ifTIFF, pmBlackAndWhite), kTiffMagic, 1},
                      TCameraCase{"colour TIFF", Options(ifTIFF, pmColor), kTiffMagic, 24},
                      TCameraCase{"PDF", Options(ifPDF, pmColor), kPdfMagic, 0}));

TEST(CameraPicture, AGreyPictureTurnsLikeAColourOne) {
  // Turning by 90 makes the 40 × 20 grey picture 20 wide and 40 high, still 8 bits per pixel.
  const auto decoded = Decode(ConvertCameraPicture(test::Quadrants(40, 20), Options(ifPNG, pmGrayscale, 90)));
  ASSERT_TRUE(decoded.Bitmap);
  EXPECT_EQ(decoded.Bpp(), 8);
  EXPECT_EQ(decoded.Width(), 20);
  EXPECT_EQ(decoded.Height(), 40);
}

}  // namespace
}  // namespace kestrane
