/*
 * Turns V4L2 frame bytes in RGB24, BGR24 or GREY into a packed picture with three bytes per pixel.
 * BytesPerPixel is the one table that both the format check and the conversion rely on; 0 there
 * means unreadable.
 */
#include "platform/camera/FrameConversion.h"

#include <linux/videodev2.h>

namespace kestrane {
namespace {

std::size_t BytesPerPixel(std::uint32_t pixelFormat) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      return 3;
    case V4L2_PIX_FMT_GREY:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

bool IsReadableFrameFormat(std::uint32_t pixelFormat) { return BytesPerPixel(pixelFormat) != 0; }

bool FrameToPicture(const TFrameLayout& layout, std::span<const std::uint8_t> data, TRawPicture& picture) {
  const std::size_t pixelBytes = BytesPerPixel(layout.PixelFormat);
  if (pixelBytes == 0 || layout.Width <= 0 || layout.Height <= 0) return false;
  const auto width = static_cast<std::size_t>(layout.Width);
  const auto height = static_cast<std::size_t>(layout.Height);
  const std::size_t rowBytes = width * pixelBytes;
  // Example: a 640-wide RGB24 frame has a rowBytes of 1920; with BytesPerLine 2048 and height 480,
  // the data must hold 2048 × 479 + 1920 = 982912 bytes.
  const std::size_t step = layout.BytesPerLine == 0 ? rowBytes : layout.BytesPerLine;
  // The last row needs only its pixels, not the padding after them.
  if (step < rowBytes || data.size() < step * (height - 1) + rowBytes) return false;

  // The result is built separately and moved in only at the end, so `picture` changes only on
  // success.
  TRawPicture converted{layout.Width, layout.Height, 3, {}};
  converted.Pixels.resize(width * height * 3);
  std::uint8_t* target = converted.Pixels.data();
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* source = data.data() + y * step;
    for (std::size_t x = 0; x < width; ++x, source += pixelBytes) {
      switch (layout.PixelFormat) {
        case V4L2_PIX_FMT_RGB24:
          *target++ = source[0];
          *target++ = source[1];
          *target++ = source[2];
          break;
        case V4L2_PIX_FMT_BGR24:
          *target++ = source[2];
          *target++ = source[1];
          *target++ = source[0];
          break;
        // GREY: its one level byte is written to red, green and blue.
        default:
          *target++ = source[0];
          *target++ = source[0];
          *target++ = source[0];
      }
    }
  }
  picture = std::move(converted);
  return true;
}

}  // namespace kestrane
