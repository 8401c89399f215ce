// Pictures deflated row by row, read back with zlib: the rows come back as they were given.

#include <gtest/gtest.h>
#include <zlib.h>

#include "Pictures.h"
#include "server/imaging/ImageFlate.h"

namespace kestrane {
namespace {

// Sizes the buffer to Width × Height × Channels bytes and inflates into it. uncompress must return
// Z_OK and report exactly that many bytes, so a stream that holds fewer rows fails the second
// check.
std::vector<std::uint8_t> Inflated(const TFlatePicture& picture) {
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(picture.Width) * picture.Height * picture.Channels);
  uLongf size = static_cast<uLongf>(rows.size());
  EXPECT_EQ(uncompress(rows.data(), &size, picture.Deflated.data(), static_cast<uLong>(picture.Deflated.size())), Z_OK);
  EXPECT_EQ(size, rows.size());
  return rows;
}

struct TFlateCase {
  const char* What;
  TRawPicture Picture;
  int ExpectedHeight;  // what the writer is told beforehand
};

void PrintTo(const TFlateCase& c, std::ostream* out) { *out << c.What; }

class FlateRows : public ::testing::TestWithParam<TFlateCase> {};

TEST_P(FlateRows, InflateToThePicture) {
  const TFlateCase& c = GetParam();
  // The height given here is only what the writer is told in advance. The rows actually handed
  // over below decide the result's Height, which is checked against the picture's own height.
  TFlateWriter writer(c.Picture.Width, c.Picture.Channels, c.ExpectedHeight);
  const std::size_t rowBytes = static_cast<std::size_t>(c.Picture.Width) * c.Picture.Channels;
  // Row y is the span of Width × Channels bytes that starts at y × rowBytes in the pixel buffer.
  for (int y = 0; y < c.Picture.Height; ++y) writer.Row(std::span(c.Picture.Pixels.data() + rowBytes * y, rowBytes));
  const TFlatePicture flate = writer.Finish();
  EXPECT_EQ(flate.Width, c.Picture.Width);
  EXPECT_EQ(flate.Height, c.Picture.Height);
  EXPECT_EQ(flate.Channels, c.Picture.Channels);
  EXPECT_TRUE(Inflated(flate) == c.Picture.Pixels);
  // One-shot compression of the whole picture must give byte for byte the same stream as feeding
  // it row by row.
  EXPECT_TRUE(DeflatePicture(c.Picture).Deflated == flate.Deflated) << "the whole picture deflates alike";
}

// Noise does not compress: its result outgrows the first block and the room kept for it.
TRawPicture Noise(int width, int height) {
  std::uint32_t seed = 12345;
  return test::ColourPicture(width, height, [&](int, int) {
    // A linear congruential step that wraps modulo 2^32. The fixed seed gives the same noise on
    // every run, and the top three bytes of the state become red, green and blue.
    seed = seed * 1664525u + 1013904223u;
    return test::TRgb{static_cast<std::uint8_t>(seed >> 24), static_cast<std::uint8_t>(seed >> 16),
                      static_cast<std::uint8_t>(seed >> 8)};
  });
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, FlateRows,
    ::testing::Values(TFlateCase{"Colour", test::Quadrants(64, 48), 48},
                      TFlateCase{"Grey", test::GreyPicture(33, 17, [](int x, int y) { return x * 5 + y; }), 17},
                      // A hand scanner does not say how many lines come.
                      TFlateCase{"HeightNotKnown", test::Quadrants(40, 30), 0},
                      TFlateCase{"MoreRowsThanExpected", test::Quadrants(40, 30), 3},
                      TFlateCase{"BeyondABlock", Noise(700, 600), 600}),
    [](const auto& info) { return std::string(info.param.What); });

TEST(FlateWriter, RefusesWhatMakesNoPicture) {
  // A width of 0 and a channel count of 2 are both refused at construction.
  EXPECT_THROW(TFlateWriter(0, 3), Exception);
  EXPECT_THROW(TFlateWriter(10, 2), Exception);
  TFlateWriter noRows(10, 3);
  // Finishing before any row was given throws.
  EXPECT_THROW(noRows.Finish(), Exception);
  TFlateWriter shortRow(10, 3);
  const std::vector<std::uint8_t> row(29, 0);
  // For a 10-pixel, 3-channel writer a row must be 30 bytes, so a 29-byte row throws.
  EXPECT_THROW(shortRow.Row(row), Exception);
  // A 10 × 10 picture with no pixel bytes at all is refused by the one-shot form too.
  EXPECT_THROW(DeflatePicture(TRawPicture{10, 10, 3, {}}), Exception);
}

}  // namespace
}  // namespace kestrane
