#include <FreeImage.h>
#include <tiffio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "printing/documents/FileTiff.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/printer/CustomPaperSize.h"
#include "printing/render_support/PageInspector.h"
#include "printing/render_support/PdfFilePrinter.h"
#include "printing/render_support/JobEntries.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::TInkBox;
using test::TPageInspector;

constexpr unsigned kDotsPerMetre300 = 11811, kDotsPerMetre150 = 5906;

struct TFixturePage {
  int Width, Height;
  RGBQUAD Left, Right;  // the colours of the two halves, so position and turn can both be seen
  unsigned DotsPerMetreX, DotsPerMetreY;
};

constexpr RGBQUAD kRed{0, 0, 255, 0}, kGreen{0, 255, 0, 0}, kBlue{255, 0, 0, 0};

FIBITMAP* Picture(const TFixturePage& page) {
  FIBITMAP* bitmap = FreeImage_Allocate(page.Width, page.Height, 24);
  for (int y = 0; y < page.Height; ++y)
    for (int x = 0; x < page.Width; ++x) {
      RGBQUAD colour = x < page.Width / 2 ? page.Left : page.Right;
      FreeImage_SetPixelColor(bitmap, static_cast<unsigned>(x), static_cast<unsigned>(y), &colour);
    }
  FreeImage_SetDotsPerMeterX(bitmap, page.DotsPerMetreX);
  FreeImage_SetDotsPerMeterY(bitmap, page.DotsPerMetreY);
  return bitmap;
}

void WriteTiff(const std::filesystem::path& file, const std::vector<TFixturePage>& pages) {
  QuietTiffMessages();
  FIMULTIBITMAP* tiff = FreeImage_OpenMultiBitmap(FIF_TIFF, file.c_str(), TRUE, FALSE, FALSE, 0);
  ASSERT_NE(tiff, nullptr);
  for (const TFixturePage& page : pages) {
    FIBITMAP* bitmap = Picture(page);
    FreeImage_AppendPage(tiff, bitmap);
    FreeImage_Unload(bitmap);
  }
  ASSERT_TRUE(FreeImage_CloseMultiBitmap(tiff, 0));
}

// Three wide pages told apart by their left halves: red at 300 dpi, green at 150 dpi, blue without
// any resolution.
const std::vector<TFixturePage> kThreePages = {
    {300, 150, kRed, kBlue, kDotsPerMetre300, kDotsPerMetre300},
    {300, 150, kGreen, kRed, kDotsPerMetre150, kDotsPerMetre150},
    {300, 150, kBlue, kGreen, 0, 0},
};

class TiffRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteTiff(dir / "scan.tif", kThreePages);
    info.folder = dir.path().string() + "/";
    info.file_name = "scan.tif";
    info.OnJobCreated = [this](std::uint32_t id) { jobs.push_back(id); };
  }

  std::unique_ptr<TFileBase> Renderer(const test::TRenderSetup& setup = test::LetterAt(300, 300)) {
    printer = std::make_unique<test::TPdfFilePrinter>(dir / "out.pdf", setup);
    return info.CreateFile(*printer);
  }

  test::TempDir dir;
  TJobFileTIFInfo info;
  std::unique_ptr<test::TPdfFilePrinter> printer;
  std::vector<std::uint32_t> jobs;
};

test::TRgb Red() { return {255, 0, 0}; }
test::TRgb Green() { return {0, 255, 0}; }
test::TRgb Blue() { return {0, 0, 255}; }

TEST_F(TiffRenderer, PrintsThePagesOfItsRangeOnePerSheet) {
  const std::pair<const char*, std::vector<test::TRgb>> cases[] = {
      {"", {Red(), Green(), Blue()}},
      {"3,1", {Blue(), Red()}},
      {"2", {Green()}},
  };
  for (const auto& [range, colours] : cases) {
    info.range = range;
    jobs.clear();
    const auto renderer = Renderer();
    EXPECT_EQ(renderer->GetPageCount(), 3);
    renderer->Print();
    EXPECT_EQ(jobs, std::vector<std::uint32_t>({1})) << range;
    TPageInspector pdf(dir / "out.pdf");
    ASSERT_EQ(pdf.PageCount(), static_cast<int>(colours.size())) << range;
    // Each page told by the colour its ink starts with on the left.
    for (int page = 0; page < pdf.PageCount(); ++page) {
      const TInkBox ink = pdf.Ink(page);
      EXPECT_EQ(pdf.ColourAt(page, ink.Left + 2, (ink.Top + ink.Bottom) / 2), colours[static_cast<std::size_t>(page)])
          << range << " " << page;
    }
  }
}

