#pragma once
// The conversions a scan job hands its pages to: one picture re-encoded (rotated, reduced to black and
// white), the collected pages as one multi-page TIFF or one PDF. Each answers the result's bytes, empty
// when the conversion failed. A job takes them through this table so that a test can make one fail.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrane {

using TScanBytes = std::vector<std::uint8_t>;

// FreeImage's numbers of the formats the scan jobs write.
inline constexpr int kFormatJpeg = 2;
inline constexpr int kFormatPng = 13;
inline constexpr int kFormatTiff = 18;

struct TScanConversions {
  // (encoded picture, format, dither, threshold, rotation, save flags)
  std::function<TScanBytes(const TScanBytes&, int, int, int, int, int)> convertImage;
  // (PNG pages, format, dither, threshold, rotation, save flags)
  std::function<TScanBytes(const std::vector<TScanBytes>&, int, int, int, int, int)> imagesToTiff;
  // (PNG pages, dots per inch, rotation, title)
  std::function<TScanBytes(const std::vector<TScanBytes>&, int, int, const std::string&)> imagesToPdf;
};

// The agent's own conversions.
TScanConversions DefaultScanConversions();

}  // namespace kestrane
