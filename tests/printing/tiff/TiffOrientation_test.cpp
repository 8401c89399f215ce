#include <tiffio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/CHandle.h"
#include "printing/documents/FileTiff.h"
#include "printing/render_support/PageInspector.h"
#include "printing/render_support/PdfFilePrinter.h"
#include "printing/tiff/TiffTestRows.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::TInkBox;
using test::TPageInspector;

// A page stored 80 x 20 pixels at 144 dpi along its rows and 72 dpi down its columns, so 40 x 20 pt as
// stored, with a mark of 24 x 6 pixels (12 x 6 pt) in its stored top-left corner: the mark's box shows
// the corner, a mirror and a swap of the sides, and unequal resolutions show whether they swap too.
constexpr std::uint32_t kOrientedWidth = 80, kOrientedHeight = 20, kMarkWidth = 24, kMarkHeight = 6;

struct TOrientedKind {
  const char* What;
  bool OneBit;
  std::uint16_t Compression;
  std::uint32_t RowsPerStrip;  // 0: in tiles of 16 x 16 pixels
  int PrinterDpi;              // below 144 the page is reduced before it is drawn
  bool OwnPdf;                 // where the printer takes PDF files, the page goes into a PDF of the renderer's own
};

void PrintTo(const TOrientedKind& kind, std::ostream* out) { *out << kind.What; }

bool InMark(std::uint32_t x, std::uint32_t y) { return x < kMarkWidth && y < kMarkHeight; }

// Colour pages: a red mark on blue; one-bit pages: a black mark on white, 0 white.
void WriteOrientedTiff(const std::filesystem::path& file, const TOrientedKind& kind, std::uint16_t orientation) {
  const TCHandle<TIFF, TIFFClose> tiff(TIFFOpen(file.c_str(), "w"));
  ASSERT_TRUE(tiff);
  TIFF* t = tiff.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kOrientedWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kOrientedHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, kind.OneBit ? 1 : 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, kind.OneBit ? 1 : 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, kind.OneBit ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, kind.Compression);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 144.0f);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  test::SetTestLayout(t, kind.RowsPerStrip);
  const std::size_t rowBytes = kind.OneBit ? kOrientedWidth / 8 : kOrientedWidth * 3;
  std::vector<std::vector<unsigned char>> rows(kOrientedHeight, std::vector<unsigned char>(rowBytes));
  for (std::uint32_t y = 0; y < kOrientedHeight; ++y)
    for (std::uint32_t x = 0; x < kOrientedWidth; ++x) {
      if (kind.OneBit) {
        if (InMark(x, y)) rows[y][x / 8] = static_cast<unsigned char>(rows[y][x / 8] | 0x80u >> (x % 8));
      } else {
        rows[y][x * 3] = InMark(x, y) ? 255 : 0;
        rows[y][x * 3 + 2] = InMark(x, y) ? 0 : 255;
      }
    }
  test::WriteTestRows(t, rows, kind.RowsPerStrip, kind.OneBit ? 1 : 24);
}

// Where the mark and the whole page land on the sheet, in points, as an image viewer shows the file: the
// tag says which corner of the upright picture the stored first row and column start from.
struct TOrientedLanding {
  std::uint16_t Orientation;
  TInkBox Mark, Page;
};

constexpr TInkBox kWide{0, 0, 40, 20, false}, kTall{0, 0, 20, 40, false};

const TOrientedLanding kLandings[] = {
    {ORIENTATION_TOPLEFT, {0, 0, 12, 6, false}, kWide},
    {ORIENTATION_TOPRIGHT, {28, 0, 40, 6, false}, kWide},    // mirrored left to right
    {ORIENTATION_BOTRIGHT, {28, 14, 40, 20, false}, kWide},  // upside down
    {ORIENTATION_BOTLEFT, {0, 14, 12, 20, false}, kWide},    // mirrored top to bottom
    // The stored rows run down the picture: it stands on its short side, the mark with it.
    {ORIENTATION_LEFTTOP, {0, 0, 6, 12, false}, kTall},     // mirrored along the diagonal
    {ORIENTATION_RIGHTTOP, {14, 0, 20, 12, false}, kTall},  // to be turned a quarter clockwise
    {ORIENTATION_RIGHTBOT, {14, 28, 20, 40, false}, kTall},
    {ORIENTATION_LEFTBOT, {0, 28, 6, 40, false}, kTall},  // to be turned a quarter counter-clockwise
};

