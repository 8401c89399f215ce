/*
 * Tests the picture renderer end to end. Pictures written with FreeImage, red on the left and blue
 * on the right, are printed through TJobFileImageInfo::CreateFile onto a PDF-file printer. The
 * page inspector then measures, in points, where each colour landed. Further tests cover drawing
 * into a document the caller already began, file failures raised before any document, and
 * TRasterImage's pixel bound, its copy to a cairo surface, grayscale and rotation.
 */
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/Convert.h"
#include "printing/printer/CustomPaperSize.h"
#include "printing/documents/FileImage.h"
#include "printing/printer/PrinterCanvas.h"
#include "printing/documents/RasterImage.h"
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
  // 3780 dots per metre is about 96 dpi; 0 leaves the resolution unknown.
  FreeImage_SetDotsPerMeterX(bitmap, dotsPerMetreX);
  FreeImage_SetDotsPerMeterY(bitmap, dotsPerMetreY);
  // ASSERT in a void helper ends it early, leaving the bitmap unfreed on failure.
  ASSERT_TRUE(FreeImage_Save(format, bitmap, file.c_str(), 0));
  FreeImage_Unload(bitmap);
}

class ImageRenderer : public ::testing::Test {
 protected:
  // Prints the named picture; the file name carries the markers.
  std::uint32_t Print(const std::string& name, const test::TRenderSetup& setup = test::LetterAt(300, 300)) {
    // A new printer for each call, created before the renderer so the failure tests can still
    // inspect it.
    printer = std::make_unique<test::TPdfFilePrinter>(dir / "out.pdf", setup);
    info.folder = dir.path().string() + "/";
    info.file_name = name;
    const std::unique_ptr<TFileBase> renderer = info.CreateFile(*printer);
    EXPECT_EQ(renderer->GetPageCount(), 1);
    // The result is 1 when the renderer ran its own document and 0 when it drew into one already
    // open.
    return renderer->PrintAll();
  }

  // The red and blue halves on the single printed page.
  std::pair<TInkBox, TInkBox> Halves() {
    TPageInspector pdf(dir / "out.pdf");
    EXPECT_EQ(pdf.PageCount(), 1);
    // Returns empty boxes rather than inspecting a page that is not there.
    if (pdf.PageCount() != 1) return {};
    return {pdf.Ink(0, test::Reddish), pdf.Ink(0, test::Bluish)};
  }

  test::TempDir dir;
  TJobFileImageInfo info;
  std::unique_ptr<test::TPdfFilePrinter> printer;
};

// Where the red left half and the blue right half of the picture land, in points.
struct TPlacementCase {
  const char* What;
  const char* Name;  // carries the markers
  int Width, Height;
  FREE_IMAGE_FORMAT Format;
  unsigned DotsPerMetreX, DotsPerMetreY;
  test::TRenderSetup Setup;
  const char* CustomPaper;  // nullptr: none
  TInkBox Red, Blue;
};

void PrintTo(const TPlacementCase& c, std::ostream* out) { *out << c.What; }

class ImagePlacement : public ImageRenderer, public ::testing::WithParamInterface<TPlacementCase> {};

