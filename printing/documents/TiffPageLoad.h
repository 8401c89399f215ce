#pragma once
// A TIFF page decoded by libtiff into a FreeImage bitmap, whatever kind a scanner or fax writes: one-bit
// grey as one bit a pixel, other grey as 8-bit grey, everything else (RGB, palette, CMYK, YCbCr, 16 bits
// a sample) as 24-bit RGB, alpha laid on white paper, from strips or tiles in any coding libtiff reads.
// Rows stay as the file stores them, top row first: the orientation tag is honoured where the page is
// drawn, by the picture's matrix (TiffPictureMatrix), on every path alike.

#include <cstdint>

#include "printing/documents/RasterImage.h"
#include "printing/documents/TiffPages.h"

namespace kestrane {

// The bytes the decoded page of `header` takes.
std::uint64_t TiffPageBytes(const TTiffPageHeader& header);

// Page `index` decoded; EImageError "Could not load TIF file." for a page whose data libtiff cannot read
// or reads only with a complaint (data missing from the file, damaged or cut short).
BitmapPtr LoadTiffPage(TTiffPages& pages, int index);

}  // namespace kestrane
