#pragma once
// The in-memory settings of one selected printer, standing in for a DEVMODE. Changing it never
// changes the printer's own defaults.

#include <cstdint>
#include <string>

namespace kestrane {

struct TPrinterCapabilities;
struct TPaperInfo;

// 0 portrait, 1 landscape, 2 reverse landscape, 3 reverse portrait; "reverse" turns the content 180°.
enum TOrientationCode : int { ocPortrait = 0, ocLandscape = 1, ocReverseLandscape = 2, ocReversePortrait = 3 };

// Which settings a caller stated explicitly, as the familiar settings structure marks them.
inline constexpr std::uint32_t DM_ORIENTATION = 0x1;
inline constexpr std::uint32_t DM_PAPERSIZE = 0x2;
inline constexpr std::uint32_t DM_PAPERLENGTH = 0x4;
inline constexpr std::uint32_t DM_PAPERWIDTH = 0x8;
inline constexpr std::uint32_t DM_COPIES = 0x100;
inline constexpr std::uint32_t DM_DEFAULTSOURCE = 0x200;
inline constexpr std::uint32_t DM_COLLATE = 0x8000;
inline constexpr std::uint32_t DM_DUPLEX = 0x1000;
inline constexpr std::uint32_t DM_MEDIATYPE = 0x2000000;

// Duplex codes of the familiar settings structure; 2 and 3 name the binding edge as seen on the page,
// so their meaning turns with the orientation.
inline constexpr int DMDUP_SIMPLEX = 1;
inline constexpr int DMDUP_VERTICAL = 2;
inline constexpr int DMDUP_HORIZONTAL = 3;

struct DeviceMode {
  // Paper in hundredths of a millimetre, portrait, with its unprintable margins.
  std::string PaperKeyword;
  std::string FormName;  // our display name of the paper
  std::uint32_t Fields = 0;
  int PaperId = 0;
  int Width = 0;
  int Length = 0;
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool CustomSize = false;
  int Orientation = ocPortrait;
  int Copies = 1;
  // Copies of a many-page document come out as whole sets.
  bool Collate = false;
  std::string BinKeyword;
  int BinId = 0;
  std::string MediaTypeKeyword;
  int MediaTypeId = 0;
  std::string Sides = "one-sided";  // what the job carries; see SidesOfDuplex
  int Duplex = DMDUP_SIMPLEX;
  int XDpi = 300;
  int YDpi = 300;
};

// The printer's defaults: its default paper (else the first listed), tray, media type and sides.
DeviceMode DefaultDeviceMode(const TPrinterCapabilities& capabilities);

// Selects a listed paper: its keyword, id, name, size and margins (not a custom size).
void ApplyPaper(DeviceMode& mode, const TPaperInfo& paper);

// The spooler's sides keyword for a duplex code on a page of the orientation, and back.
std::string SidesOfDuplex(int duplex, int orientation);
int DuplexOfSides(const std::string& sides, int orientation);

// Indexes of GetDeviceCaps, numbered as callers of the familiar interface expect.
enum TDeviceCap : int {
  HORZRES = 8,
  VERTRES = 10,
  LOGPIXELSX = 88,
  LOGPIXELSY = 90,
  PHYSICALWIDTH = 110,
  PHYSICALHEIGHT = 111,
  PHYSICALOFFSETX = 112,
  PHYSICALOFFSETY = 113,
};

// Where a page lies in printer pixels for a device mode, after orientation.
struct TPageGeometry {
  int PhysicalWidth = 0, PhysicalHeight = 0;
  int OffsetX = 0, OffsetY = 0;  // top-left of the printable area
  int HorzRes = 0, VertRes = 0;  // size of the printable area
  double WidthPoints = 0, HeightPoints = 0;
  bool Reversed = false;  // content turned 180°
};

TPageGeometry PageGeometry(const DeviceMode& mode);
int DeviceCaps(const DeviceMode& mode, int index);

}  // namespace kestrane