// Where the left and right halves of page 1 (300 x 150 pixels at 300 dpi: 1 x 0.5 inch) land, in points.
struct TPlacementCase {
  const char* What;
  std::function<void(TJobFileTIFInfo&)> Options;
  test::TRenderSetup Setup;
  TInkBox Red, Blue;
};

void PrintTo(const TPlacementCase& c, std::ostream* out) { *out << c.What; }

class TiffPlacement : public TiffRenderer, public ::testing::WithParamInterface<TPlacementCase> {};

TEST_P(TiffPlacement, PutsThePageWhereItBelongs) {
  const TPlacementCase& c = GetParam();
  c.Options(info);
  EXPECT_EQ(Renderer(c.Setup)->PrintPages({"1"}), 1u);
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 1);
  test::ExpectBox(pdf.Ink(0, test::Reddish), c.Red);
  test::ExpectBox(pdf.Ink(0, test::Bluish), c.Blue);
}

INSTANTIATE_TEST_SUITE_P(
    Options, TiffPlacement,
    ::testing::Values(
        TPlacementCase{"actual size in the corner", [](TJobFileTIFInfo&) {}, test::LetterAt(300, 300),
                       {0, 0, 36, 36}, {36, 0, 72, 36}},
        // Twice the pixels each way on paper, the same inch by half an inch.
        TPlacementCase{"actual size on a 600 dpi printer", [](TJobFileTIFInfo&) {}, test::LetterAt(600, 600),
                       {0, 0, 36, 36}, {36, 0, 72, 36}},
        TPlacementCase{"actual size, centred", [](TJobFileTIFInfo& i) { i.auto_center = true; },
                       test::LetterAt(300, 300), {270, 378, 306, 414}, {306, 378, 342, 414}},
        // The wide page turns counter-clockwise: its right half comes to the top. 11 times enlarged.
        TPlacementCase{"turned automatically and fitted",
                       [](TJobFileTIFInfo& i) {
                         i.auto_rotate = true;
                         i.sizing = tsFit;
                       },
                       test::LetterAt(300, 300), {108, 396, 504, 792}, {108, 0, 504, 396}},
        TPlacementCase{"fitted upright and centred", [](TJobFileTIFInfo& i) { i.sizing = tsFit; },
                       test::LetterAt(300, 300), {0, 242.88, 306, 548.88}, {306, 242.88, 612, 548.88}},
        // A given rotation switches the automatic one off: upside down, the halves trade places.
        TPlacementCase{"a half turn despite automatic rotation",
                       [](TJobFileTIFInfo& i) {
                         i.rotation = 2;
                         i.auto_rotate = true;
                       },
                       test::LetterAt(300, 300), {36, 0, 72, 36}, {0, 0, 36, 36}},
        TPlacementCase{"a quarter turn clockwise", [](TJobFileTIFInfo& i) { i.rotation = 1; },
                       test::LetterAt(300, 300), {0, 0, 36, 36}, {0, 36, 36, 72}},
        TPlacementCase{"fitted to a custom paper",
                       [](TJobFileTIFInfo& i) {
                         i.sizing = tsFit;
                         i.customPaperSize = std::make_unique<TCustomPaperSize>("Custom.4x3in");
                       },
                       test::LetterAt(300, 300), {0, 36, 144, 180}, {144, 36, 288, 180}}));

TEST_F(TiffRenderer, MeasuresEachPageWithItsOwnResolution) {
  const auto renderer = Renderer();
  EXPECT_EQ(renderer->PrintPages({"2", "3"}), 1u);
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 2);
  // 150 dpi: 2 x 1 inch.
  test::ExpectBox(pdf.Ink(0, test::Greenish), {0, 0, 72, 72});
  test::ExpectBox(pdf.Ink(0, test::Reddish), {72, 0, 144, 72});
  // A resolution of zero says nothing about the page's size: it fills the sheet's width, centred.
  test::ExpectBox(pdf.Ink(1, test::Bluish), {0, 243, 306, 549});
}

