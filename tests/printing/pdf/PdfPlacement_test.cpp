/*
 * Table-driven tests of PlacePdfPage. It takes a page size in points, the printer's resolution,
 * its area, physical and printable rectangles, and the sizing options, and returns a box in device
 * pixels with a rotation and an orientation. Each case builds its input only when the test runs,
 * through With, which copies a base input and applies one change to it. Three suites cover fitting
 * to the area, actual size, and sheet-or-fit.
 */
#include <gtest/gtest.h>

#include "printing/documents/PdfPagePlacement.h"

namespace kestrane {
namespace {

// Page sizes in points, 72 to the inch: Letter 8.5 × 11 in, A4 rounded to whole points.
constexpr double kLetterW = 612, kLetterH = 792, kA4W = 595, kA4H = 842;

// Letter at 300 dpi without margins.
TPdfPlacementInput OnLetter(double pageWidth, double pageHeight, int sizing) {
  // 8.5 in × 300 dpi is 2550 px and 11 in × 300 dpi is 3300 px. Physical and printable rectangles
  // are equal, so the area starts at the sheet's corner.
  TPdfPlacementInput in;
  in.PageWidth = pageWidth;
  in.PageHeight = pageHeight;
  in.XDpi = in.YDpi = 300;
  in.AreaWidth = 2550;
  in.AreaHeight = 3300;
  in.Physical = in.Printable = {0, 0, 2550, 3300};
  in.Sizing = sizing;
  return in;
}

// A4 at 300 dpi with 50 px margins all round.
TPdfPlacementInput OnA4WithMargins(double pageWidth, double pageHeight) {
  // The printable rectangle runs from 50 to 2430 across, so AreaWidth is 2430 − 50 = 2380, and
  // 3458 − 50 = 3408 down.
  TPdfPlacementInput in = OnLetter(pageWidth, pageHeight, psActualSize);
  in.Physical = {0, 0, 2480, 3508};
  in.Printable = {50, 50, 2430, 3458};
  in.AreaWidth = 2380;
  in.AreaHeight = 3408;
  return in;
}

struct TPlacementCase {
  const char* What;
  std::function<TPdfPlacementInput()> Input;
  TPdfPlacement Expected;
};

// Gives gtest the case's label in parameter names and failure output, instead of a byte dump of
// the struct.
void PrintTo(const TPlacementCase& c, std::ostream* out) { *out << c.What; }

class PdfPlacement : public ::testing::TestWithParam<TPlacementCase> {};

TEST_P(PdfPlacement, PlacesTheBox) {
  const TPdfPlacement p = PlacePdfPage(GetParam().Input());
  const TPdfPlacement& e = GetParam().Expected;
  EXPECT_EQ(p.Left, e.Left);
  EXPECT_EQ(p.Top, e.Top);
  EXPECT_EQ(p.Width, e.Width);
  EXPECT_EQ(p.Height, e.Height);
  EXPECT_EQ(p.Rotation, e.Rotation);
  EXPECT_EQ(p.Orientation, e.Orientation);
}

// The lambda is mutable, so each call changes its own captured copy and the base input passed in
// stays as built. The changes here only set fields, so running a case twice gives the same input.
template <typename Change>
std::function<TPdfPlacementInput()> With(TPdfPlacementInput in, Change change) {
  return [in, change]() mutable {
    change(in);
    return in;
  };
}

auto AutoRotate = [](TPdfPlacementInput& in) { in.AutoRotate = true; };

// A worked case without auto rotation: a 792 × 612 pt page is 3300 × 2550 px. Fitting it to 2550
// px across scales it by 2550 / 3300 to 2550 × 1970, centred down at (3300 − 1970) / 2 = 665. A
// fixed rotation of 1 gives the same box, turned clockwise.
INSTANTIATE_TEST_SUITE_P(
    Fit, PdfPlacement,
    ::testing::Values(
        TPlacementCase{"portrait page fills Letter",
                       With(OnLetter(kLetterW, kLetterH, psFitToArea), AutoRotate), {0, 0, 2550, 3300, prUpright}},
        TPlacementCase{"landscape page turned counter-clockwise",
                       With(OnLetter(kLetterH, kLetterW, psFitToArea), AutoRotate),
                       {0, 0, 2550, 3300, prCounterClockwise}},
        // 595 x 842 pt is 2479 x 3508 px; scaled by 3300 / 3508 and centred across.
        TPlacementCase{"A4 landscape page on Letter, centred",
                       With(OnLetter(kA4H, kA4W, psFitToArea), AutoRotate), {109, 0, 2332, 3300, prCounterClockwise}},
        TPlacementCase{"without auto rotation a landscape page shrinks upright",
                       With(OnLetter(kLetterH, kLetterW, psFitToArea), [](auto&) {}),
                       {0, 665, 2550, 1970, prUpright}},
        TPlacementCase{"rotation 1 turns every page, auto rotation off",
                       With(OnLetter(kLetterW, kLetterH, psFitToArea), [](auto& in) { in.Rotation = prClockwise; }),
                       {0, 665, 2550, 1970, prClockwise}},
        TPlacementCase{"scale has no effect when fitting",
                       With(OnLetter(kLetterW, kLetterH, psFitToArea), [](auto& in) { in.Scale = 50; }),
                       {0, 0, 2550, 3300, prUpright}},
        // 600 x 300 dpi: each side measured with its own axis, so the page keeps its shape.
        TPlacementCase{"different resolutions per axis",
                       With(OnLetter(kLetterW, kLetterH, psFitToArea),
                            [](auto& in) {
                              // Doubling XDpi alone would make the area half as wide in inches. So
                              // AreaWidth doubles as well: 8.5 in × 600 = 5100 px.
                              in.XDpi = 600;
                              in.AreaWidth = 5100;
                            }),
                       {0, 0, 5100, 3300, prUpright}}));

// At actual size, Left and Top are measured from the printable corner. A box at (−50, −50)
// therefore puts the page's origin on the sheet's corner. A 288 × 144 pt page is 4 × 2 in, which
// is 1200 × 600 px. Scale 50 makes it 600 × 300 and keeps its centre: (1200 − 600) / 2 = 300 and
// (600 − 300) / 2 = 150. The last field is the orientation: 0 for a portrait area and 1 for a
// landscape one.
INSTANTIATE_TEST_SUITE_P(
    ActualSize, PdfPlacement,
    ::testing::Values(
        TPlacementCase{"a page of the sheet's size lands on the sheet's corner",
                       [] { return OnA4WithMargins(kA4W, kA4H); }, {-50, -50, 2479, 3508, prUpright}},
        TPlacementCase{"and centred in the printable area on request",
                       With(OnA4WithMargins(kA4W, kA4H), [](auto& in) { in.AutoCenter = true; }),
                       {-100, -100, 2479, 3508, prUpright}},
        TPlacementCase{"only across",
                       With(OnA4WithMargins(kA4W, kA4H),
                            [](auto& in) {
                              // With the vertical flag off, only Left moves, to −100. Top stays at
                              // the uncentred −50.
                              in.AutoCenter = true;
                              in.AutoCenterV = false;
                            }),
                       {-100, -50, 2479, 3508, prUpright}},
        TPlacementCase{"axis flags alone do nothing",
                       With(OnA4WithMargins(kA4W, kA4H),
                            [](auto& in) {
                              // The axis flags only narrow AutoCenter, so without it the box stays
                              // where actual size puts it.
                              in.AutoCenterH = true;
                              in.AutoCenterV = true;
                            }),
                       {-50, -50, 2479, 3508, prUpright}},
        TPlacementCase{"a smaller page stays at the printable corner",
                       [] { return OnA4WithMargins(288, 144); }, {0, 0, 1200, 600, prUpright}},
        TPlacementCase{"scale 50 halves the box around its centre",
                       With(OnA4WithMargins(288, 144), [](auto& in) { in.Scale = 50; }), {300, 150, 600, 300, prUpright}},
        TPlacementCase{"auto rotation: portrait page on portrait area",
                       With(OnLetter(288, 576, psActualSize), AutoRotate), {0, 0, 1200, 2400, prUpright, 0}},
        TPlacementCase{"auto rotation: landscape page on portrait area is turned",
                       With(OnLetter(576, 288, psActualSize), AutoRotate),
                       {0, 0, 1200, 2400, prCounterClockwise, 0}},
        TPlacementCase{"auto rotation: portrait page on landscape area is turned",
                       With(OnLetter(288, 576, psActualSize),
                            [](auto& in) {
                              // Only the area is swapped to landscape; the physical and printable
                              // rectangles stay portrait. The expected box, 2400 × 1200, is given
                              // in the area's landscape axes.
                              in.AutoRotate = true;
                              in.AreaWidth = 3300;
                              in.AreaHeight = 2550;
                            }),
                       {0, 0, 2400, 1200, prCounterClockwise, 1}},
        TPlacementCase{"auto rotation: landscape page on landscape area",
                       With(OnLetter(576, 288, psActualSize),
                            [](auto& in) {
                              in.AutoRotate = true;
                              in.AreaWidth = 3300;
                              in.AreaHeight = 2550;
                            }),
                       {0, 0, 2400, 1200, prUpright, 1}}));

// Sets the sizing and auto rotation together, the settings used for converted office documents. A
// worked fit: a Letter page of 2550 × 3300 px scaled by 2380 / 2550 becomes 2380 × 3080, centred
// down at (3408 − 3080) / 2 = 164.
auto SheetOrFit = [](TPdfPlacementInput& in) {
  in.Sizing = psSheetOrFit;
  in.AutoRotate = true;
};

// Converted office documents: a page of the sheet's size at actual size, any other fitted.
INSTANTIATE_TEST_SUITE_P(
    SheetOrFit, PdfPlacement,
    ::testing::Values(TPlacementCase{"a page of the sheet's size lands on the sheet's corner",
                                     With(OnA4WithMargins(kA4W, kA4H), SheetOrFit), {-50, -50, 2479, 3508, prUpright, 0}},
                      TPlacementCase{"a Letter page on A4 is fitted into the printable area",
                                     With(OnA4WithMargins(kLetterW, kLetterH), SheetOrFit),
                                     {0, 164, 2380, 3080, prUpright}}));

}  // namespace
}  // namespace kestrane
