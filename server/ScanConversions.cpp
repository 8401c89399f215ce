/*
 * Fills a conversions table with lambdas that pass one picture to ConvertScannedPage and a span of
 * pictures to ConvertScannedPages.
 */
#include "server/ScanConversions.h"

#include "server/ScanConversion.h"

namespace kestrane {

TScanConversions DefaultScanConversions() {
  TScanConversions conversions;
  conversions.convertPage = [](const TRawPicture& picture, const TScanOptions& options) {
    return ConvertScannedPage(picture, options);
  };
  conversions.convertPages = [](std::span<const TRawPicture> pictures, const TScanOptions& options) {
    return ConvertScannedPages(pictures, options);
  };
  return conversions;
}

}  // namespace kestrane
