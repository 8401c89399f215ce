/*
 * Builds a printer's default settings from its capabilities, converts between the spooler's sides
 * keywords and the duplex codes, and turns a device mode into pixel geometry. DefaultDeviceMode
 * picks a paper through ApplyPaper, finds the tray and media type by keyword, then derives the
 * duplex code from the sides. PageGeometry turns the portrait size and margins, kept in hundredths
 * of a millimetre, into pixels for the orientation. DeviceCaps answers index queries from that
 * geometry.
 */
#include "platform/cups/DeviceMode.h"

#include <cmath>

#include "platform/cups/MediaNames.h"
#include "platform/cups/PrinterCapabilities.h"

namespace kestrane {

namespace {

// There are 2540 hundredths of a millimetre to the inch: an A4 width of 21000 at 300 dpi is
// 2480.3, rounded to 2480.
int ToPixels(int hundredthsMm, int dpi) {
  return static_cast<int>(std::nearbyint(hundredthsMm * double(dpi) / 2540.0));
}

// Returns the first item whose keyword matches exactly, or nullptr when none does.
template <typename Item>
const Item* FindKeyword(const std::vector<Item>& items, const std::string& keyword) {
  for (const auto& item : items)
    if (item.Keyword == keyword) return &item;
  return nullptr;
}

}  // namespace

void ApplyPaper(DeviceMode& mode, const TPaperInfo& paper) {
  mode.PaperKeyword = paper.Keyword;
  mode.FormName = paper.Name;
  mode.PaperId = paper.Id;
  mode.Width = paper.Width, mode.Length = paper.Length;
  mode.Left = paper.Left, mode.Top = paper.Top, mode.Right = paper.Right, mode.Bottom = paper.Bottom;
  mode.CustomSize = false;
}

DeviceMode DefaultDeviceMode(const TPrinterCapabilities& caps) {
  DeviceMode mode;
  const TPaperInfo* paper = caps.PaperByKeyword(caps.DefaultPaper);
  // Falls back to the first listed paper unless that entry is the custom size; with neither, the
  // mode keeps a zero size.
  if (!paper && !caps.Papers.empty() && caps.Papers.front().Id != CustomPaperId) paper = &caps.Papers.front();
  if (paper) ApplyPaper(mode, *paper);
  if (const TCapabilityItem* bin = FindKeyword(caps.Bins, caps.DefaultBin))
    mode.BinKeyword = bin->Keyword, mode.BinId = bin->Id;
  if (const TCapabilityItem* type = FindKeyword(caps.MediaTypes, caps.DefaultMediaType))
    mode.MediaTypeKeyword = type->Keyword, mode.MediaTypeId = type->Id;
  if (!caps.DefaultSides.empty()) mode.Sides = caps.DefaultSides;
  // This runs after Sides is set and while Orientation still holds its portrait default, so
  // long-edge becomes DMDUP_VERTICAL.
  mode.Duplex = DuplexOfSides(mode.Sides, mode.Orientation);
  mode.XDpi = caps.XDpi;
  mode.YDpi = caps.YDpi;
  return mode;
}

namespace {

bool IsLandscape(int orientation) { return orientation == ocLandscape || orientation == ocReverseLandscape; }

}  // namespace

std::string SidesOfDuplex(int duplex, int orientation) {
  // Any other code, simplex or unknown, is sent as one-sided.
  if (duplex != DMDUP_VERTICAL && duplex != DMDUP_HORIZONTAL) return "one-sided";
  // A vertical binding edge is the paper's long edge on a portrait page and its short edge on a
  // landscape one.
  const bool longEdge = (duplex == DMDUP_VERTICAL) != IsLandscape(orientation);
  // For example, DMDUP_VERTICAL on a landscape page gives a short-edge binding.
  return longEdge ? "two-sided-long-edge" : "two-sided-short-edge";
}

int DuplexOfSides(const std::string& sides, int orientation) {
  if (sides != "two-sided-long-edge" && sides != "two-sided-short-edge") return DMDUP_SIMPLEX;
  // This is the inverse of SidesOfDuplex: long-edge on a landscape page gives DMDUP_HORIZONTAL, so
  // the two round-trip for the same orientation.
  const bool vertical = (sides == "two-sided-long-edge") != IsLandscape(orientation);
  return vertical ? DMDUP_VERTICAL : DMDUP_HORIZONTAL;
}

TPageGeometry PageGeometry(const DeviceMode& mode) {
  const bool landscape = IsLandscape(mode.Orientation);
  // Margins as they lie on the turned page: landscape puts the portrait top on the left and the
  // portrait right on top; the reverse codes turn that by another half turn.
  int left = mode.Left, top = mode.Top, right = mode.Right, bottom = mode.Bottom;
  switch (mode.Orientation) {
    case ocLandscape:
      left = mode.Top, top = mode.Right, right = mode.Bottom, bottom = mode.Left;
      break;
    case ocReverseLandscape:
      left = mode.Bottom, top = mode.Left, right = mode.Top, bottom = mode.Right;
      break;
    case ocReversePortrait:
      left = mode.Right, top = mode.Bottom, right = mode.Left, bottom = mode.Top;
      break;
    default:
      break;
  }
  // Both landscape codes swap the portrait width and length, so A4 landscape at 300 dpi is 3508
  // pixels wide.
  const int width = landscape ? mode.Length : mode.Width;
  const int height = landscape ? mode.Width : mode.Length;
  TPageGeometry g;
  g.PhysicalWidth = ToPixels(width, mode.XDpi);
  g.PhysicalHeight = ToPixels(height, mode.YDpi);
  g.OffsetX = ToPixels(left, mode.XDpi);
  g.OffsetY = ToPixels(top, mode.YDpi);
  // Each margin is rounded to pixels on its own, so the printable size can differ by a pixel from
  // converting it directly.
  g.HorzRes = g.PhysicalWidth - g.OffsetX - ToPixels(right, mode.XDpi);
  g.VertRes = g.PhysicalHeight - g.OffsetY - ToPixels(bottom, mode.YDpi);
  // Points are 72 to the inch: 21000 hundredths of a millimetre is about 595.3 points.
  g.WidthPoints = width * 72.0 / 2540.0;
  g.HeightPoints = height * 72.0 / 2540.0;
  g.Reversed = mode.Orientation == ocReverseLandscape || mode.Orientation == ocReversePortrait;
  return g;
}

// The whole geometry is recomputed on each call; an index not listed here answers 0.
int DeviceCaps(const DeviceMode& mode, int index) {
  const TPageGeometry g = PageGeometry(mode);
  switch (index) {
    case HORZRES:
      return g.HorzRes;
    case VERTRES:
      return g.VertRes;
    case LOGPIXELSX:
      return mode.XDpi;
    case LOGPIXELSY:
      return mode.YDpi;
    case PHYSICALWIDTH:
      return g.PhysicalWidth;
    case PHYSICALHEIGHT:
      return g.PhysicalHeight;
    case PHYSICALOFFSETX:
      return g.OffsetX;
    case PHYSICALOFFSETY:
      return g.OffsetY;
    default:
      return 0;
  }
}

}  // namespace kestrane