std::string OrientedBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TiffOrientation : public ::testing::TestWithParam<TOrientedKind> {
 protected:
  test::TempDir dir;
};

TEST_P(TiffOrientation, PrintsThePageAsTheTagStandsItOnEveryPath) {
  const TOrientedKind& kind = GetParam();
  for (const TOrientedLanding& landing : kLandings) {
    WriteOrientedTiff(dir / "oriented.tif", kind, landing.Orientation);
    for (const bool takesPdf : {false, true}) {
      SCOPED_TRACE(testing::Message() << "orientation " << landing.Orientation << (takesPdf ? ", own PDF" : ", canvas"));
      TJobFileTIFInfo info;
      info.folder = dir.path().string() + "/";
      info.file_name = "oriented.tif";
      test::TRenderSetup setup = test::A4At(kind.PrinterDpi, kind.PrinterDpi);
      setup.TakesPdfFiles = takesPdf;
      test::TPdfFilePrinter printer(dir / "out.pdf", setup);
      ASSERT_EQ(info.CreateFile(printer)->PrintPages({"1"}), 1u);
      // cairo names itself in every PDF it writes.
      EXPECT_EQ(OrientedBytes(dir / "out.pdf").find("cairo") == std::string::npos, takesPdf && kind.OwnPdf);
      TPageInspector pdf(dir / "out.pdf");
      ASSERT_EQ(pdf.PageCount(), 1);
      if (kind.OneBit) {
        test::ExpectBox(pdf.Ink(0), landing.Mark);
      } else {
        test::ExpectBox(pdf.Ink(0, test::Reddish), landing.Mark);
        test::ExpectBox(pdf.Ink(0), landing.Page);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TiffOrientation,
    ::testing::Values(TOrientedKind{"RGB in strips", false, COMPRESSION_LZW, 8, 300, true},
                      TOrientedKind{"RGB in tiles", false, COMPRESSION_ADOBE_DEFLATE, 0, 300, false},
                      TOrientedKind{"RGB reduced for a 72 dpi printer", false, COMPRESSION_LZW, 8, 72, false},
                      TOrientedKind{"one bit, Group 4 in one strip", true, COMPRESSION_CCITTFAX4, kOrientedHeight, 300, true},
                      TOrientedKind{"one bit, Group 4 in strips", true, COMPRESSION_CCITTFAX4, 4, 300, false}));

// A page stored on its side is measured upright: turned automatically only when it stands wide, and
// sized along each side by the resolution of the stored axis that runs along it.
TEST(TiffOrientedPlacement, MeasuresThePageUpright) {
  struct TCase {
    int Orientation;
    bool AutoRotate;
    int Angle, Width, Height;
  } const cases[] = {
      {ORIENTATION_TOPLEFT, false, 0, 600, 300},
      {ORIENTATION_TOPLEFT, true, 90, 300, 600},
      {ORIENTATION_BOTRIGHT, true, 90, 300, 600},
      {ORIENTATION_RIGHTTOP, false, 0, 300, 600},
      {ORIENTATION_RIGHTTOP, true, 0, 300, 600},
      {ORIENTATION_LEFTBOT, false, 0, 300, 600},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.Orientation << (c.AutoRotate ? ", turned automatically" : ""));
    // 600 x 150 pixels stored, at 300 dpi along the rows and 150 dpi down the columns: 2 x 1 inches.
    TTiffPlacementInput in;
    in.PixelWidth = 600;
    in.PixelHeight = 150;
    in.Resolution = {300, 150};
    in.Orientation = c.Orientation;
    in.XDpi = in.YDpi = 300;
    in.AreaWidth = 2400;
    in.AreaHeight = 3300;
    in.AutoRotate = c.AutoRotate;
    const TTiffPlacement placement = PlaceTiffPage(in);
    EXPECT_EQ(placement.Orientation, c.Orientation);
    EXPECT_EQ(placement.Angle, c.Angle);
    EXPECT_EQ(placement.Width, c.Width);
    EXPECT_EQ(placement.Height, c.Height);
  }
}

}  // namespace
}  // namespace kestrane
