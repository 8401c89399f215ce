// JPEG files written row by row, read back with FreeImage.

#include <gtest/gtest.h>

#include "Pictures.h"
#include "server/imaging/ImageJpeg.h"

namespace kestrane {
namespace {

using test::Decode;
using test::Near;

// The picture given to a writer row by row, `rows` of them (all when negative).
TImageBytes Written(const TRawPicture& picture, int quality, int rows = -1) {
  TJpegWriter writer(picture.Width, picture.Height, picture.Channels, quality);
  const std::size_t rowBytes = static_cast<std::size_t>(picture.Width) * picture.Channels;
  // A negative count means every row. A smaller count leaves the writer to finish a page it was
  // only partly given.
  const int given = rows < 0 ? picture.Height : rows;
  for (int y = 0; y < given; ++y) writer.Row(std::span(picture.Pixels.data() + rowBytes * y, rowBytes));
  return writer.Finish();
}

struct TShapeCase {
  const char* What;
  TRawPicture Picture;
  int Bpp;
};

void PrintTo(const TShapeCase& c, std::ostream* out) { *out << c.What; }

class JpegRows : public ::testing::TestWithParam<TShapeCase> {};

TEST_P(JpegRows, DecodeToThePicture) {
  const TShapeCase& c = GetParam();
  // Quality 100 keeps the decoded colours within Near's default tolerance of 8 levels.
  const auto decoded = Decode(Written(c.Picture, 100));
  ASSERT_TRUE(decoded.Bitmap);
  EXPECT_EQ(decoded.Width(), c.Picture.Width);
  EXPECT_EQ(decoded.Height(), c.Picture.Height);
  EXPECT_EQ(decoded.Bpp(), c.Bpp);
  // Rows arrive top first: the top-left corner is the picture's own.
  const std::uint8_t* first = c.Picture.Pixels.data();
  // A grey picture's single level is compared as the same value in all three channels.
  const test::TRgb corner = c.Picture.Channels == 3 ? test::TRgb{first[0], first[1], first[2]}
                                                    : test::TRgb{first[0], first[0], first[0]};
  // Sampled two pixels in from the corner, still inside the top-left quadrant.
  EXPECT_TRUE(Near(decoded.At(2, 2), corner));
  // The whole-picture form writes the same file.
  EXPECT_EQ(EncodeJpeg(c.Picture, 100), Written(c.Picture, 100));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, JpegRows,
    ::testing::Values(TShapeCase{"Colour", test::Quadrants(40, 20), 24},
                      TShapeCase{"Grey", test::GreyPicture(17, 33, [](int x, int) { return x < 8 ? 0 : 200; }), 8},
                      // An odd width, and rows enough for several of libjpeg's strips.
                      TShapeCase{"TallColour", test::Quadrants(33, 700), 24}),
    [](const auto& info) { return std::string(info.param.What); });

TEST(JpegWriter, APageThatEndsEarlyKeepsItsHeightWithWhiteBelow) {
  const TRawPicture picture = test::ColourPicture(16, 64, [](int, int) { return test::kBlue; });
  // Only 16 of the 64 promised rows are given. The row at y 4 lies among them, while the row at y
  // 60 was never written and must come out white.
  const auto decoded = Decode(Written(picture, 90, 16));
  ASSERT_TRUE(decoded.Bitmap);
  EXPECT_EQ(decoded.Height(), 64);
  EXPECT_TRUE(Near(decoded.At(8, 4), test::kBlue));
  EXPECT_TRUE(Near(decoded.At(8, 60), test::kWhite));
}

TEST(JpegWriter, QualityIsHeldToItsRange) {
  const TRawPicture picture = test::ColourPicture(64, 64, [](int x, int y) {
    return test::TRgb{std::uint8_t(x * 4), std::uint8_t(y * 4), 90};
  });
  // Zero and negative qualities become 75, and anything above 100 is clamped to 100. 0x2000 + 100
  // is 8292, which still gives 100.
  EXPECT_EQ(JpegQuality(0), 75);
  EXPECT_EQ(JpegQuality(-5), 75);
  EXPECT_EQ(JpegQuality(0x2000 + 100), 100);
  // The writer applies the same mapping, so quality 0 writes the same file as 75 and quality 500
  // the same file as 100.
  EXPECT_EQ(Written(picture, 0), Written(picture, 75));
  EXPECT_EQ(Written(picture, 500), Written(picture, 100));
  // The gradient has detail to lose, so a low quality must give a smaller file.
  EXPECT_LT(Written(picture, 10).size(), Written(picture, 100).size());
}

TEST(JpegWriter, RefusesWhatItCannotWrite) {
  // JPEG stores each dimension in 16 bits, so a width of 70000 cannot be written.
  EXPECT_THROW(TJpegWriter(0, 10, 3, 90), EJpeg);
  EXPECT_THROW(TJpegWriter(70000, 10, 3, 90), EJpeg);
  // Only 1 or 3 channels are accepted, so 4 channels throws.
  EXPECT_THROW(TJpegWriter(10, 10, 4, 90), EJpeg);
  TJpegWriter writer(10, 2, 3, 90);
  const std::vector<std::uint8_t> shortRow(29, 0);
  // A row of 29 bytes where 10 × 3 = 30 are needed throws.
  EXPECT_THROW(writer.Row(shortRow), EJpeg);
  // EncodeJpeg gives empty bytes instead of throwing when the picture has 3 pixel bytes where 8 ×
  // 8 × 3 = 192 are due.
  EXPECT_TRUE(EncodeJpeg(TRawPicture{8, 8, 3, {1, 2, 3}}, 90).empty());
}

}  // namespace
}  // namespace kestrane
