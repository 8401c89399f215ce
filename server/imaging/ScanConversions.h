#pragma once
// The conversions a scan job hands its pages to: one page held whole as the bytes of a JPEG or PNG
// job, all collected pages as the one file of a TIFF or PDF job. Each answers empty bytes when the
// conversion failed. A job takes them through this table so that a test can make one fail.

#include <functional>
#include <vector>

#include "core/RawPicture.h"
#include "server/imaging/ImageFlate.h"
#include "server/imaging/ImageMemory.h"
#include "server/imaging/ScanOptions.h"

namespace kestrane {

struct TScanConversions {
  std::function<TImageBytes(const TRawPicture&, const TScanOptions&)> convertPage;
  std::function<TImageBytes(std::vector<TRawPicture>, const TScanOptions&)> convertPages;
  // The deflated pages of a PDF job.
  std::function<TImageBytes(std::vector<TFlatePicture>, const TScanOptions&)> convertPdfPages;
  // The one picture of a camera job, in any of the four formats.
  std::function<TImageBytes(const TRawPicture&, const TScanOptions&)> convertCamera;
};

// The agent's own conversions (ConvertScannedPage, ConvertCollectedPages, ConvertPdfPages,
// ConvertCameraPicture).
TScanConversions DefaultScanConversions();
// `conversions` with every empty entry taken from the agent's own.
TScanConversions WithDefaultConversions(TScanConversions conversions);

}  // namespace kestrane
