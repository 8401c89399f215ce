/*
 * Tests ConvertImage, GreyscaleImage, EncodePicture and ImagesToTiff on small pictures built in
 * memory. Pictures are encoded with EncodePicture, passed through a conversion, and decoded again
 * with test::Decode so that bit depth, size and pixel colours can be checked. An empty byte result
 * counts as failure throughout. The multi-page TIFF tests write the result to a file and count
 * lines in tiffinfo's report. They also point XDG_CACHE_HOME at a temporary folder so they can
 * check that no temporary file there outlives the call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "Pictures.h"
#include "platform/system/ChildProcess.h"
#include "server/imaging/ImageConversion.h"
#include "server/imaging/ScanOptions.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::Decode;

// Grey levels rising from left to right, 0 to 255.
TImageBytes GreyRamp() { return EncodePicture(test::GreyPicture(256, 4, [](int x, int) { return x; }), kFormatPng, 0); }

// One row of the parameterised test: the dither and threshold passed to ConvertImage, and the bit
// depth expected from the result.
struct TReductionCase {
  const char* What;
  int Dither;
  int Threshold;
  int Bpp;  // 0: no picture at all
};

void PrintTo(const TReductionCase& c, std::ostream* out) { *out << c.What; }

class BlackAndWhiteStep : public ::testing::TestWithParam<TReductionCase> {};

// Bpp 0 means the conversion must fail with empty bytes. Otherwise the result must decode at the
// expected depth and keep the ramp's width of 256.
TEST_P(BlackAndWhiteStep, GivesOneBitPicturesOrNothing) {
  const TReductionCase& c = GetParam();
  const TImageBytes result = ConvertImage(GreyRamp(), kFormatPng, c.Dither, c.Threshold, 0, 0);
  if (c.Bpp == 0) {
    EXPECT_TRUE(result.empty());
    return;
  }
  const auto decoded = Decode(result);
  ASSERT_TRUE(decoded.Bitmap);
  EXPECT_EQ(decoded.Bpp(), c.Bpp);
  EXPECT_EQ(decoded.Width(), 256);
}

// Dither -1 skips reduction and keeps the 8-bit grey picture. Dither 0 reduces by threshold, 1 to
// 7 by the listed dithers, and 8 or 1000 give empty bytes.
INSTANTIATE_TEST_SUITE_P(
    Selections, BlackAndWhiteStep,
    ::testing::Values(TReductionCase{"no step keeps the grey picture", -1, 0, 8},
                      TReductionCase{"threshold", 0, 128, 1},
                      TReductionCase{"Floyd-Steinberg", 1, 0, 1}, TReductionCase{"Bayer 4x4", 2, 0, 1},
                      TReductionCase{"Bayer 8x8", 3, 0, 1}, TReductionCase{"cluster 6x6", 4, 0, 1},
                      TReductionCase{"cluster 8x8", 5, 0, 1}, TReductionCase{"cluster 16x16", 6, 0, 1},
                      TReductionCase{"Bayer 16x16", 7, 0, 1},
                      // FreeImage has no eighth dither: the conversion fails instead of saving nothing.
                      TReductionCase{"a dither past FreeImage's list", 8, 0, 0},
                      TReductionCase{"a far larger dither", 1000, 0, 0}));

// The ramp's level equals x, so with threshold 128 columns 0 to 127 turn black and columns 128 to
// 255 turn white.
TEST(BlackAndWhiteStep, ThresholdSplitsAtItsLevel) {
  const auto decoded = Decode(ConvertImage(GreyRamp(), kFormatPng, 0, 128, 0, 0));
  ASSERT_TRUE(decoded.Bitmap);
  EXPECT_EQ(decoded.At(0, 0), test::kBlack);
  EXPECT_EQ(decoded.At(127, 0), test::kBlack);
  EXPECT_EQ(decoded.At(128, 0), test::kWhite);
  EXPECT_EQ(decoded.At(255, 0), test::kWhite);
}

// A red mark in the top left corner of a wide picture shows which way the picture turned.
TImageBytes MarkedPicture() {
  // A 30 by 20 picture that is red where x and y are both below 5 and white elsewhere.
  return EncodePicture(test::ColourPicture(30, 20, [](int x, int y) { return x < 5 && y < 5 ? test::kRed : test::kWhite; }),
                       kFormatPng, 0);
}

struct TTurnCase {
  int Rotation;
  int Width, Height;
  // The opposite pixel, mirrored through the centre, must stay white. This tells a turn apart from
  // a mirror of the wrong axis.
  int MarkX, MarkY;  // a pixel inside the mark afterwards
};

class Rotation : public ::testing::TestWithParam<TTurnCase> {};

TEST_P(Rotation, TurnsCounterClockwise) {
  const TTurnCase& c = GetParam();
  const auto decoded = Decode(ConvertImage(MarkedPicture(), kFormatPng, -1, 0, c.Rotation, 0));
  ASSERT_TRUE(decoded.Bitmap);
  EXPECT_EQ(decoded.Width(), c.Width);
  EXPECT_EQ(decoded.Height(), c.Height);
  EXPECT_EQ(decoded.At(c.MarkX, c.MarkY), test::kRed);
  EXPECT_EQ(decoded.At(c.Width - 1 - c.MarkX, c.Height - 1 - c.MarkY), test::kWhite);
}

// A 90 turn sends the top-left mark to the bottom left of a 20 by 30 picture, so (1, 28) is red.
// 270 puts it at the top right, (18, 1). 180 moves it to (28, 18), and -90 leaves the picture
// unturned.
INSTANTIATE_TEST_SUITE_P(Angles, Rotation,
                         ::testing::Values(TTurnCase{0, 30, 20, 1, 1}, TTurnCase{-90, 30, 20, 1, 1},
                                           TTurnCase{90, 20, 30, 1, 28}, TTurnCase{180, 30, 20, 28, 18},
                                           TTurnCase{270, 20, 30, 18, 1}));

// Arbitrary text, empty input, a PNG cut to its first 20 bytes and an unknown output format each
// give empty bytes.
TEST(ConvertImage, UnreadableInputGivesNoBytes) {
  const std::string garbage = "this is no picture at all";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size());
  EXPECT_TRUE(ConvertImage(bytes, kFormatPng, -1, 0, 0, 0).empty());
  EXPECT_TRUE(ConvertImage({}, kFormatPng, -1, 0, 0, 0).empty());
  EXPECT_TRUE(GreyscaleImage(bytes, kFormatPng, 0).empty());
  // A truncated picture is as unreadable as none.
  const TImageBytes picture = MarkedPicture();
  EXPECT_TRUE(ConvertImage(std::span(picture).first(20), kFormatPng, -1, 0, 0, 0).empty());
  // A picture in a format FreeImage cannot write.
  EXPECT_TRUE(ConvertImage(picture, 9999, -1, 0, 0, 0).empty());
}

// Threshold 128 makes a one-bit picture, which JPEG output cannot hold, so nothing is returned.
TEST(ConvertImage, JpegCannotHoldOneBitPictures) {
  EXPECT_TRUE(ConvertImage(GreyRamp(), kFormatJpeg, 0, 128, 0, 0).empty());
}

TEST(EncodePicture, RefusesPicturesWhoseSizesDisagree) {
  TRawPicture picture = test::Quadrants(8, 8);
  // One byte fewer than the width and height call for makes the encoder refuse the picture.
  picture.Pixels.pop_back();
  EXPECT_TRUE(EncodePicture(picture, kFormatPng, 0).empty());
  EXPECT_TRUE(EncodePicture(TRawPicture{8, 8, 4, std::vector<std::uint8_t>(256)}, kFormatPng, 0).empty());
}

// The colour quadrants come back as an 8-bit PNG in which each sampled pixel has equal red, green
// and blue.
TEST(GreyscaleImage, KeepsFormatAndTurnsColoursGrey) {
  const auto decoded = Decode(GreyscaleImage(EncodePicture(test::Quadrants(8, 8), kFormatPng, 0), kFormatPng, 0));
  ASSERT_TRUE(decoded.Bitmap);
  EXPECT_EQ(decoded.Bpp(), 8);
  const test::TRgb red = decoded.At(0, 0);
  EXPECT_EQ(red[0], red[1]);
  EXPECT_EQ(red[1], red[2]);
}

// The multi-page TIFF: pages, compression, and its temporary file.
class MultiPageTiff : public ::testing::Test {
 protected:
  // Folder under the redirected cache home where ImagesToTiff's temporary file is expected to
  // appear.
  std::filesystem::path TempFolder() const { return cache_.path() / "ulmex/kestrane/tmp"; }

  // tiffinfo's report of the bytes.
  std::string TiffInfo(const TImageBytes& bytes) const {
    // The TIFF is written into files_, not the cache folder, so the report file never counts as a
    // leftover temporary.
    const auto file = files_.Write("scan.tiff", std::string(bytes.begin(), bytes.end()));
    return RunProcessChecked({"tiffinfo", file.string()});
  }

  void ExpectNoTemporaryFile() const {
    // A folder that was never created counts as holding no temporary file.
    if (!std::filesystem::exists(TempFolder())) return;
    EXPECT_TRUE(std::filesystem::is_empty(TempFolder()));
  }

  std::vector<TRawPicture> ThreePages() const {
    // Three pages of different sizes, 40x30, 20x20 and 16x8, so the first page's size can be found
    // in the report. The last page is a grey ramp of 0 to 240 in steps of 16.
    return {test::Quadrants(40, 30), test::Quadrants(20, 20), test::GreyPicture(16, 8, [](int x, int) { return x * 16; })};
  }

  test::TempDir cache_;
  test::TempDir files_;
  // Declared after cache_, so cache_ exists before its path is exported. Members are built in
  // declaration order.
  test::ScopedEnv cacheHome_{"XDG_CACHE_HOME", cache_.path().string()};
};

int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  // Searching again from one past each match also counts overlapping matches, so CountOf("aaa",
  // "aa") is 2.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST_F(MultiPageTiff, HoldsEveryPageWithTheAskedCompression) {
  // Arguments are the pages, output format, dither, threshold, rotation and compression. Dither -1
  // keeps the pages unreduced.
  const TImageBytes lzw = ImagesToTiff(ThreePages(), kFormatTiff, -1, 0, 0, TIFF_LZW);
  ASSERT_FALSE(lzw.empty());
  const std::string info = TiffInfo(lzw);
  EXPECT_EQ(CountOf(info, "TIFF Directory at offset"), 3) << info;
  EXPECT_EQ(CountOf(info, "Compression Scheme: LZW"), 3) << info;
  EXPECT_NE(info.find("Image Width: 40 Image Length: 30"), std::string::npos) << info;
  ExpectNoTemporaryFile();
}

TEST_F(MultiPageTiff, BlackAndWhitePagesTakeFaxCompression) {
  // Threshold reduction makes every page one bit deep, and the 90 turn swaps the first page to 30
  // wide by 40 high.
  const TImageBytes fax = ImagesToTiff(ThreePages(), kFormatTiff, 0, 128, 90, TIFF_CCITTFAX4);
  ASSERT_FALSE(fax.empty());
  const std::string info = TiffInfo(fax);
  EXPECT_EQ(CountOf(info, "Compression Scheme: CCITT Group 4"), 3) << info;
  EXPECT_EQ(CountOf(info, "Bits/Sample: 1"), 3) << info;
  // Turned: the first page is now 30 wide and 40 high.
  EXPECT_NE(info.find("Image Width: 30 Image Length: 40"), std::string::npos) << info;
  ExpectNoTemporaryFile();
}

TEST_F(MultiPageTiff, FailuresGiveNoBytesAndLeaveNoFile) {
  // JPEG holds no one-bit pages: saving fails after the pages were built in the file.
  EXPECT_TRUE(ImagesToTiff(ThreePages(), kFormatJpeg, 0, 128, 0, 0).empty());
  ExpectNoTemporaryFile();
  // A dither FreeImage lacks fails the page.
  EXPECT_TRUE(ImagesToTiff(ThreePages(), kFormatTiff, 9, 0, 0, 0).empty());
  ExpectNoTemporaryFile();
  std::vector<TRawPicture> broken = ThreePages();
  // A width of 21 no longer matches the 20 by 20 page's pixel buffer, so that page fails and the
  // whole TIFF is dropped.
  broken[1].Width = 21;
  EXPECT_TRUE(ImagesToTiff(broken, kFormatTiff, -1, 0, 0, 0).empty());
  ExpectNoTemporaryFile();
  // An empty page list gives empty bytes.
  EXPECT_TRUE(ImagesToTiff({}, kFormatTiff, -1, 0, 0, 0).empty());
}

}  // namespace
}  // namespace kestrane