TEST(TiffResolution, TakesTheOtherAxisOrAScansResolution) {
  const std::tuple<unsigned, unsigned, double, double> cases[] = {
      {kDotsPerMetre300, kDotsPerMetre150, 300, 150}, {kDotsPerMetre150, 0, 150, 150},
      {0, kDotsPerMetre150, 150, 150},                {0, 0, 300, 300},
  };
  for (const auto& [x, y, dpiX, dpiY] : cases) {
    const TImageResolution resolution = TiffPageResolution(x, y);
    EXPECT_NEAR(resolution.X, dpiX, 0.1) << x << " " << y;
    EXPECT_NEAR(resolution.Y, dpiY, 0.1) << x << " " << y;
  }
}

TEST_F(TiffRenderer, PrintsGreyWhenAsked) {
  info.grayscale = true;
  Renderer()->PrintPages({"1"});
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 1);
  EXPECT_TRUE(pdf.AllGrey(0));
  EXPECT_FALSE(pdf.Ink(0).Empty);
}

TEST_F(TiffRenderer, InsideAnOpenDocumentFollowsOnWithNewPagesAndReturnsNoJob) {
  const auto renderer = Renderer();
  printer->BeginDoc();
  EXPECT_EQ(renderer->PrintPages({"1", "2"}), 0u);
  EXPECT_TRUE(printer->GetPrinting());
  printer->EndDoc();
  EXPECT_EQ(TPageInspector(dir / "out.pdf").PageCount(), 2);
}

TEST_F(TiffRenderer, AnEmptyPageListAbortsItsOwnDocument) {
  EXPECT_EQ(Renderer()->PrintPages({}), 0u);
  EXPECT_EQ(printer->Aborts(), 1);
  EXPECT_EQ(printer->Documents(), 0);
}

TEST_F(TiffRenderer, RefusesPagesItDoesNotHaveAndEndsTheDocument) {
  const std::pair<const char*, const char*> cases[] = {
      {"4", "TIF page 4 does not exist."},
      {"0", "TIF page 0 does not exist."},
      {"x", "'x' is not a valid integer value"},
  };
  for (const auto& [page, message] : cases) {
    const auto renderer = Renderer();
    try {
      renderer->PrintPages({"1", page});
      ADD_FAILURE() << page;
    } catch (const Exception& error) {
      EXPECT_STREQ(error.what(), message);
    }
    EXPECT_FALSE(printer->GetPrinting()) << page;
    EXPECT_EQ(printer->Documents(), 1) << page;
    EXPECT_EQ(TPageInspector(dir / "out.pdf").PageCount(), 2) << page;
  }
}

// A one-bit page, black where `black` says (in pixels from the top-left corner) and white elsewhere.
void WriteOneBitTiff(const std::filesystem::path& file, int width, int height, unsigned dotsPerMetre,
                     const std::function<bool(int x, int y)>& black) {
  FIBITMAP* bitmap = FreeImage_Allocate(width, height, 1);
  ASSERT_NE(bitmap, nullptr);
  RGBQUAD* palette = FreeImage_GetPalette(bitmap);
  palette[0] = {0, 0, 0, 0};
  palette[1] = {255, 255, 255, 0};
  for (int y = 0; y < height; ++y) {
    BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);  // FreeImage keeps the bottom row first
    std::memset(row, 0xFF, FreeImage_GetPitch(bitmap));
    for (int x = 0; x < width; ++x)
      if (black(x, y)) row[x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
  }
  FreeImage_SetDotsPerMeterX(bitmap, dotsPerMetre);
  FreeImage_SetDotsPerMeterY(bitmap, dotsPerMetre);
  FIMULTIBITMAP* tiff = FreeImage_OpenMultiBitmap(FIF_TIFF, file.c_str(), TRUE, FALSE, FALSE, 0);
  ASSERT_NE(tiff, nullptr);
  FreeImage_AppendPage(tiff, bitmap);
  FreeImage_Unload(bitmap);
  ASSERT_TRUE(FreeImage_CloseMultiBitmap(tiff, TIFF_CCITTFAX4));
}

