#include <FreeImage.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/Convert.h"
#include "printing/CustomPaperSize.h"
#include "printing/FileImage.h"
#include "printing/PrinterCanvas.h"
#include "printing/RasterImage.h"
#include "printing/render_support/PageInspector.h"
#include "printing/render_support/PdfFilePrinter.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::TInkBox;
using test::TPageInspector;

// A picture whose left half is red and right half blue, so position and turn can both be seen.
void WritePicture(const std::filesystem::path& file, FREE_IMAGE_FORMAT format, int width, int height,
                  unsigned dotsPerMetreX, unsigned dotsPerMetreY) {
  FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      RGBQUAD colour{};
      (x < width / 2 ? colour.rgbRed : colour.rgbBlue) = 255;
      FreeImage_SetPixelColor(bitmap, static_cast<unsigned>(x), static_cast<unsigned>(y), &colour);
    }
  FreeImage_SetDotsPerMeterX(bitmap, dotsPerMetreX);
  FreeImage_SetDotsPerMeterY(bitmap, dotsPerMetreY);
  ASSERT_TRUE(FreeImage_Save(format, bitmap, file.c_str(), 0));
  FreeImage_Unload(bitmap);
}

class ImageRenderer : public ::testing::Test {
 protected:
  // Prints the named picture; the file name carries the markers.
  std::uint32_t Print(const std::string& name, const test::TRenderSetup& setup = test::LetterAt(300, 300)) {
    printer = std::make_unique<test::TPdfFilePrinter>(dir / "out.pdf", setup);
    info.folder = dir.path().string() + "/";
    info.file_name = name;
    const std::unique_ptr<TFileBase> renderer = info.CreateFile(*printer);
    EXPECT_EQ(renderer->GetPageCount(), 1);
    return renderer->PrintAll();
  }

  void Picture(const std::string& name, int width = 200, int height = 100) {
    WritePicture(dir / name, FIF_PNG, width, height, 3780, 3780);
  }

  // The red and blue halves on the single printed page.
  std::pair<TInkBox, TInkBox> Halves() {
    TPageInspector pdf(dir / "out.pdf");
    EXPECT_EQ(pdf.PageCount(), 1);
    if (pdf.PageCount() != 1) return {};
    return {pdf.Ink(0, test::Reddish), pdf.Ink(0, test::Bluish)};
  }

  test::TempDir dir;
  TJobFileImageInfo info;
  std::unique_ptr<test::TPdfFilePrinter> printer;
};

void ExpectBox(const TInkBox& box, double left, double top, double right, double bottom) {
  ASSERT_FALSE(box.Empty);
  EXPECT_NEAR(box.Left, left, 0.6);
  EXPECT_NEAR(box.Top, top, 0.6);
  EXPECT_NEAR(box.Right, right, 0.6);
  EXPECT_NEAR(box.Bottom, bottom, 0.6);
}

TEST_F(ImageRenderer, FitsThePrintableAreaInItsTopLeftCorner) {
  Picture("wide.png");
  EXPECT_EQ(Print("wide.png"), 1u);
  // 200 x 100 px at 96 dpi is 625 x 312 printer pixels, enlarged 4.08 times to the page width.
  const auto [red, blue] = Halves();
  ExpectBox(red, 0, 0, 306, 305.5);
  ExpectBox(blue, 306, 0, 612, 305.5);
}

TEST_F(ImageRenderer, StretchesToTheMarkedSizeAndPosition) {
  Picture("label PW=2PH=1PX=1PY=0.5.png", 100, 100);
  Print("label PW=2PH=1PX=1PY=0.5.png");
  const auto [red, blue] = Halves();
  ExpectBox(red, 72, 36, 144, 108);
  ExpectBox(blue, 144, 36, 216, 108);
}

TEST_F(ImageRenderer, MeasuresEachAxisWithItsOwnResolution) {
  Picture("PW=2PH=1.png", 100, 100);
  Print("PW=2PH=1.png", test::LetterAt(600, 300));
  const auto [red, blue] = Halves();
  ExpectBox(red, 0, 0, 72, 72);
  ExpectBox(blue, 72, 0, 144, 72);
}

TEST_F(ImageRenderer, TurnsTheLandscapeMarkedPictureAQuarter) {
  Picture("PO=L PW=1PH=2.png");
  Print("PO=L PW=1PH=2.png");
  // Turned counter-clockwise, the blue right half comes to the top.
  const auto [red, blue] = Halves();
  ExpectBox(blue, 0, 0, 72, 72);
  ExpectBox(red, 0, 72, 72, 144);
}

TEST_F(ImageRenderer, APictureWithoutResolutionKeepsItsShape) {
  // BMP files often say 0 dots per metre on both axes, or on one.
  for (const auto& [x, y] : {std::pair<unsigned, unsigned>{0, 0}, {0, 3780}}) {
    WritePicture(dir / "square.bmp", FIF_BMP, 100, 100, x, y);
    Print("square.bmp");
    const auto [red, blue] = Halves();
    ExpectBox(red, 0, 0, 306, 612);
    ExpectBox(blue, 306, 0, 612, 612);
  }
}

