#pragma once
// A decoded TIFF page drawn onto the printer's PDF without copies of the whole page. A one-bit page goes
// as CCITT Group 4 data, which the PDF takes as it is (a scanned sheet in tens of kilobytes), on a one-bit
// surface that holds the same picture for any canvas that cannot take the data; a page the file already
// holds as one Group 4 strip goes to a PDF as those bytes, decoded once only to see that it is whole. Any other page is read
// into an opaque surface in one pass. Turns and scaling are the canvas's transformation, not new pictures.

#include <optional>
#include <string>
#include <vector>

#include "platform/cups/CairoHandles.h"
#include "printing/documents/FileTiff.h"
#include "printing/documents/TiffPages.h"

struct FIBITMAP;

namespace kestrane {

class TCanvas;

// Draws `page`, its rows as stored, set upright and turned counter-clockwise by `placement.Angle` into
// the placement's rectangle of the canvas's device pixels, without smoothing. A page of more colour or
// grey pixels than the rectangle covers is reduced first, so the surface stays bounded; a one-bit one is
// bounded by its own size.
// Returns the surface drawn: the canvas may read it until the page is finished.
CairoSurfacePtr DrawTiffPage(TCanvas& canvas, FIBITMAP* page, const TTiffPlacement& placement);

// Whether DrawTiffPage draws a colour or grey page of `width` x `height` pixels as it is, unreduced.
bool TiffPageDrawnWhole(int width, int height, const TTiffPlacement& placement);

// A picture of `width` x `height` pixels as stored (top row first) to the printer pixels of the
// placement's rectangle: set upright as the placement's orientation says, then turned counter-clockwise
// by its angle. Every orientation is a quarter turn or a mirror, so the rows need no copy.
cairo_matrix_t TiffPictureMatrix(const TTiffPlacement& placement, int width, int height);

// A page's Group 4 data as the file stores it, for a PDF to take without decoding the page.
struct TStoredFax {
  std::vector<unsigned char> Data;
  int Width = 0, Height = 0;
  bool BlackIs1 = false;  // the page's 0 bits are black, so the coder's white runs are its black ones
};

// Page `index` as Group 4 data a PDF can take as it is: one strip, first pixel in the highest bit, no
// uncompressed runs, its rows as stored, which the placement's orientation sets upright; anything else is
// nullopt. With `check`, the strip is decoded once into a scratch strip, for stored data that does not
// decode would print as a damaged sheet; without `withData`, only the page's size and colours are read.
// A strip that is not in the file, or that does not decode, is EImageError "Could not load TIF file.", as
// the page's decoding would be.
std::optional<TStoredFax> StoredFaxHere(TTiffPages& pages, int index, bool check = true, bool withData = true);

// Whether the canvas draws into a PDF, which takes Group 4 data as it is and never needs the pixels.
bool TakesFaxData(TCanvas& canvas);

// Draws the stored page like DrawTiffPage, on a canvas that takes fax data. Returns the surface drawn.
CairoSurfacePtr DrawStoredFax(TCanvas& canvas, const TStoredFax& fax, const TTiffPlacement& placement);

// The rows of a one-bit page, top row first, as CCITT Group 4 data in which 1 is black.
std::vector<unsigned char> EncodeFaxG4(FIBITMAP* page);

}  // namespace kestrane
