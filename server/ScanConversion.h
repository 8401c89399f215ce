#pragma once
// The bytes a scan job sends to the page, made from the pictures its device took and the job's
// options. Every function gives empty bytes when the pictures cannot be converted; the job reports that
// as its failure.

#include <span>
#include <vector>

#include "server/ImageMemory.h"
#include "server/ScanOptions.h"

namespace kestrane {

// One scanned page of a JPEG or PNG job: PNG with the PNG flags, reduced to black and white for
// pmBlackAndWhite; JPEG with the JPEG quality and the scan's resolution (never black and white), saved
// again with FreeImage's default settings when it has to be turned.
TImageBytes ConvertScannedPage(const TRawPicture& picture, const TScanOptions& options);

// All pages of a TIFF or PDF job as one file: TIFF with the TIFF flags (black and white as above), or a
// PDF whose pages have the options' resolution.
TImageBytes ConvertScannedPages(std::span<const TRawPicture> pictures, const TScanOptions& options);

// Whether a job's pages go line by line into a JPEG writer (JPEG, and PDF, whose pages are JPEG files)
// rather than being held whole; a page to be turned has to be held.
bool StreamsJpeg(const TScanOptions& options);

// One page of a PDF job that had to be held whole: its JPEG file, turned when asked.
TImageBytes PdfPage(const TRawPicture& picture, const TScanOptions& options);

// The pages a TIFF or PDF job collected, as one file: PDF pages are JPEG files put in as they are,
// TIFF pages lossless PNG (PackPage) that are read back and reduced like ConvertScannedPages.
TImageBytes ConvertCollectedPages(std::vector<TImageBytes> pages, const TScanOptions& options);

// The camera's picture in any of the four formats; grey for pmGrayscale; a PDF takes it as 96 dpi.
TImageBytes ConvertCameraPicture(const TRawPicture& picture, const TScanOptions& options);

}  // namespace kestrane
