#pragma once
// A scanned page encoded the way a scan job hands it on: PNG (losslessly, 16-bit samples kept) or JPEG
// at a quality. Pages are kept encoded, never as bitmaps, while a job collects them.

#include <cstdint>
#include <vector>

#include "platform/sane/SaneFrames.h"

namespace kestrane {

std::vector<std::uint8_t> EncodePng(const TScanPicture& picture);
// Quality 1..100; 16-bit samples are reduced to 8 bits, as JPEG holds no more.
std::vector<std::uint8_t> EncodeJpeg(const TScanPicture& picture, int quality);

}  // namespace kestrane
