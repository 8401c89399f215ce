#pragma once
// The bytes a scan job sends to the page, made from the pictures its device took and the job's
// options. Every function gives empty bytes when the pictures cannot be converted; the job reports that
// as its failure.

#include <span>
#include <vector>

#include "server/imaging/ImageFlate.h"
#include "server/imaging/ImageMemory.h"
#include "server/imaging/ScanOptions.h"

namespace kestrane {

// One scanned page of a JPEG or PNG job: PNG with the PNG flags, reduced to black and white for
// pmBlackAndWhite; JPEG with the JPEG quality and the scan's resolution (never black and white), saved
// again with FreeImage's default settings when it has to be turned.
TImageBytes ConvertScannedPage(const TRawPicture& picture, const TScanOptions& options);

// All pages of a TIFF or PDF job as one file: TIFF with the TIFF flags (black and white as above), or a
// PDF whose pages have the options' resolution.
TImageBytes ConvertScannedPages(std::span<const TRawPicture> pictures, const TScanOptions& options);

// Whether a job's pages go line by line into a JPEG writer rather than being held whole: JPEG pages
// that need no turning.
bool StreamsJpeg(const TScanOptions& options);
// Whether a PDF job's pages are deflated line by line rather than held whole: pages that need no
// turning. A turned page is held whole until it is turned, then deflated.
bool StreamsPdf(const TScanOptions& options);

// The pages a TIFF job collected, as one file like ConvertScannedPages.
TImageBytes ConvertCollectedPages(std::vector<TRawPicture> pages, const TScanOptions& options);

// The deflated pages a PDF job collected as its document; each page is let go once the document holds it.
TImageBytes ConvertPdfPages(std::vector<TFlatePicture> pages, const TScanOptions& options);

// The camera's picture in any of the four formats; grey for pmGrayscale; a PDF takes it as 96 dpi.
TImageBytes ConvertCameraPicture(const TRawPicture& picture, const TScanOptions& options);

}  // namespace kestrane
