#pragma once
// Camera frames as V4L2 delivers them (rows of bytesperline bytes, possibly padded) turned into the
// packed red-green-blue pictures the rest of the program reads.

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/RawPicture.h"

namespace kestrane {

struct TFrameLayout {
  int Width = 0;
  int Height = 0;
  std::uint32_t PixelFormat = 0;  // V4L2_PIX_FMT_*
  std::size_t BytesPerLine = 0;   // 0: rows are packed
};

// The formats FrameToPicture reads: RGB24, BGR24, and GREY, which becomes the same level in red,
// green and blue.
bool IsReadableFrameFormat(std::uint32_t pixelFormat);

// False, with `picture` left as it was, for a format it does not read, no size, rows shorter than the
// width, or data shorter than the rows the layout names.
bool FrameToPicture(const TFrameLayout& layout, std::span<const std::uint8_t> data, TRawPicture& picture);

}  // namespace kestrane
