/*
 * Tests the picture arithmetic. ReadImageMarkers reads PW, PH, PX, PY and PO markers from a
 * picture's path and turns their inch values into printer pixels, using each axis's own
 * resolution. FitImage scales a picture into a printable area, keeping its proportions.
 * ResolutionFromDotsPerMetre derives a picture's dpi per axis with fallbacks.
 */
#include <gtest/gtest.h>

#include "core/Convert.h"
#include "printing/documents/FileImage.h"
#include "printing/documents/RasterImage.h"

namespace kestrane {
namespace {

struct TMarkerCase {
  const char* Path;
  int XDpi, YDpi;
  TImageMarkers Expected;
};

void PrintTo(const TMarkerCase& c, std::ostream* out) { *out << c.Path << " @" << c.XDpi << "x" << c.YDpi; }

class ImageMarkers : public ::testing::TestWithParam<TMarkerCase> {};

TEST_P(ImageMarkers, ReadsPixelsPerAxis) {
  const TMarkerCase& c = GetParam();
  const TImageMarkers m = ReadImageMarkers(c.Path, c.XDpi, c.YDpi);
  EXPECT_EQ(m.Width, c.Expected.Width);
  EXPECT_EQ(m.Height, c.Expected.Height);
  EXPECT_EQ(m.Left, c.Expected.Left);
  EXPECT_EQ(m.Top, c.Expected.Top);
  EXPECT_EQ(m.Angle, c.Expected.Angle);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ImageMarkers,
    ::testing::Values(TMarkerCase{"/job/label PW=2.5 PH=1.png", 600, 600, {1500, 600, 0, 0, 0}},
                      TMarkerCase{"/job/PW=2.5.3PH=1.png", 600, 600, {1500, 600, 0, 0, 0}},
                      TMarkerCase{"/job/PH=1.png", 600, 600, {0, 0, 0, 0, 0}},
                      TMarkerCase{"/job/PW=2.png", 600, 600, {1200, 0, 0, 0, 0}},
                      TMarkerCase{"/job/PW=2PH=1PX=0.5PY=0.25.png", 600, 300, {1200, 300, 300, 75, 0}},
                      TMarkerCase{"/job/PW=1 PW=2 PH=1.png", 100, 100, {100, 100, 0, 0, 0}},
                      TMarkerCase{"/job/PW=2.5PH=3.5.png", 1, 1, {2, 4, 0, 0, 0}},
                      TMarkerCase{"/job/pw=2ph=1px=1po=L.png", 100, 100, {0, 0, 0, 0, 0}},
                      TMarkerCase{"/job/PO=L.png", 100, 100, {0, 0, 0, 0, 90}},
                      TMarkerCase{"/job/PO=l.png", 100, 100, {0, 0, 0, 0, 0}},
                      TMarkerCase{"/job/picture PO=", 100, 100, {0, 0, 0, 0, 0}},
                      TMarkerCase{"/PX=1/job/a.png", 100, 100, {0, 0, 100, 0, 0}},
                      // A name cannot push a length past what the arithmetic can hold.
                      TMarkerCase{"/job/PW=99999999999999PH=1.png", 600, 600, {1000000000, 600, 0, 0, 0}}));

TEST(ImageMarkerNumbers, ALoneDotIsAConversionError) {
  for (const char* path : {"/job/PW=.png", "/job/PW=1PH=..png", "/job/PX=.PW=1.png"}) {
    try {
      ReadImageMarkers(path, 300, 300);
      ADD_FAILURE() << path;
    } catch (const EConvertError& error) {
      // The marker reader lets the number conversion's failure through as is.
      EXPECT_STREQ(error.what(), "'.' is not a valid floating point value") << path;
    }
  }
}

struct TFitCase {
  const char* What;
  TImageFitInput Input;
  TRect32 Expected;
};

void PrintTo(const TFitCase& c, std::ostream* out) { *out << c.What; }

class FittedImages : public ::testing::TestWithParam<TFitCase> {};

TEST_P(FittedImages, KeepProportionsUntilOneSideMeetsTheArea) {
  const TRect32 rect = FitImage(GetParam().Input);
  EXPECT_EQ(rect, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FittedImages,
    ::testing::Values(
        // 3 x 1.5 inches enlarged to the Letter width.
        TFitCase{"wide picture enlarged", {300, 150, 100, 100, 300, 300, 0, 2550, 3300}, {0, 0, 2550, 1275}},
        // A tall picture meets the bottom first.
        TFitCase{"tall picture", {100, 400, 100, 100, 300, 300, 0, 2550, 3300}, {0, 0, 825, 3300}},
        // A huge picture is reduced.
        TFitCase{"reduced", {20000, 10000, 100, 100, 300, 300, 0, 2550, 3300}, {0, 0, 2550, 1275}},
        // Different printer resolutions keep the shape on paper: 1 x 1 inch stays square.
        TFitCase{"600 x 300 dpi", {96, 96, 96, 96, 600, 300, 0, 5100, 1650}, {0, 0, 3300, 1650}},
        // The picture's own resolution per axis: 1 x 2 inches.
        TFitCase{"picture dpi per axis", {100, 100, 100, 50, 300, 300, 0, 1200, 1200}, {0, 0, 600, 1200}},
        TFitCase{"shifted on a custom paper", {100, 100, 100, 100, 300, 300, 150, 450, 600}, {150, 0, 600, 450}}));

struct TResolutionCase {
  unsigned X, Y;
  double ExpectedX, ExpectedY;
};

TEST(ImageResolution, AMissingAxisTakesTheOtherAndNoneIs96) {
  // 3780 dots per metre x 0.0254 = 96.012 dpi, and 11811 gives 299.9994.
  const TResolutionCase cases[] = {
      {3780, 3780, 96.012, 96.012}, {0, 11811, 299.9994, 299.9994}, {11811, 0, 299.9994, 299.9994},
      {0, 0, 96, 96},               {11811, 3780, 299.9994, 96.012}};
  for (const TResolutionCase& c : cases) {
    const TImageResolution r = ResolutionFromDotsPerMetre(c.X, c.Y);
    EXPECT_NEAR(r.X, c.ExpectedX, 0.001) << c.X << "," << c.Y;
    EXPECT_NEAR(r.Y, c.ExpectedY, 0.001) << c.X << "," << c.Y;
  }
}

}  // namespace
}  // namespace kestrane
