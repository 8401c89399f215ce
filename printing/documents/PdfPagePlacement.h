#pragma once
// Where a PDF page lands on the printed page, in printer pixels: the box it is drawn into, its
// rotation, and the orientation that actual-size printing asks of the printer.

#include <optional>

#include "printing/printer/Printer.h"

namespace kestrane {

// Quarter turns: 0 upright, 1 clockwise, 2 half, 3 counter-clockwise.
enum TPdfRotation : int { prUpright = 0, prClockwise = 1, prHalf = 2, prCounterClockwise = 3 };
// The sheet-or-fit mode is ours, for documents converted to PDF: a page the size of the sheet (within
// 2 px) prints at actual size on the sheet's corner, any other is fitted. Pages cannot ask for it.
enum TPdfSizing : int { psActualSize = 0, psFitToArea = 1, psSheetOrFit = 2 };

struct TPdfPlacementInput {
  double PageWidth = 0, PageHeight = 0;  // points
  int XDpi = 0, YDpi = 0;
  // The area to fill (the printable area or the custom paper) and the sheet it lies on.
  double AreaWidth = 0, AreaHeight = 0;
  TRect32 Physical, Printable;
  int Sizing = psFitToArea;
  int Rotation = prUpright;  // the working rotation before this page
  // Chooses the rotation per page; the caller allows it only for a document printed upright.
  bool AutoRotate = false;
  bool AutoCenter = false, AutoCenterH = true, AutoCenterV = true;
  int Scale = 100;  // percent, actual size only
};

struct TPdfPlacement {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int Rotation = prUpright;
  std::optional<int> Orientation;  // 0 portrait, 1 landscape; none leaves the printer as it is
};

TPdfPlacement PlacePdfPage(const TPdfPlacementInput& input);

}  // namespace kestrane
