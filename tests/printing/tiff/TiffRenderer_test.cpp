#include <FreeImage.h>
#include <tiffio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <functional>

#include "core/CHandle.h"
#include "printing/documents/FileTiff.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/printer/CustomPaperSize.h"
#include "printing/render_support/PageInspector.h"
#include "printing/render_support/PdfFilePrinter.h"
#include "printing/render_support/JobEntries.h"
#include "printing/tiff/TiffTestRows.h"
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

  // The first page on an A4 printer at 300 dpi, twice: drawn on the canvas alone into canvas.pdf, and as
  // the renderer prints it where it may write its own PDF, into out.pdf.
  void PrintOnTheCanvasAndAsItWould() {
    test::TRenderSetup canvasOnly = test::A4At(300, 300, 500);
    canvasOnly.TakesPdfFiles = false;
    ASSERT_EQ(Renderer(canvasOnly)->PrintPages({"1"}), 1u);
    std::filesystem::rename(dir / "out.pdf", dir / "canvas.pdf");
    ASSERT_EQ(Renderer(test::A4At(300, 300, 500))->PrintPages({"1"}), 1u);
  }

  test::TempDir dir;
  TJobFileTIFInfo info;
  std::unique_ptr<test::TPdfFilePrinter> printer;
  std::vector<std::uint32_t> jobs;
};

void ExpectFirstPageRefused(TFileBase& renderer, const char* message) {
  try {
    renderer.PrintPages({"1"});
    ADD_FAILURE() << "printed";
  } catch (const EImageError& error) {
    EXPECT_STREQ(error.what(), message);
  }
}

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

std::string FileBytes(const std::filesystem::path& file);

// A one-strip fax page needs no canvas at all: it goes into a PDF of the renderer's own, its stored bytes
// as they are, and lands, turned or not, in the colours and the place the canvas gives it.
TEST_F(TiffRenderer, WritesAOneStripFaxPageIntoItsOwnPdfAsTheCanvasWould) {
  for (const std::uint16_t photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
    const std::string strip = WriteFaxTiff(dir / "fax.tif", photometric, 300);
    info.file_name = "fax.tif";
    for (int rotation = 0; rotation < 4; ++rotation) {
      SCOPED_TRACE(testing::Message() << "photometric " << photometric << ", rotation " << rotation);
      info.rotation = static_cast<std::uint8_t>(rotation);
      ASSERT_NO_FATAL_FAILURE(PrintOnTheCanvasAndAsItWould());
      EXPECT_EQ(printer->Produced(), 1) << "stored pages go to the spooler while they are written";
      const std::string bytes = FileBytes(dir / "out.pdf");
      EXPECT_EQ(bytes.find("cairo"), std::string::npos);  // cairo names itself in every PDF it writes
      EXPECT_NE(bytes.find(strip), std::string::npos);
      TPageInspector pdf(dir / "out.pdf"), canvas(dir / "canvas.pdf");
      ASSERT_EQ(pdf.PageCount(), 1);
      EXPECT_NEAR(pdf.Size(0).Width, canvas.Size(0).Width, 0.01);
      EXPECT_NEAR(pdf.Size(0).Height, canvas.Size(0).Height, 0.01);
      const TInkBox box = canvas.Ink(0);
      test::ExpectBox(pdf.Ink(0), box);
      // The black half, the white one and the paper around them, an inch each way.
      int differ = 0;
      for (int i = 0; i <= 8; ++i)
        for (int j = 0; j <= 8; ++j) {
          const double x = box.Left - 72 + (box.Width() + 144) * i / 8, y = box.Top - 72 + (box.Height() + 144) * j / 8;
          differ += std::abs(pdf.ColourAt(0, x, y).R - canvas.ColourAt(0, x, y).R) > 8 ? 1 : 0;
        }
      EXPECT_EQ(differ, 0);
    }
  }
}

