/*
 * Builds the table of conversion functions a scan job calls. The defaults forward to the scan
 * conversions, and WithDefaultConversions fills only the empty entries of a given table. A caller
 * can therefore replace any one entry and keep the others.
 */
#include "server/imaging/ScanConversions.h"

#include "server/imaging/ScanConversion.h"

namespace kestrane {

TScanConversions DefaultScanConversions() {
  TScanConversions conversions;
  // Each lambda only forwards to its function, so the table's entries can be swapped one by one.
  conversions.convertPage = [](const TRawPicture& picture, const TScanOptions& options) {
    return ConvertScannedPage(picture, options);
  };
  conversions.convertPages = [](std::vector<TRawPicture> pages, const TScanOptions& options) {
    return ConvertCollectedPages(std::move(pages), options);
  };
  conversions.convertPdfPages = [](std::vector<TFlatePicture> pages, const TScanOptions& options) {
    return ConvertPdfPages(std::move(pages), options);
  };
  conversions.convertCamera = [](const TRawPicture& picture, const TScanOptions& options) {
    return ConvertCameraPicture(picture, options);
  };
  return conversions;
}

TScanConversions WithDefaultConversions(TScanConversions conversions) {
  const TScanConversions defaults = DefaultScanConversions();
  // Each entry is checked on its own: a table that sets only convertPages still gets the default
  // page, PDF and camera conversions.
  if (!conversions.convertPage) conversions.convertPage = defaults.convertPage;
  if (!conversions.convertPages) conversions.convertPages = defaults.convertPages;
  if (!conversions.convertPdfPages) conversions.convertPdfPages = defaults.convertPdfPages;
  if (!conversions.convertCamera) conversions.convertCamera = defaults.convertCamera;
  return conversions;
}

}  // namespace kestrane
