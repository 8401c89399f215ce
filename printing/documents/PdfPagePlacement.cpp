#include "printing/documents/PdfPagePlacement.h"

#include <cmath>
#include <cstdlib>

#include "printing/documents/PixelRounding.h"

namespace kestrane {
namespace {

bool Turned(int rotation) { return rotation == prClockwise || rotation == prCounterClockwise; }

// The page's natural size in printer pixels, each length measured with the resolution of the axis
// it lands on once the page is turned.
struct TNaturalBox {
  double Width, Height;
};

TNaturalBox NaturalBox(const TPdfPlacementInput& in, bool turned) {
  const double across = turned ? in.PageHeight : in.PageWidth;
  const double down = turned ? in.PageWidth : in.PageHeight;
  return {across / 72 * in.XDpi, down / 72 * in.YDpi};
}

// The page fills the sheet when it is the sheet's size within two pixels on each side: then it is
// placed on the sheet's corner instead of the printable area's.
bool FillsSheet(const TPdfPlacementInput& in) {
  const int sheetWidth = in.Physical.Right - in.Physical.Left, sheetHeight = in.Physical.Bottom - in.Physical.Top;
  const bool upright = in.PageWidth < in.PageHeight;
  const int across = NearestPixel(in.PageWidth / 72 * (upright ? in.XDpi : in.YDpi));
  const int down = NearestPixel(in.PageHeight / 72 * (upright ? in.YDpi : in.XDpi));
  return upright ? std::abs(across - sheetWidth) <= 2 && std::abs(down - sheetHeight) <= 2
                 : std::abs(across - sheetHeight) <= 2 && std::abs(down - sheetWidth) <= 2;
}

void Fit(const TPdfPlacementInput& in, bool autoRotate, bool landscape, TPdfPlacement& out) {
  if (autoRotate) out.Rotation = landscape ? prCounterClockwise : prUpright;
  const TNaturalBox box = NaturalBox(in, Turned(out.Rotation));
  const double byWidth = in.AreaWidth / box.Width, byHeight = in.AreaHeight / box.Height;
  const double scale = byWidth < byHeight ? byWidth : byHeight;
  out.Width = NearestPixel(box.Width * scale);
  out.Height = NearestPixel(box.Height * scale);
  out.Left = NearestPixel((in.AreaWidth - out.Width) * 0.5);
  out.Top = NearestPixel((in.AreaHeight - out.Height) * 0.5);
}

void ActualSize(const TPdfPlacementInput& in, bool autoRotate, bool landscape, TPdfPlacement& out) {
  if (autoRotate) {
    const bool wideArea = landscape ? in.AreaWidth > in.AreaHeight : in.AreaWidth >= in.AreaHeight;
    // A page whose shape matches the area's is drawn upright, any other is turned to match it.
    out.Rotation = wideArea == landscape ? prUpright : prCounterClockwise;
    out.Orientation = wideArea ? 1 : 0;
  }
  const TNaturalBox box = NaturalBox(in, Turned(out.Rotation));
  out.Width = NearestPixel(box.Width);
  out.Height = NearestPixel(box.Height);
  if (FillsSheet(in)) {
    out.Left = -in.Printable.Left;
    out.Top = -in.Printable.Top;
  }
  if (in.AutoCenter && in.AutoCenterH) out.Left += NearestPixel((in.AreaWidth - out.Width) * 0.5);
  if (in.AutoCenter && in.AutoCenterV) out.Top += NearestPixel((in.AreaHeight - out.Height) * 0.5);
  if (in.Scale != 100) {
    const double width = in.Scale / 100.0 * out.Width, height = in.Scale / 100.0 * out.Height;
    out.Left += NearestPixel((out.Width - width) * 0.5);
    out.Top += NearestPixel((out.Height - height) * 0.5);
    out.Width = NearestPixel(width);
    out.Height = NearestPixel(height);
  }
}

}  // namespace

TPdfPlacement PlacePdfPage(const TPdfPlacementInput& input) {
  TPdfPlacement placement;
  placement.Rotation = input.Rotation;
  const bool autoRotate = input.AutoRotate;
  const bool landscape = input.PageWidth > input.PageHeight;
  if (input.Sizing == psFitToArea || (input.Sizing == psSheetOrFit && !FillsSheet(input)))
    Fit(input, autoRotate, landscape, placement);
  else
    ActualSize(input, autoRotate, landscape, placement);
  return placement;
}

}  // namespace kestrane
