#pragma once
// Scanned pictures as a PDF document of picture pages (TImagePdfWriter): one page per picture, each
// page exactly the picture's size at the given resolution, the picture filling it. Pictures are kept lossless, their
// rows Flate-compressed, whatever JPEG quality a job asked for. The document names the company as
// author and the program as creator and producer.

#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "server/imaging/ImageFlate.h"
#include "server/imaging/ImageMemory.h"

namespace kestrane {

// `title`, or for an empty one "Scan-" and the moment as YYYY-MM-DD-HH-NN-SS.
std::string ScanTitle(const std::string& title, const std::tm& now);

// The side of a page in points for `pixels` at `dpi`, to the nearest point.
int PageSidePoints(int pixels, double dpi);

// A device's picture as a page's image, turned by `rotation` degrees counter-clockwise when above 0.
// Throws Exception for a picture that is not Valid.
TFlatePicture PdfPicture(const TRawPicture& picture, int rotation);

// One encoded picture (JPEG or PNG) on one page, turned by `rotation` degrees counter-clockwise when
// above 0. Empty bytes when the picture cannot be read, dpi is not above 0, or a page would be larger
// than a PDF page may be.
TImageBytes ImageToPdf(std::span<const std::uint8_t> picture, double dpi, int rotation, const std::string& title);

// Every picture on its own page, in order; empty for no pictures and when any page fails.
TImageBytes ImagesToPdf(std::span<const TRawPicture> pictures, double dpi, int rotation, const std::string& title);

// Every picture on its own page like ImagesToPdf, each let go once it is deflated.
TImageBytes PagesToPdf(std::vector<TRawPicture> pages, double dpi, int rotation, const std::string& title);

// Deflated pages, each let go once the document holds it: a job's pages are held once, and only in
// their compressed form.
TImageBytes PagesToPdf(std::vector<TFlatePicture> pages, double dpi, const std::string& title);

}  // namespace kestrane
