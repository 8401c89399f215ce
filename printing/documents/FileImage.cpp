/*
 * Prints one raster picture as a page. Placement and size come either from markers in the file
 * path (inches after "PW=", "PH=", "PX=" and "PY=", and "PO=L" for a quarter turn) or from fitting
 * the picture inside the page or custom paper while keeping its proportions. The picture is loaded
 * before any document exists. When the caller already has a document open, the page is drawn into
 * it and job 0 is returned.
 */
#include "printing/documents/FileImage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <optional>
#include <sstream>

#include "core/Convert.h"
#include "printing/printer/CustomPaperSize.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFilePath.h"
#include "printing/documents/PixelRounding.h"
#include "printing/printer/PrinterCanvas.h"
#include "printing/documents/RasterImage.h"

namespace kestrane {
namespace {


// The user's locale must not turn "2.5" into 25.
double DecimalNumber(const std::string& text) {
  // The whole text must parse: "2.5" is accepted, while a lone "." raises EConvertError.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  if (in.fail() || in.peek() != std::char_traits<char>::eof())
    throw EConvertError(fmt::format("'{}' is not a valid floating point value", text));
  return value;
}

}  // namespace

std::unique_ptr<TFileBase> TJobFileImageInfo::CreateFile(TPrinter& printer) {
  return std::make_unique<TFileImage>(JobFilePath(*this), printer, this);
}

std::unique_ptr<TJobFileInfo> CreateImageFileInfo(const Json&) { return std::make_unique<TJobFileImageInfo>(); }

void RegisterImageFileType() { RegisterJobFileType(0, CreateImageFileInfo); }

// Uses the first occurrence of the marker and collects digits plus at most one dot. "PW=2.5.jpg"
// yields 2.5, because the second dot ends the number.
std::optional<double> ImageMarkerInches(const std::string& path, const std::string& marker) {
  const std::size_t at = path.find(marker);
  if (at == std::string::npos) return std::nullopt;
  std::string number;
  bool dot = false;
  for (std::size_t i = at + marker.size(); i < path.size(); ++i) {
    const char c = path[i];
    if (c == '.' && !dot) {
      dot = true;
    } else if (c < '0' || c > '9') {
      break;
    }
    number += c;
  }
  if (number.empty()) return std::nullopt;
  return DecimalNumber(number);
}

TImageMarkers ReadImageMarkers(const std::string& path, int xDpi, int yDpi) {
  TImageMarkers markers;
  const std::optional<double> width = ImageMarkerInches(path, "PW=");
  markers.Width = NearestPixel(width.value_or(0) * xDpi);
  if (width) markers.Height = NearestPixel(ImageMarkerInches(path, "PH=").value_or(0) * yDpi);
  markers.Left = NearestPixel(ImageMarkerInches(path, "PX=").value_or(0) * xDpi);
  markers.Top = NearestPixel(ImageMarkerInches(path, "PY=").value_or(0) * yDpi);
  const std::size_t orientation = path.find("PO=");
  if (orientation != std::string::npos && orientation + 3 < path.size() && path[orientation + 3] == 'L')
    markers.Angle = 90;
  return markers;
}

// Scales the picture's size in printer pixels by the smaller of the two area ratios. A 1000x500
// picture at 100 dpi on a 600 dpi printer is 6000x3000 pixels. In a 4800x6000 area the scale is
// 0.8, giving Right = Left + 4800 and Bottom 2400.
TRect32 FitImage(const TImageFitInput& input) {
  const int naturalWidth = NearestPixel(input.PictureWidth * input.PrinterXDpi / input.PictureXDpi);
  const int naturalHeight = NearestPixel(input.PictureHeight * input.PrinterYDpi / input.PictureYDpi);
  TRect32 rect;
  rect.Left = NearestPixel(input.AreaLeft);
  rect.Right = rect.Left;
  // A picture with no size yields an empty rectangle at the area's left edge.
  if (naturalWidth <= 0 || naturalHeight <= 0) return rect;
  const double byWidth = input.AreaWidth / naturalWidth, byHeight = input.AreaHeight / naturalHeight;
  const double scale = byWidth < byHeight ? byWidth : byHeight;
  rect.Right = rect.Left + NearestPixel(naturalWidth * scale);
  rect.Bottom = NearestPixel(naturalHeight * scale);
  return rect;
}

TRect32 TFileImage::Destination(const TImageMarkers& markers, int pictureWidth, int pictureHeight,
                                double pictureXDpi, double pictureYDpi) {
  TPrinter& printer = Printer();
  // When the width and height markers are both at least one pixel, they place the picture exactly,
  // whatever the page size.
  if (markers.Width >= 1 && markers.Height >= 1)
    return {markers.Left, markers.Top, markers.Left + markers.Width, markers.Top + markers.Height};
  TImageFitInput fit{pictureWidth, pictureHeight, pictureXDpi, pictureYDpi, printer.GetXDPI(), printer.GetYDPI()};
  if (HasCustomPaperSize()) {
    TCustomPaperSize paper = *CustomPaperSize();
    paper.ConvertTo(puInches);
    // The shift narrows the area, so a picture moved right still ends at the paper's edge.
    fit.AreaLeft = markers.Left;
    fit.AreaWidth = std::max(0.0, fit.PrinterXDpi * paper.width - markers.Left);
    fit.AreaHeight = fit.PrinterYDpi * paper.height;
  } else {
    fit.AreaWidth = printer.GetPageWidth();
    fit.AreaHeight = printer.GetPageHeight();
  }
  return FitImage(fit);
}

std::uint32_t TFileImage::PrintAll() {
  // Everything that can fail on the file's side fails before a job exists.
  const TRasterImage loaded = TRasterImage::Load(FilePath());
  const TImageResolution own = loaded.Resolution();
  TPrinter& printer = Printer();
  const bool wasPrinting = printer.GetPrinting();
  // The resolution the markers are measured in is that of drawn pages, not of raw data.
  printer.SetRawMode(false);
  // Orientation is reset before the DPI is read, so the markers are measured on an upright page.
  printer.SetOrientation(0);
  const TImageMarkers markers = ReadImageMarkers(FilePath(), printer.GetXDPI(), printer.GetYDPI());
  const TRasterImage picture = loaded.Rotated(markers.Angle);
  // A turned picture's axes trade places, and so do their resolutions.
  const TImageResolution resolution =
      markers.Angle == 90 ? TImageResolution{own.Y, own.X} : own;
  // A document is opened only when none is open, and only in that case does a failure abort it and
  // success end the job.
  if (!wasPrinting) printer.BeginDoc();
  try {
    const TRect32 rect = Destination(markers, picture.Width(), picture.Height(), resolution.X, resolution.Y);
    StretchDrawImage(printer.GetCanvas(), picture, rect.Left, rect.Top, rect.Right, rect.Bottom);
  } catch (...) {
    // Nothing of the picture is on the page: a blank sheet would be all the job printed.
    if (!wasPrinting && printer.GetPrinting()) printer.Abort();
    throw;
  }
  if (wasPrinting) return 0;
  return static_cast<std::uint32_t>(printer.EndDoc());
}

}  // namespace kestrane
