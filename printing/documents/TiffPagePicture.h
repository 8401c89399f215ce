#pragma once
// A decoded TIFF page drawn onto the printer's PDF without copies of the whole page. A one-bit page goes
// as CCITT Group 4 data, which the PDF takes as it is (a scanned sheet in tens of kilobytes), on a one-bit
// surface that holds the same picture for any canvas that cannot take the data. Any other page is read
// into an opaque surface in one pass. Turns and scaling are the canvas's transformation, not new pictures.

#include <vector>

#include "platform/cups/CairoHandles.h"
#include "printing/documents/FileTiff.h"

struct FIBITMAP;

namespace kestrane {

class TCanvas;

// Draws `page` turned counter-clockwise by `placement.Angle` into the placement's rectangle of the
// canvas's device pixels, without smoothing. A page of more colour or grey pixels than the rectangle
// covers is reduced first, so the surface stays bounded; a one-bit one is bounded by its own size.
// Returns the surface drawn: the canvas may read it until the page is finished.
CairoSurfacePtr DrawTiffPage(TCanvas& canvas, FIBITMAP* page, const TTiffPlacement& placement);

// The rows of a one-bit page, top row first, as CCITT Group 4 data in which 1 is black.
std::vector<unsigned char> EncodeFaxG4(FIBITMAP* page);

}  // namespace kestrane