// More pixels than any colour picture may have, in the memory of a small one: an A3 scan at 600 dpi.
TEST_F(TiffRenderer, PrintsAOneBitScanOfALargeSheet) {
  constexpr int kWidth = 7016, kHeight = 9921;
  constexpr unsigned kDotsPerMetre600 = 23622;
  WriteOneBitTiff(dir / "a3.tif", kWidth, kHeight, kDotsPerMetre600,
                  [](int x, int y) { return x < kWidth / 2 && y < kHeight / 2; });
  ASSERT_LT(std::filesystem::file_size(dir / "a3.tif"), 64u * 1024);
  info.file_name = "a3.tif";
  info.sizing = tsFit;
  EXPECT_EQ(Renderer()->PrintPages({"1"}), 1u);
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 1);
  // 297 x 420 mm fitted to the Letter sheet's height and centred across: 560 x 792 pt, 26 pt in.
  test::ExpectBox(pdf.Ink(0), {26, 0, 306, 396});
}

// A one-bit page goes into the PDF as Group 4 fax data, which the PDF keeps as it is, and turns and
// lands like any other page. 2 x 1 inch at 300 dpi, black on its left half.
TEST_F(TiffRenderer, PrintsAOneBitPageAsFaxDataTurnedAsAsked) {
  WriteOneBitTiff(dir / "fax.tif", 600, 300, kDotsPerMetre300, [](int x, int) { return x < 300; });
  info.file_name = "fax.tif";
  const std::pair<int, TInkBox> cases[] = {
      {0, {0, 0, 72, 72}},
      // A quarter turn clockwise: 1 x 2 inches, the left half on top.
      {1, {0, 0, 72, 72}},
      {2, {72, 0, 144, 72}},
      // Counter-clockwise: the left half below.
      {3, {0, 72, 72, 144}},
  };
  for (const auto& [rotation, black] : cases) {
    SCOPED_TRACE(testing::Message() << "rotation " << rotation);
    info.rotation = static_cast<std::uint8_t>(rotation);
    EXPECT_EQ(Renderer()->PrintPages({"1"}), 1u);
    TPageInspector pdf(dir / "out.pdf");
    ASSERT_EQ(pdf.PageCount(), 1);
    test::ExpectBox(pdf.Ink(0), black);
    std::ifstream in(dir / "out.pdf", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("/CCITTFaxDecode"), std::string::npos);
  }
}

// A one-bit Group 4 page written with libtiff as a scanner would: 2 x 1 inch at 300 dpi, black on its
// left half, in the given photometric, `rowsPerStrip` rows to a strip. Returns the first strip as stored.
std::string WriteFaxTiff(const std::filesystem::path& file, std::uint16_t photometric, std::uint32_t rowsPerStrip) {
  constexpr std::uint32_t kWidth = 600, kHeight = 300;
  TIFF* tiff = TIFFOpen(file.c_str(), "w");
  if (tiff == nullptr) return {};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0f);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0f);
  TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // The first pixel is the highest bit; 1 is black only where white is 0.
  const bool blackIs1 = photometric == PHOTOMETRIC_MINISWHITE;
  std::vector<unsigned char> row(kWidth / 8, blackIs1 ? 0x00 : 0xFF);
  for (std::uint32_t x = 0; x < kWidth / 2; ++x)
    row[x / 8] = static_cast<unsigned char>(row[x / 8] ^ (0x80u >> (x % 8)));
  for (std::uint32_t y = 0; y < kHeight; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  TIFFClose(tiff);
  tiff = TIFFOpen(file.c_str(), "r");
  std::string strip(static_cast<std::size_t>(TIFFGetStrileByteCount(tiff, 0)), '\0');
  TIFFReadRawStrip(tiff, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
  TIFFClose(tiff);
  return strip;
}

// A page the file holds as one Group 4 strip goes into the PDF as those very bytes, whichever colour its
// 0 bits are; one of several strips is decoded and coded again. Either way it prints where it belongs.
TEST_F(TiffRenderer, CopiesAOneStripFaxPageIntoThePdfAsItIsStored) {
  struct TCase {
    const char* what;
    std::uint16_t photometric;
    std::uint32_t rowsPerStrip;
    bool copied;
  } const cases[] = {
      {"white is 0", PHOTOMETRIC_MINISWHITE, 300, true},
      {"black is 0", PHOTOMETRIC_MINISBLACK, 300, true},
      {"several strips", PHOTOMETRIC_MINISWHITE, 16, false},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.what);
    const std::string strip = WriteFaxTiff(dir / "fax.tif", row.photometric, row.rowsPerStrip);
    ASSERT_GT(strip.size(), 4u);
    info.file_name = "fax.tif";
    EXPECT_EQ(Renderer()->PrintPages({"1"}), 1u);
    TPageInspector pdf(dir / "out.pdf");
    ASSERT_EQ(pdf.PageCount(), 1);
    test::ExpectBox(pdf.Ink(0), {0, 0, 72, 72});
    std::ifstream in(dir / "out.pdf", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(bytes.find("/CCITTFaxDecode"), std::string::npos);
    EXPECT_EQ(bytes.find(strip) != std::string::npos, row.copied);
  }
}

// The page's width in printer pixels times the printer's resolution leaves 32 bits: the page still
// prints, from the corner across the whole sheet.
TEST_F(TiffRenderer, PrintsAPageWiderThanThePrinterCanCountInOneGo) {
  WriteOneBitTiff(dir / "wide.tif", 2000000, 16, kDotsPerMetre300, [](int, int) { return true; });
  info.file_name = "wide.tif";
  EXPECT_EQ(Renderer(test::LetterAt(1200, 1200))->PrintPages({"1"}), 1u);
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 1);
  // 16 pixels at 300 dpi: 3.84 pt high.
  test::ExpectBox(pdf.Ink(0), {0, 0, 612, 3.84});
}