TEST_F(ImageRenderer, FitsACustomPaperShiftedByTheLeftMarker) {
  Picture("PX=1.png", 100, 100);
  info.customPaperSize = std::make_unique<TCustomPaperSize>("Custom.4x3in");
  Print("PX=1.png");
  // 3 inches remain beside the shift.
  const auto [red, blue] = Halves();
  ExpectBox(red, 72, 0, 180, 216);
  ExpectBox(blue, 180, 0, 288, 216);
}

TEST_F(ImageRenderer, DrawsOnTheOpenPageOfSomeoneElsesDocument) {
  Picture("PW=1PH=1.png", 100, 100);
  printer = std::make_unique<test::TPdfFilePrinter>(dir / "out.pdf", test::LetterAt(300, 300));
  printer->BeginDoc();
  printer->GetCanvas().Brush.Color = 0x00FF00;
  printer->GetCanvas().FillRect(600, 600, 900, 900);
  info.folder = dir.path().string() + "/";
  info.file_name = "PW=1PH=1.png";
  EXPECT_EQ(info.CreateFile(*printer)->PrintAll(), 0u);
  EXPECT_TRUE(printer->GetPrinting());
  printer->EndDoc();
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 1);
  ExpectBox(pdf.Ink(0, test::Greenish), 144, 144, 216, 216);
  ExpectBox(pdf.Ink(0, test::Reddish), 0, 0, 36, 72);
}

// Failures on the file's side come before any document.
struct TFailureCase {
  const char* What;
  std::function<void(const test::TempDir&)> Make;
  const char* Name;
  const char* Message;
};

void PrintTo(const TFailureCase& c, std::ostream* out) { *out << c.What; }

class ImageFailures : public ImageRenderer, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(ImageFailures, RaiseBeforeAnyDocumentIsBegun) {
  const TFailureCase& c = GetParam();
  c.Make(dir);
  try {
    Print(c.Name);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), c.Message);
  }
  EXPECT_FALSE(printer->GetPrinting());
  EXPECT_EQ(printer->Documents(), 0);
  EXPECT_EQ(printer->Aborts(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageFailures,
    ::testing::Values(
        TFailureCase{"garbage", [](const test::TempDir& d) { d.Write("bad.png", "this is no picture"); }, "bad.png",
                     "Could not load image file."},
        TFailureCase{"empty", [](const test::TempDir& d) { d.Write("empty.png", ""); }, "empty.png",
                     "Could not load image file."},
        TFailureCase{"missing", [](const test::TempDir&) {}, "missing.png", "Could not load image file."},
        TFailureCase{"lone dot", [](const test::TempDir& d) { WritePicture(d / "PW=..png", FIF_PNG, 4, 4, 0, 0); },
                     "PW=..png", "'.' is not a valid floating point value"}));

TEST(RasterImage, RefusesPicturesBeyondThePixelBound) {
  test::TempDir dir;
  WritePicture(dir / "big.png", FIF_PNG, 20, 20, 0, 0);
  EXPECT_NO_THROW(TRasterImage::Load((dir / "big.png").string(), 400));
  try {
    TRasterImage::Load((dir / "big.png").string(), 399);
    ADD_FAILURE() << "loaded";
  } catch (const EImageError& error) {
    EXPECT_STREQ(error.what(), "Image is too large to print.");
  }
}

TEST(RasterImage, CopiesTopDownWithPremultipliedAlpha) {
  FIBITMAP* bitmap = FreeImage_Allocate(2, 2, 32);
  // FreeImage's first scan line is the bottom row.
  const RGBQUAD bottomLeft{0, 0, 255, 128}, topLeft{255, 0, 0, 255};
  FreeImage_SetPixelColor(bitmap, 0, 0, const_cast<RGBQUAD*>(&bottomLeft));
  FreeImage_SetPixelColor(bitmap, 0, 1, const_cast<RGBQUAD*>(&topLeft));
  const TRasterImage image(bitmap);
  cairo_surface_t* surface = image.ToSurface();
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(data), 0xFF0000FFu);                  // blue, opaque
  EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(data + stride), 0x80800000u);         // red at half
  cairo_surface_destroy(surface);
  const TRasterImage grey = image.Grayscale();
  EXPECT_EQ(FreeImage_GetBPP(grey.Bitmap()), 8u);
  const TRasterImage turned = TRasterImage(FreeImage_Allocate(3, 1, 24)).Rotated(90);
  EXPECT_EQ(turned.Width(), 1);
  EXPECT_EQ(turned.Height(), 3);
}

}  // namespace
}  // namespace kestrane