// Sets the value of `tag` in the first directory of a little-endian TIFF, as a damaged file might hold it.
void PatchTag(const std::filesystem::path& file, std::uint16_t tag, std::uint32_t value) {
  std::string bytes = FileBytes(file);
  ASSERT_EQ(bytes.substr(0, 2), "II");
  const auto number = [&](std::size_t at, int size) {
    std::uint32_t n = 0;
    for (int i = size - 1; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return n;
  };
  const std::size_t directory = number(4, 4), entries = number(directory, 2);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + i * 12;
    if (number(entry, 2) != tag) continue;
    const int size = number(entry + 2, 2) == TIFF_SHORT ? 2 : 4;
    ASSERT_TRUE(size == 4 || value <= 0xFFFF);
    for (int b = 0; b < size; ++b) bytes[entry + 8 + static_cast<std::size_t>(b)] = static_cast<char>(value >> (8 * b) & 0xFF);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return;
  }
  ADD_FAILURE() << "no tag " << tag;
}

// Overwrites the stored strip of the fax page from `from` (a fraction of its length) on with `fill(i)`.
void DamageStrip(const std::filesystem::path& file, double from, const std::function<char(std::size_t)>& fill) {
  std::uint64_t offset = 0, count = 0;
  {
    const TCHandle<TIFF, TIFFClose> tiff(TIFFOpen(file.c_str(), "r"));
    ASSERT_TRUE(tiff);
    offset = TIFFGetStrileOffset(tiff.get(), 0);
    count = TIFFGetStrileByteCount(tiff.get(), 0);
  }
  std::string bytes = FileBytes(file);
  for (auto i = static_cast<std::size_t>(static_cast<double>(count) * from); i < count; ++i)
    bytes[offset + i] = fill(i);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct TDamage {
  const char* What;
  std::function<void(const std::filesystem::path&, const std::string& strip)> Apply;
};

void PrintTo(const TDamage& d, std::ostream* out) { *out << d.What; }

class TiffDamagedFax : public TiffRenderer, public ::testing::WithParamInterface<TDamage> {};

// A one-strip fax page whose data does not decode fails its job with the error of a page that cannot be
// read, whether the PDF would take the data as it is stored, the canvas draws it or it is printed in
// grey; and nothing is printed of it.
TEST_P(TiffDamagedFax, FailsTheJobOnEveryPath) {
  const std::string strip = WriteFaxTiff(dir / "fax.tif", PHOTOMETRIC_MINISWHITE, 300);
  ASSERT_GT(strip.size(), 16u);
  GetParam().Apply(dir / "fax.tif", strip);
  info.file_name = "fax.tif";
  struct TPath {
    const char* What;
    bool OwnPdf, Grey;
  } const paths[] = {{"its own PDF", true, false}, {"the canvas", false, false}, {"in grey", true, true}};
  for (const TPath& path : paths) {
    SCOPED_TRACE(path.What);
    info.grayscale = path.Grey;
    test::TRenderSetup setup = test::LetterAt(300, 300);
    setup.TakesPdfFiles = path.OwnPdf;
    std::filesystem::remove(dir / "out.pdf");
    ExpectFirstPageRefused(*Renderer(setup), "Could not load TIF file.");
    EXPECT_FALSE(printer->GetPrinting());
    EXPECT_EQ(printer->Produced(), 0);
    if (std::filesystem::exists(dir / "out.pdf")) {
      EXPECT_EQ(TPageInspector(dir / "out.pdf").PageCount(), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, TiffDamagedFax,
    ::testing::Values(
        TDamage{"garbage bytes",
                [](const std::filesystem::path& file, const std::string&) {
                  DamageStrip(file, 0, [](std::size_t i) { return static_cast<char>((i * 2654435761u) >> 13); });
                }},
        TDamage{"two thirds zeroed",
                [](const std::filesystem::path& file, const std::string&) {
                  DamageStrip(file, 1.0 / 3, [](std::size_t) { return '\0'; });
                }},
        TDamage{"the byte count halved",
                [](const std::filesystem::path& file, const std::string& strip) {
                  PatchTag(file, TIFFTAG_STRIPBYTECOUNTS, static_cast<std::uint32_t>(strip.size() / 2));
                }},
        TDamage{"the strip past the end of the file",
                [](const std::filesystem::path& file, const std::string&) {
                  PatchTag(file, TIFFTAG_STRIPOFFSETS, static_cast<std::uint32_t>(std::filesystem::file_size(file) + 100));
                }}));

// A page of 61 x 40 pixels at 150 dpi written with libtiff as other programs write theirs: greenish along
// the top, reddish below on the left, bluish on the right, and no pixel like its neighbours, so that a
// pixel moved, turned, mirrored or mixed shows. 61 pixels make rows that are no multiple of 4 bytes.
struct TStoredPage {
  const char* What;
  std::uint16_t Photometric, Samples, Bits, Compression;
  std::uint32_t RowsPerStrip;  // 0: in tiles of 16 x 16 pixels
  bool OwnPdf;  // written into a PDF of the renderer's own, else drawn on the canvas
  int Tolerance = 24;  // how far a printed colour may be from the stored one, a neighbour's wobble included
};

void PrintTo(const TStoredPage& c, std::ostream* out) { *out << c.What; }

constexpr std::uint32_t kStoredWidth = 61, kStoredHeight = 40, kStoredTop = 10;

int Wobble(std::uint32_t x, std::uint32_t y) { return static_cast<int>((x * 7 + y * 13) % 40); }

test::TRgb StoredColour(std::uint32_t x, std::uint32_t y) {
  const int w = Wobble(x, y);
  if (y < kStoredTop) return {w, 200 + w, 39 - w};
  return x < kStoredWidth / 2 ? test::TRgb{200 + w, w, 39 - w} : test::TRgb{w, 39 - w, 200 + w};
}

// Grey pages: mid grey along the top, dark below on the left, light on the right.
int StoredGrey(std::uint32_t x, std::uint32_t y) {
  if (y < kStoredTop) return 110 + Wobble(x, y);
  return x < kStoredWidth / 2 ? Wobble(x, y) : 180 + Wobble(x, y);
}

bool HasAlpha(const TStoredPage& page) {
  return page.Samples == 2 || (page.Samples == 4 && page.Photometric == PHOTOMETRIC_RGB);
}

// One-bit pages: black along the top and below on the left, white below on the right.
bool StoredBlack(std::uint32_t x, std::uint32_t y) { return y < kStoredTop || x < kStoredWidth / 2; }

// What the sheet shows of pixel (x, y): pages with alpha are half transparent along the top, on white paper.
test::TRgb StoredOnPaper(const TStoredPage& page, std::uint32_t x, std::uint32_t y) {
  // A palette holds one colour a column below the top and one along it.
  test::TRgb c = page.Photometric == PHOTOMETRIC_PALETTE ? StoredColour(x, y < kStoredTop ? 0 : kStoredTop)
                                                         : StoredColour(x, y);
  if (page.Bits == 1) {
    const int v = StoredBlack(x, y) ? 0 : 255;
    return {v, v, v};
  }
  if (page.Photometric == PHOTOMETRIC_MINISBLACK || page.Photometric == PHOTOMETRIC_MINISWHITE) {
    const int g = StoredGrey(x, y);
    c = {g, g, g};
  }
  if (HasAlpha(page) && y < kStoredTop) {
    const auto half = [](int channel) { return (channel * 128 + 255 * 127 + 127) / 255; };
    c = {half(c.R), half(c.G), half(c.B)};
  }
  return c;
}

// The samples of pixel (x, y) as the page stores them.
std::vector<int> StoredSamples(const TStoredPage& page, std::uint32_t x, std::uint32_t y) {
  const test::TRgb c = StoredColour(x, y);
  const int grey = StoredGrey(x, y);
  const int alpha = y < kStoredTop ? 128 : 255;
  if (page.Bits == 1) return {StoredBlack(x, y) == (page.Photometric == PHOTOMETRIC_MINISWHITE) ? 1 : 0};
  if (page.Photometric == PHOTOMETRIC_PALETTE) return {static_cast<int>(y < kStoredTop ? kStoredWidth + x : x)};
  if (page.Photometric == PHOTOMETRIC_MINISBLACK) return {grey, alpha};
  if (page.Photometric == PHOTOMETRIC_MINISWHITE) return {255 - grey, alpha};
  if (page.Photometric == PHOTOMETRIC_SEPARATED) return {255 - c.R, 255 - c.G, 255 - c.B, 0};
  return {c.R, c.G, c.B, alpha};
}

// The page's rows as the file holds them once decoded, top row first.
std::vector<std::vector<unsigned char>> StoredRows(const TStoredPage& page) {
  const std::size_t rowSamples = std::size_t{kStoredWidth} * page.Samples;
  std::vector<std::vector<unsigned char>> rows(kStoredHeight,
                                               std::vector<unsigned char>((rowSamples * page.Bits + 7) / 8));
  for (std::uint32_t y = 0; y < kStoredHeight; ++y)
    for (std::uint32_t x = 0; x < kStoredWidth; ++x) {
      const std::vector<int> samples = StoredSamples(page, x, y);
      for (std::uint16_t i = 0; i < page.Samples; ++i) {
        const std::size_t at = x * page.Samples + i;
        if (page.Bits == 1) {
          if (samples[i] != 0) rows[y][at / 8] = static_cast<unsigned char>(rows[y][at / 8] | 0x80u >> (at % 8));
        } else if (page.Bits == 16) {
          const auto value = static_cast<std::uint16_t>(samples[i] * 257);
          std::memcpy(rows[y].data() + at * 2, &value, 2);
        } else {
          rows[y][at] = static_cast<unsigned char>(samples[i]);
        }
      }
    }
  return rows;
}

void WriteStoredPage(const std::filesystem::path& file, const TStoredPage& page) {
  const TCHandle<TIFF, TIFFClose> tiff(TIFFOpen(file.c_str(), "w"));
  ASSERT_TRUE(tiff);
  TIFF* t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kStoredWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kStoredHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, page.Bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, page.Samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, page.Photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, page.Compression);
  if (page.Compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  test::SetTestLayout(t, page.RowsPerStrip);
  // A JPEG scan stores YCbCr, which libtiff makes from the RGB it is given.
  if (page.Compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 150.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0f);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<std::uint16_t> reds(256), greens(256), blues(256);
  if (page.Photometric == PHOTOMETRIC_PALETTE) {
    // Index x: the colours of column x below the top, then those along the top.
    for (std::uint32_t i = 0; i < 2 * kStoredWidth; ++i) {
      const test::TRgb c = StoredColour(i % kStoredWidth, i < kStoredWidth ? kStoredTop : 0);
      reds[i] = static_cast<std::uint16_t>(c.R * 257);
      greens[i] = static_cast<std::uint16_t>(c.G * 257);
      blues[i] = static_cast<std::uint16_t>(c.B * 257);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, reds.data(), greens.data(), blues.data());
  }
  if (HasAlpha(page)) {
    const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, alpha);
  }
  test::WriteTestRows(t, StoredRows(page), page.RowsPerStrip, std::size_t{page.Samples} * page.Bits);
}

std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pixels of the one image on the first page of `pdf`, as the PDF holds them, unturned and unscaled.
std::vector<test::TRgb> PdfImagePixels(const std::filesystem::path& pdf, int& width, int& height) {
  std::vector<test::TRgb> pixels;
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(pdf).c_str(), nullptr, nullptr);
  PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, &error);
  g_free(uri);
  if (document == nullptr) {
    if (error) g_error_free(error);
    ADD_FAILURE() << "no PDF";
    return pixels;
  }
  PopplerPage* page = poppler_document_get_page(document, 0);
  GList* mapping = poppler_page_get_image_mapping(page);
  EXPECT_EQ(g_list_length(mapping), 1u);
  if (mapping != nullptr) {
    const auto* image = static_cast<const PopplerImageMapping*>(mapping->data);
    cairo_surface_t* surface = poppler_page_get_image(page, image->image_id);
    width = cairo_image_surface_get_width(surface);
    height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint32_t pixel = 0;
        std::memcpy(&pixel, data + y * stride + x * 4, 4);
        pixels.push_back({static_cast<int>(pixel >> 16 & 0xFF), static_cast<int>(pixel >> 8 & 0xFF),
                          static_cast<int>(pixel & 0xFF)});
      }
    cairo_surface_destroy(surface);
  }
  poppler_page_free_image_mapping(mapping);
  g_object_unref(page);
  g_object_unref(document);
  return pixels;
}