TEST_P(ImagePlacement, PutsThePictureWhereItBelongs) {
  const TPlacementCase& c = GetParam();
  WritePicture(dir / c.Name, c.Format, c.Width, c.Height, c.DotsPerMetreX, c.DotsPerMetreY);
  if (c.CustomPaper) info.customPaperSize = std::make_unique<TCustomPaperSize>(c.CustomPaper);
  EXPECT_EQ(Print(c.Name, c.Setup), 1u);
  const auto [red, blue] = Halves();
  test::ExpectBox(red, c.Red);
  test::ExpectBox(blue, c.Blue);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ImagePlacement,
    ::testing::Values(
        // 200 x 100 px at 96 dpi is 625 x 312 printer pixels, enlarged 4.08 times to the page width.
        TPlacementCase{"fitted into the top-left corner", "wide.png", 200, 100, FIF_PNG, 3780, 3780,
                       test::LetterAt(300, 300), nullptr, {0, 0, 306, 305.5}, {306, 0, 612, 305.5}},
        TPlacementCase{"stretched to the marked size and place", "label PW=2PH=1PX=1PY=0.5.png", 100, 100, FIF_PNG,
                       3780, 3780, test::LetterAt(300, 300), nullptr, {72, 36, 144, 108}, {144, 36, 216, 108}},
        TPlacementCase{"each axis measured with its own resolution", "PW=2PH=1.png", 100, 100, FIF_PNG, 3780, 3780,
                       test::LetterAt(600, 300), nullptr, {0, 0, 72, 72}, {72, 0, 144, 72}},
        // Turned counter-clockwise, the blue right half comes to the top.
        TPlacementCase{"turned a quarter", "PO=L PW=1PH=2.png", 200, 100, FIF_PNG, 3780, 3780,
                       test::LetterAt(300, 300), nullptr, {0, 72, 72, 144}, {0, 0, 72, 72}},
        // 96 dpi across and 192 down is a wide picture; turned, it is a tall one.
        TPlacementCase{"turned with its resolutions", "PO=L.png", 100, 100, FIF_PNG, 3780, 7559,
                       test::LetterAt(300, 300), nullptr, {0, 396, 396, 792}, {0, 0, 396, 396}},
        // BMP files often say 0 dots per metre on both axes, or on one.
        TPlacementCase{"no resolution at all", "square.bmp", 100, 100, FIF_BMP, 0, 0, test::LetterAt(300, 300),
                       nullptr, {0, 0, 306, 612}, {306, 0, 612, 612}},
        TPlacementCase{"no resolution across", "square.bmp", 100, 100, FIF_BMP, 0, 3780, test::LetterAt(300, 300),
                       nullptr, {0, 0, 306, 612}, {306, 0, 612, 612}},
        // 3 inches of the custom paper remain beside the shift.
        TPlacementCase{"fitted to a custom paper, shifted", "PX=1.png", 100, 100, FIF_PNG, 3780, 3780,
                       test::LetterAt(300, 300), "Custom.4x3in", {72, 0, 180, 216}, {180, 0, 288, 216}}));

TEST_F(ImageRenderer, DrawsOnTheOpenPageOfSomeoneElsesDocument) {
  WritePicture(dir / "PW=1PH=1.png", FIF_PNG, 100, 100, 3780, 3780);
  printer = std::make_unique<test::TPdfFilePrinter>(dir / "out.pdf", test::LetterAt(300, 300));
  // The caller begins the document and draws green at 600-900 pixels, which is 144-216 points at
  // 300 dpi.
  printer->BeginDoc();
  printer->GetCanvas().Brush.Color = 0x00FF00;
  printer->GetCanvas().FillRect(600, 600, 900, 900);
  info.folder = dir.path().string() + "/";
  info.file_name = "PW=1PH=1.png";
  // The renderer draws on the open page and leaves the document open for the caller to end.
  EXPECT_EQ(info.CreateFile(*printer)->PrintAll(), 0u);
  EXPECT_TRUE(printer->GetPrinting());
  printer->EndDoc();
  TPageInspector pdf(dir / "out.pdf");
  ASSERT_EQ(pdf.PageCount(), 1);
  test::ExpectBox(pdf.Ink(0, test::Greenish), {144, 144, 216, 216});
  // PW=1PH=1 is 72 points; its red half covers 0-36.
  test::ExpectBox(pdf.Ink(0, test::Reddish), {0, 0, 36, 72});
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
  // Some cases write a broken file and one writes nothing, to test a missing file.
  c.Make(dir);
  try {
    // The printer exists even when this throws, because Print creates it before the renderer.
    Print(c.Name);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), c.Message);
  }
  // No document was begun or aborted and no PDF was written.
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
  // 20 x 20 = 400 pixels, so a bound of 400 admits it and 399 refuses it.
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
  // The surface starts at the top row, holding opaque blue as native ARGB.
  EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(data), 0xFF0000FFu);                  // blue, opaque
  // Red at alpha 128 is premultiplied: 255 x 128 / 255 = 128.
  EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(data + stride), 0x80800000u);         // red at half
  cairo_surface_destroy(surface);
  const TRasterImage grey = image.Grayscale();
  EXPECT_EQ(FreeImage_GetBPP(grey.Bitmap()), 8u);
  // A quarter turn swaps 3 x 1 into 1 x 3.
  const TRasterImage turned = TRasterImage(FreeImage_Allocate(3, 1, 24)).Rotated(90);
  EXPECT_EQ(turned.Width(), 1);
  EXPECT_EQ(turned.Height(), 3);
}

}  // namespace
}  // namespace kestrane