// A page that does not say how large it is has no actual size: it fills the area, centred, whatever
// "sizing" asks, as a scan of a sheet does.
TEST_F(TiffRenderer, FitsAPageWithoutAResolutionToTheSheet) {
  {
    // Written with libtiff itself, which leaves out the resolution tags FreeImage always writes.
    const TCHandle<TIFF, TIFFClose> tiff(TIFFOpen((dir / "bare.tif").c_str(), "w"));
    ASSERT_TRUE(tiff);
    constexpr int kWidth = 200, kHeight = 100;
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, kHeight);
    std::vector<unsigned char> row(kWidth, 0);
    for (int y = 0; y < kHeight; ++y) ASSERT_EQ(TIFFWriteScanline(tiff.get(), row.data(), y, 0), 1);
  }
  const std::pair<const char*, std::function<void(TJobFileTIFInfo&)>> cases[] = {
      {"actual size", [](TJobFileTIFInfo&) {}},
      {"actual size, centred", [](TJobFileTIFInfo& i) { i.auto_center = true; }},
      {"fitted", [](TJobFileTIFInfo& i) { i.sizing = tsFit; }},
  };
  for (const auto& [what, options] : cases) {
    info.file_name = "bare.tif";
    info.sizing = tsActualSize;
    info.auto_center = false;
    options(info);
    EXPECT_EQ(Renderer()->PrintPages({"1"}), 1u) << what;
    TPageInspector pdf(dir / "out.pdf");
    ASSERT_EQ(pdf.PageCount(), 1) << what;
    SCOPED_TRACE(what);
    test::ExpectBox(pdf.Ink(0), {0, 243, 612, 549});
  }
}

TEST_F(TiffRenderer, RefusesAPageTooLargeToDecodeBeforeDecodingIt) {
  // A few kilobytes of compressed white that would decode to 272 million pixels.
  FIMULTIBITMAP* tiff = FreeImage_OpenMultiBitmap(FIF_TIFF, (dir / "huge.tif").c_str(), TRUE, FALSE, FALSE, 0);
  ASSERT_NE(tiff, nullptr);
  FIBITMAP* huge = FreeImage_Allocate(17000, 16000, 1);
  FreeImage_AppendPage(tiff, huge);
  FreeImage_Unload(huge);
  ASSERT_TRUE(FreeImage_CloseMultiBitmap(tiff, TIFF_CCITTFAX4));
  info.file_name = "huge.tif";
  const auto renderer = Renderer();
  try {
    renderer->PrintPages({"1"});
    ADD_FAILURE() << "printed";
  } catch (const EImageError& error) {
    EXPECT_STREQ(error.what(), "Image is too large to print.");
  }
  EXPECT_FALSE(printer->GetPrinting());
}