class TiffStoredPages : public TiffRenderer, public ::testing::WithParamInterface<TStoredPage> {};

// A plain page goes into a PDF of the renderer's own as its very samples, and lands, turned or not,
// exactly where the canvas puts it; any other page is still drawn on the canvas, in its colours.
TEST_P(TiffStoredPages, PrintAsTheCanvasWouldWithTheFilesOwnPixels) {
  const TStoredPage& stored = GetParam();
  WriteStoredPage(dir / "stored.tif", stored);
  info.file_name = "stored.tif";
  const bool grey = stored.Photometric == PHOTOMETRIC_MINISBLACK || stored.Photometric == PHOTOMETRIC_MINISWHITE;
  for (int rotation = 0; rotation < 4; ++rotation) {
    SCOPED_TRACE(testing::Message() << "rotation " << rotation);
    info.rotation = static_cast<std::uint8_t>(rotation);
    ASSERT_NO_FATAL_FAILURE(PrintOnTheCanvasAndAsItWould());
    // cairo names itself in every PDF it writes.
    EXPECT_EQ(FileBytes(dir / "out.pdf").find("cairo") == std::string::npos, stored.OwnPdf);
    // A decoded page can still fail part-way on bad data and go to the canvas: its PDF is written whole first.
    EXPECT_EQ(printer->Produced(), 0);
    TPageInspector pdf(dir / "out.pdf"), canvas(dir / "canvas.pdf");
    ASSERT_EQ(pdf.PageCount(), 1);
    EXPECT_NEAR(pdf.Size(0).Width, canvas.Size(0).Width, 0.01);
    EXPECT_NEAR(pdf.Size(0).Height, canvas.Size(0).Height, 0.01);
    const std::vector<test::TInkTest> inks =
        grey ? std::vector<test::TInkTest>{test::NotWhite}
        : HasAlpha(stored) ? std::vector<test::TInkTest>{test::NotWhite, test::Reddish, test::Bluish}
                           : std::vector<test::TInkTest>{test::NotWhite, test::Reddish, test::Bluish, test::Greenish};
    for (const test::TInkTest& ink : inks) test::ExpectBox(pdf.Ink(0, ink), canvas.Ink(0, ink));
    // Grey shades into the paper at the edges like any grey, so inside them the shades are compared.
    const TInkBox box = canvas.Ink(0);
    int differ = 0;
    for (int i = 0; i <= 8; ++i)
      for (int j = 0; j <= 8; ++j) {
        const double x = box.Left + 1 + (box.Width() - 2) * i / 8, y = box.Top + 1 + (box.Height() - 2) * j / 8;
        const test::TRgb a = pdf.ColourAt(0, x, y), b = canvas.ColourAt(0, x, y);
        differ += std::abs(a.R - b.R) > 8 || std::abs(a.G - b.G) > 8 || std::abs(a.B - b.B) > 8 ? 1 : 0;
      }
    EXPECT_EQ(differ, 0);
    if (rotation == 0) {
      // Upright, the sheet shows the stored colours: along the top, below on the left and on the right.
      const std::pair<std::uint32_t, std::uint32_t> samples[] = {{30, 4}, {5, 4}, {15, 25}, {5, 36}, {46, 25}, {57, 36}};
      for (const auto& [x, y] : samples) {
        const test::TRgb a = pdf.ColourAt(0, 14.17 + (x + 0.5) * 0.48, 14.17 + (y + 0.5) * 0.48);
        const test::TRgb b = StoredOnPaper(stored, x, y);
        EXPECT_TRUE(std::abs(a.R - b.R) <= stored.Tolerance && std::abs(a.G - b.G) <= stored.Tolerance &&
                    std::abs(a.B - b.B) <= stored.Tolerance)
            << "pixel " << x << "," << y << ": " << a.R << " " << a.G << " " << a.B << " for " << b.R << " " << b.G
            << " " << b.B;
      }
    }
    // Turned a quarter, the 61 x 40 pixels at 150 dpi stand 19.2 pt wide, in the corner of the printable
    // area 5 mm in.
    const bool across = rotation % 2 == 1;
    constexpr double kMargin = 14.17;
    test::ExpectBox(pdf.Ink(0), {kMargin, kMargin, kMargin + (across ? 19.2 : 29.28), kMargin + (across ? 29.28 : 19.2)});
    if (!stored.OwnPdf) continue;
    int width = 0, height = 0;
    const std::vector<test::TRgb> pixels = PdfImagePixels(dir / "out.pdf", width, height);
    ASSERT_EQ(width, static_cast<int>(kStoredWidth));
    ASSERT_EQ(height, static_cast<int>(kStoredHeight));
    int wrong = 0;
    for (std::uint32_t y = 0; y < kStoredHeight; ++y)
      for (std::uint32_t x = 0; x < kStoredWidth; ++x) {
        const int g = StoredGrey(x, y);
        const test::TRgb expected = grey ? test::TRgb{g, g, g} : StoredColour(x, y);
        wrong += pixels[y * kStoredWidth + x] == expected ? 0 : 1;
      }
    EXPECT_EQ(wrong, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TiffStoredPages,
    ::testing::Values(
        TStoredPage{"RGB, LZW, 7 rows a strip", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, 7, true},
        TStoredPage{"RGB, uncompressed, one strip", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_NONE, kStoredHeight, true},
        TStoredPage{"RGB, Deflate with a predictor", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_ADOBE_DEFLATE, 16, true},
        TStoredPage{"grey, PackBits", PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_PACKBITS, 5, true},
        TStoredPage{"grey with 0 white", PHOTOMETRIC_MINISWHITE, 1, 8, COMPRESSION_LZW, 8, false},
        TStoredPage{"a palette", PHOTOMETRIC_PALETTE, 1, 8, COMPRESSION_LZW, 8, false},
        TStoredPage{"RGB, 16 bits", PHOTOMETRIC_RGB, 3, 16, COMPRESSION_LZW, 8, false},
        TStoredPage{"RGB with alpha", PHOTOMETRIC_RGB, 4, 8, COMPRESSION_LZW, 8, false},
        TStoredPage{"CMYK", PHOTOMETRIC_SEPARATED, 4, 8, COMPRESSION_LZW, 8, false},
        // Every other kind a scanner or fax writes is decoded and drawn on the canvas.
        TStoredPage{"grey, 16 bits", PHOTOMETRIC_MINISBLACK, 1, 16, COMPRESSION_LZW, 8, false},
        TStoredPage{"grey, tiled", PHOTOMETRIC_MINISBLACK, 1, 8, COMPRESSION_LZW, 0, false},
        TStoredPage{"grey, 16 bits, tiled, Deflate", PHOTOMETRIC_MINISBLACK, 1, 16, COMPRESSION_ADOBE_DEFLATE, 0, false},
        TStoredPage{"grey with alpha", PHOTOMETRIC_MINISBLACK, 2, 8, COMPRESSION_PACKBITS, 8, false},
        TStoredPage{"grey with 0 white, 16 bits", PHOTOMETRIC_MINISWHITE, 1, 16, COMPRESSION_NONE, 40, false},
        TStoredPage{"RGB, tiled", PHOTOMETRIC_RGB, 3, 8, COMPRESSION_LZW, 0, false},
        TStoredPage{"RGB, 16 bits with alpha, tiled", PHOTOMETRIC_RGB, 4, 16, COMPRESSION_ADOBE_DEFLATE, 0, false},
        TStoredPage{"YCbCr JPEG", PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_JPEG, 16, false, 60},
        TStoredPage{"YCbCr JPEG, tiled", PHOTOMETRIC_YCBCR, 3, 8, COMPRESSION_JPEG, 0, false, 60},
        TStoredPage{"a palette, tiled", PHOTOMETRIC_PALETTE, 1, 8, COMPRESSION_PACKBITS, 0, false},
        TStoredPage{"CMYK, tiled", PHOTOMETRIC_SEPARATED, 4, 8, COMPRESSION_NONE, 0, false},
        TStoredPage{"CMYK, 16 bits", PHOTOMETRIC_SEPARATED, 4, 16, COMPRESSION_LZW, 8, false},
        TStoredPage{"CMYK, 16 bits, tiled", PHOTOMETRIC_SEPARATED, 4, 16, COMPRESSION_ADOBE_DEFLATE, 0, false},
        TStoredPage{"one bit, Group 3", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX3, 8, false},
        TStoredPage{"one bit, Group 4 in strips", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4, 8, false},
        TStoredPage{"one bit, Group 4, tiled", PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_CCITTFAX4, 0, false},
        TStoredPage{"one bit, uncompressed, 0 black", PHOTOMETRIC_MINISBLACK, 1, 1, COMPRESSION_NONE, 40, false},
        TStoredPage{"one bit, PackBits", PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_PACKBITS, 7, false}));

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
  ExpectFirstPageRefused(*Renderer(), "Image is too large to print.");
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
