/*
 * Writes pictures into PDF documents and reads them back with outside tools. pdfinfo gives page
 * size, page count and metadata, pdftoppm renders a page into RGB rows, and the PdfImages fixture
 * extracts each stored image. PdfReadBack sets the product and company names that the documents'
 * Creator, Producer and Author come from. It also keeps a temporary directory where each document
 * is saved before a tool reads it. The geometry cases tie page size in points to pixels and
 * resolution, the page cases check that pictures are kept losslessly and turned counter-clockwise,
 * and the rest cover titles and inputs that yield no document.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "Pictures.h"
#include "core/AppIdentity.h"
#include "core/ProgramInfo.h"
#include "fixtures/PdfImages.h"
#include "platform/system/ChildProcess.h"
#include "server/imaging/ImageConversion.h"
#include "server/imaging/ScanOptions.h"
#include "server/imaging/ScanToPdf.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

// The document read back with poppler's tools.
class PdfReadBack : public ::testing::Test {
 protected:
  // These globals must be set before any document is made, because the Author, Creator and
  // Producer checks compare against them.
  void SetUp() override {
    ProductName = "Kestrane Scan";
    CompanyName = "Ulmex Test Company";
  }

  std::filesystem::path Saved(const TImageBytes& pdf) const {
    // Each call saves under the same name in the test's directory, and returns the path a tool
    // then reads.
    return files_.Write("scan.pdf", std::string(pdf.begin(), pdf.end()));
  }

  // pdfinfo's "Name: value" lines.
  std::map<std::string, std::string> Info(const TImageBytes& pdf) const {
    // The tool's text output, one field per line.
    const std::string output = RunProcessChecked({"pdfinfo", Saved(pdf).string()});
    std::map<std::string, std::string> fields;
    // The name may contain only letters and spaces, and \s* drops the padding after the colon. For
    // example, "Page size:    595 x 842 pts (A4)" gives the key "Page size" and the value "595 x
    // 842 pts (A4)".
    static const std::regex line(R"(([A-Za-z ]+):\s*(.*))");
    std::smatch match;
    for (std::size_t start = 0; start < output.size();) {
      // For the last line, find returns npos when there is no trailing newline. min then clamps
      // the end to the output's size, and start = end + 1 passes the size and ends the loop.
      const std::size_t end = std::min(output.find('\n', start), output.size());
      const std::string text = output.substr(start, end - start);
      // A name that appears twice keeps its last value. Lines that do not match the pattern are
      // skipped.
      if (std::regex_match(text, match, line)) fields[match[1]] = match[2];
      start = end + 1;
    }
    return fields;
  }

  // The first page rendered at `dpi` dots per inch, as RGB rows.
  TRawPicture Rendered(const TImageBytes& pdf, int dpi) const {
    const auto prefix = files_.path() / "page";
    // -singlefile writes only the first page, as prefix plus ".ppm" with no page number, at the
    // given dots per inch.
    RunProcessChecked({"pdftoppm", "-r", std::to_string(dpi), "-singlefile", Saved(pdf).string(), prefix.string()});
    return test::FromPnm(test::ReadFile(prefix.string() + ".ppm"));
  }

  static test::TRgb At(const TRawPicture& page, int x, int y) {
    // Pixels are row-major at 3 bytes each, matching the RGB output read from the PPM.
    const std::size_t at = (static_cast<std::size_t>(y) * page.Width + x) * 3;
    return {page.Pixels[at], page.Pixels[at + 1], page.Pixels[at + 2]};
  }

  test::TempDir files_;
};

struct TGeometryCase {
  int Width, Height;
  double Dpi;
  const char* PageSize;  // as pdfinfo prints it
};

class PdfGeometry : public PdfReadBack, public ::testing::WithParamInterface<TGeometryCase> {};

TEST_P(PdfGeometry, PageIsThePictureAtItsResolution) {
  const TGeometryCase& c = GetParam();
  const TRawPicture picture = test::GreyPicture(c.Width, c.Height, [](int, int) { return 200; });
  // A single picture passed as a one-element span.
  const auto info = Info(ImagesToPdf(std::span(&picture, 1), c.Dpi, 0, "Geometry"));
  EXPECT_EQ(info.at("Page size"), c.PageSize);
  EXPECT_EQ(info.at("Pages"), "1");
}

INSTANTIATE_TEST_SUITE_P(Pages, PdfGeometry,
                         ::testing::Values(TGeometryCase{2480, 3508, 300, "595 x 842 pts (A4)"},
                                           TGeometryCase{2480, 3508, 96, "1860 x 2631 pts"},
                                           // Wider than high: the paper keeps the picture's width.
                                           TGeometryCase{3508, 2480, 300, "842 x 595 pts (A4)"},
                                           TGeometryCase{100, 50, 72, "100 x 50 pts"}));

TEST(PageSidePoints, RoundsHalvesToEven) {
  // 2480 × 72 / 300 is 595.2, which rounds to 595.
  EXPECT_EQ(PageSidePoints(2480, 300), 595);
  EXPECT_EQ(PageSidePoints(5, 144), 2);  // 2.5 points
  EXPECT_EQ(PageSidePoints(7, 144), 4);  // 3.5 points
}

TEST_F(PdfReadBack, NamesTitleAuthorProgramAndDate) {
  const TRawPicture picture = test::Quadrants(20, 20);
  const auto info = Info(ImagesToPdf(std::span(&picture, 1), 96, 0, "Invoice 42"));
  EXPECT_EQ(info.at("Title"), "Invoice 42");
  EXPECT_EQ(info.at("Author"), "Ulmex Test Company");
  EXPECT_EQ(info.at("Creator"), "Kestrane Scan");
  // The Producer is the product name followed by the program's file version.
  EXPECT_EQ(info.at("Producer"), "Kestrane Scan " + GetFileVersion());
  // The creation time changes between runs, so only its presence is checked.
  EXPECT_FALSE(info.at("CreationDate").empty());
}

TEST_F(PdfReadBack, TitlesKeepTheirLetters) {
  const TRawPicture picture = test::Quadrants(20, 20);
  // A title with non-ASCII letters must come back from pdfinfo equal to the string that was given.
  const std::string title = "Rechnung M\u00e4rz \u20ac 5";
  EXPECT_EQ(Info(ImagesToPdf(std::span(&picture, 1), 96, 0, title)).at("Title"), title);
}

TEST_F(PdfReadBack, AnEmptyTitleIsDated) {
  const TRawPicture picture = test::Quadrants(20, 20);
  const auto info = Info(ImagesToPdf(std::span(&picture, 1), 96, 0, ""));
  // An empty title is replaced by "Scan-" and the creation time with two-digit fields. The pattern
  // checks only the shape, since the time varies.
  EXPECT_TRUE(std::regex_match(info.at("Title"), std::regex(R"(Scan-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d)"))) << info.at("Title");
  std::tm when{};
  // tm_year counts from 1900 and tm_mon from zero, which is why the fields set here differ from
  // the numbers in the expected title.
  when.tm_year = 121, when.tm_mon = 2, when.tm_mday = 4, when.tm_hour = 15, when.tm_min = 6, when.tm_sec = 7;
  EXPECT_EQ(ScanTitle("", when), "Scan-2021-03-04-15-06-07");
  // A non-empty title is kept unchanged.
  EXPECT_EQ(ScanTitle("Mine", when), "Mine");
}

TEST_F(PdfReadBack, ThePictureFillsThePage) {
  const TRawPicture picture = test::Quadrants(200, 100);
  // Written at 100 dpi and rendered at 100 dpi, each picture pixel becomes one rendered pixel, so
  // the page is 200 × 100.
  const TRawPicture page = Rendered(ImagesToPdf(std::span(&picture, 1), 100, 0, "Fill"), 100);
  ASSERT_EQ(page.Width, 200);
  ASSERT_EQ(page.Height, 100);
  // The corners themselves, not paper, and each quadrant's own colour.
  EXPECT_EQ(At(page, 0, 0), test::kRed);
  EXPECT_EQ(At(page, 199, 0), test::kGreen);
  EXPECT_EQ(At(page, 0, 99), test::kBlue);
  EXPECT_EQ(At(page, 199, 99), test::kYellow);
  EXPECT_EQ(At(page, 50, 25), test::kRed);
  EXPECT_EQ(At(page, 150, 75), test::kYellow);
}

// --- a job's pages -------------------------------------------------------------------------------

// The picture as FreeImage turns it counter-clockwise by `rotation` (0, 90, 180 or 270).
TRawPicture Turned(const TRawPicture& picture, int rotation) {
  // A quarter turn either way swaps width and height.
  const bool sideways = rotation == 90 || rotation == 270;
  TRawPicture turned{sideways ? picture.Height : picture.Width, sideways ? picture.Width : picture.Height,
                     picture.Channels, {}};
  const int w = picture.Width, h = picture.Height, c = picture.Channels;
  for (int y = 0; y < turned.Height; ++y)
    for (int x = 0; x < turned.Width; ++x) {
      // For each pixel of the turned picture, this picks its source. With rotation 90, turned (0,
      // 0) takes source (w − 1, 0), so the top-right pixel moves to the top left, which is
      // counter-clockwise. 180 mirrors both axes.
      const auto [sx, sy] = rotation == 90    ? std::pair{w - 1 - y, x}
                            : rotation == 180 ? std::pair{w - 1 - x, h - 1 - y}
                            : rotation == 270 ? std::pair{y, h - 1 - x}
                                              : std::pair{x, y};
      // Row-major offset of the source pixel, at Channels bytes per pixel.
      const auto at = picture.Pixels.begin() + (static_cast<std::ptrdiff_t>(sy) * w + sx) * c;
      turned.Pixels.insert(turned.Pixels.end(), at, at + c);
    }
  return turned;
}

// Every pixel different, so a page turned or mixed up the wrong way cannot match.
TRawPicture Pattern(int width, int height, int channels) {
  TRawPicture picture{width, height, channels, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) picture.Pixels.push_back(static_cast<std::uint8_t>(x * 7 + y * 13 + c * 101));
  return picture;
}

struct TPagesCase {
  const char* Name;
  int Rotation;
  int Channels;
};

class PdfPages : public PdfReadBack, public ::testing::WithParamInterface<TPagesCase> {};

TEST_P(PdfPages, HoldEachPictureLosslessAndTurnedAsAsked) {
  const TPagesCase& c = GetParam();
  const std::vector<TRawPicture> pictures{Pattern(90, 40, c.Channels), Pattern(30, 70, c.Channels)};
  // Both pictures are turned by the same rotation, at 100 dpi.
  const TImageBytes pdf = PagesToPdf(pictures, 100, c.Rotation, "Pages");
  const std::vector<test::TPdfImage> images = test::PdfImages(std::string(pdf.begin(), pdf.end()));
  ASSERT_EQ(images.size(), pictures.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].Encoding, "image") << i;  // Flate, never DCT
    // A negative rotation is expected to leave the pixels untouched, so the expected picture gets
    // 0.
    const TRawPicture want = Turned(pictures[i], c.Rotation > 0 ? c.Rotation : 0);
    EXPECT_EQ(images[i].Picture.Width, want.Width) << i;
    EXPECT_EQ(images[i].Picture.Height, want.Height) << i;
    EXPECT_EQ(images[i].Picture.Channels, want.Channels) << i;
    // Exact byte equality shows that the stored image lost nothing in compression.
    EXPECT_TRUE(images[i].Picture.Pixels == want.Pixels) << i;
  }
  // 90 × 72 / 100 is 64.8, which rounds to 65, and 40 × 72 / 100 is 28.8, which rounds to 29. A
  // quarter turn swaps the two.
  const bool sideways = c.Rotation == 90 || c.Rotation == 270;
  // The first page's paper is its (turned) picture at 100 dpi: 90 x 40 pixels are 65 x 29 points.
  EXPECT_EQ(Info(pdf).at("Page size"), sideways ? "29 x 65 pts" : "65 x 29 pts");
}

INSTANTIATE_TEST_SUITE_P(Pages, PdfPages,
                         ::testing::Values(TPagesCase{"Colour", 0, 3}, TPagesCase{"Grey", 0, 1},
                                           TPagesCase{"Turned90", 90, 3}, TPagesCase{"Turned180", 180, 1},
                                           TPagesCase{"Turned270", 270, 3},
                                           // Below 0 is no turn at all.
                                           TPagesCase{"Negative", -90, 3}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The page's rows are in the file Flate-compressed: a paper-white page is a small fraction of its
// pixels, and the image names its filter.
TEST(ScanToPdf, ThePictureIsStoredDeflated) {
  const TRawPicture white = test::ColourPicture(600, 800, [](int, int) { return test::kWhite; });
  const TImageBytes pdf = ImagesToPdf(std::span(&white, 1), 100, 0, "White");
  ASSERT_FALSE(pdf.empty());
  // The white page has 600 × 800 × 3 = 1,440,000 pixel bytes, so the whole document must stay
  // under 28,800 bytes.
  EXPECT_LT(pdf.size(), white.Pixels.size() / 50);
  const std::string text(pdf.begin(), pdf.end());
  EXPECT_NE(text.find("FlateDecode"), std::string::npos);
  const std::vector<test::TPdfImage> images = test::PdfImages(text);
  ASSERT_EQ(images.size(), 1u);
  // The extracted image inflates back to exactly the white pixels.
  EXPECT_TRUE(images[0].Picture.Pixels == white.Pixels);
}

TEST(ScanToPdf, PagesThatCannotBePlacedGiveNoDocument) {
  // An empty job gives no document.
  EXPECT_TRUE(PagesToPdf({}, 100, 0, "").empty());
  TRawPicture short_ = Pattern(8, 8, 3);
  short_.Pixels.pop_back();
  // The second page is one byte short of 8 × 8 × 3 = 192, and that one page spoils the whole job.
  EXPECT_TRUE(PagesToPdf({Pattern(8, 8, 3), short_}, 100, 0, "").empty());
  // A resolution of 0 gives no document.
  EXPECT_TRUE(PagesToPdf({Pattern(8, 8, 3)}, 0, 0, "").empty());
  // A page far larger than PDF paper may be.
  EXPECT_TRUE(PagesToPdf({Pattern(20000, 1, 1)}, 1, 0, "").empty());
}

TEST_F(PdfReadBack, EncodedPictureIsTurnedBeforeItIsPlaced) {
  // The picture is first encoded as PNG, because ImageToPdf takes encoded bytes that it decodes,
  // turns and then places on the page.
  const TImageBytes png = EncodePicture(test::Quadrants(200, 100), kFormatPng, 0);
  // The 200 × 100 picture turned by 90 is rendered as a page 100 wide and 200 high.
  const TRawPicture page = Rendered(ImageToPdf(png, 100, 90, "Turned"), 100);
  ASSERT_EQ(page.Width, 100);
  ASSERT_EQ(page.Height, 200);
  // Counter-clockwise: the top left (red) goes to the bottom left, the top right (green) to the top left.
  EXPECT_EQ(At(page, 0, 0), test::kGreen);
  EXPECT_EQ(At(page, 0, 199), test::kRed);
  // The right column comes from the picture's bottom row: yellow at the top, blue at the bottom.
  EXPECT_EQ(At(page, 99, 0), test::kYellow);
  EXPECT_EQ(At(page, 99, 199), test::kBlue);
}

TEST_F(PdfReadBack, EveryPictureOnItsOwnPage) {
  const std::vector<TRawPicture> pictures{test::Quadrants(72, 144), test::Quadrants(144, 72),
                                          test::GreyPicture(30, 30, [](int, int) { return 0; })};
  // At 72 dpi, points equal pixels.
  const auto info = Info(ImagesToPdf(pictures, 72, 0, "Three"));
  EXPECT_EQ(info.at("Pages"), "3");
  EXPECT_EQ(info.at("Page size"), "72 x 144 pts");  // pdfinfo names the first page
}

TEST(ScanToPdf, NoPictureGivesNoDocument) {
  // The text starts like a PDF but holds no picture that can be decoded.
  const std::string garbage = "%PDF-1.4 not really";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(garbage.data()), garbage.size());
  EXPECT_TRUE(ImageToPdf(bytes, 96, 0, "").empty());
  // Empty encoded bytes and an empty picture list both give nothing.
  EXPECT_TRUE(ImageToPdf({}, 96, 0, "").empty());
  EXPECT_TRUE(ImagesToPdf({}, 96, 0, "").empty());
  const std::vector<TRawPicture> withBroken{test::Quadrants(10, 10), TRawPicture{10, 10, 3, {}}};
  // One picture without pixel bytes among good ones spoils the whole document.
  EXPECT_TRUE(ImagesToPdf(withBroken, 96, 0, "").empty());
}

TEST(ScanToPdf, ResolutionsWithoutAPageGiveNoDocument) {
  const TRawPicture picture = test::Quadrants(100, 100);
  // A resolution of zero or below gives no page size at all.
  for (double dpi : {0.0, -300.0}) EXPECT_TRUE(ImagesToPdf(std::span(&picture, 1), dpi, 0, "").empty()) << dpi;
  // 100 pixels at 0.1 dpi would be 72000 points wide, beyond what a PDF page may be.
  EXPECT_TRUE(ImagesToPdf(std::span(&picture, 1), 0.1, 0, "").empty());
}

}  // namespace
}  // namespace kestrane