struct TOpeningCase {
  const char* What;
  std::function<void(const test::TempDir&)> Make;
  const char* Name;
};

void PrintTo(const TOpeningCase& c, std::ostream* out) { *out << c.What; }

class TiffOpening : public TiffRenderer, public ::testing::WithParamInterface<TOpeningCase> {};

TEST_P(TiffOpening, FailsBeforeAnyDocumentIsBegun) {
  const TOpeningCase& c = GetParam();
  c.Make(dir);
  info.file_name = c.Name;
  try {
    Renderer();
    ADD_FAILURE() << "opened";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "Could not load TIF file.");
  }
  EXPECT_FALSE(printer->GetPrinting());
  EXPECT_EQ(printer->Documents(), 0);
}

void WriteSingle(const std::filesystem::path& file, FREE_IMAGE_FORMAT format) {
  FIBITMAP* bitmap = Picture(kThreePages[0]);
  ASSERT_TRUE(FreeImage_Save(format, bitmap, file.c_str(), 0));
  FreeImage_Unload(bitmap);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TiffOpening,
    ::testing::Values(TOpeningCase{"missing", [](const test::TempDir&) {}, "missing.tif"},
                      TOpeningCase{"garbage", [](const test::TempDir& d) { d.Write("bad.tif", "no picture"); },
                                   "bad.tif"},
                      TOpeningCase{"empty", [](const test::TempDir& d) { d.Write("empty.tif", ""); }, "empty.tif"},
                      // Other pictures would open as one page that locks to nothing.
                      TOpeningCase{"a PNG picture", [](const test::TempDir& d) { WriteSingle(d / "p.png", FIF_PNG); },
                                   "p.png"},
                      TOpeningCase{"a BMP named as a TIFF",
                                   [](const test::TempDir& d) { WriteSingle(d / "b.tif", FIF_BMP); }, "b.tif"}));

class TiffEntries : public ::testing::Test {
 protected:
  std::unique_ptr<TJobFileTIFInfo> Read(const std::string& keys) { return test::ReadEntry<TJobFileTIFInfo>(8, keys); }
  TJobFileTypeRegistration registration{8, CreateTiffFileInfo};
};

TEST_F(TiffEntries, ReadTheirKeysWithDefaults) {
  const auto defaults = Read(R"(, "grayscale": 1, "rotation": "2", "sizing": true)");
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->grayscale || defaults->auto_rotate || defaults->auto_center);
  EXPECT_EQ(defaults->rotation, 0);
  EXPECT_EQ(defaults->sizing, tsActualSize);
  const auto given = Read(R"(, "grayscale": true, "auto_rotate": true, "auto_center": true, "rotation": 3,
      "sizing": 1, "manual_duplex": true, "range": "1,3")");
  ASSERT_TRUE(given);
  EXPECT_TRUE(given->grayscale && given->auto_rotate && given->auto_center && given->manual_duplex);
  EXPECT_EQ(given->rotation, 3);
  EXPECT_EQ(given->sizing, tsFit);
  EXPECT_EQ(given->range, "1,3");
}

TEST_F(TiffEntries, RefuseValuesOutOfRangeRotationFirst) {
  test::ExpectRefused<TJobFileTIFInfo>(8, {
      {R"(, "rotation": 4)", "FileInfo invalid. PageRotation out of range"},
      {R"(, "rotation": -1)", "FileInfo invalid. PageRotation out of range"},
      {R"(, "sizing": 2)", "FileInfo invalid. Sizing out of range"},
      {R"(, "sizing": 2, "rotation": 4)", "FileInfo invalid. PageRotation out of range"},
      // A fraction is no rotation the page could have meant; it is not taken as none.
      {R"(, "rotation": 0.5)", "FileInfo invalid. PageRotation out of range"},
      {R"(, "sizing": 0.25)", "FileInfo invalid. Sizing out of range"},
  });
  const auto whole = Read(R"(, "rotation": 3.0, "sizing": 1.0)");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->rotation, 3);
  EXPECT_EQ(whole->sizing, tsFit);
}

}  // namespace
}  // namespace kestrane
