/*
 * Converts between encoded bytes, raw pictures and FreeImage bitmaps. Decoding detects the format
 * from the content. A raw top-down picture is copied into a new 8-bit grey or 24-bit bitmap.
 * Rotation and the black-and-white step each return a new bitmap. Saving encodes into a FreeImage
 * memory stream and copies the bytes out. A failure shows as null or as empty bytes.
 */
#include "server/imaging/ImageMemory.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>


namespace kestrane {
namespace {

// FreeImage's own list of dithers: Floyd-Steinberg first, Bayer 16x16 last.
constexpr int kLastDither = FID_BAYER16x16;

}  // namespace

void CloseMemory(FIMEMORY* memory) { FreeImage_CloseMemory(memory); }

BitmapPtr LoadBitmap(std::span<const std::uint8_t> encoded) {
  QuietTiffMessages();
  // FreeImage takes the length as a DWORD, so a buffer larger than 0xFFFFFFFF is refused. An empty
  // buffer has no content to detect.
  if (encoded.empty() || encoded.size() > 0xFFFFFFFFu) return nullptr;
  // FreeImage only reads from this buffer; its interface lacks the const.
  MemoryPtr memory(FreeImage_OpenMemory(const_cast<BYTE*>(encoded.data()), static_cast<DWORD>(encoded.size())));
  if (!memory) return nullptr;
  const FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromMemory(memory.get(), 0);
  if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format)) return nullptr;
  BitmapPtr bitmap(FreeImage_LoadFromMemory(format, memory.get(), 0));
  // A loaded bitmap without pixels counts as a failure.
  if (!bitmap || !FreeImage_HasPixels(bitmap.get())) return nullptr;
  return bitmap;
}

BitmapPtr BitmapFromPicture(const TRawPicture& picture) {
  if (!picture.Valid()) return nullptr;
  const bool grey = picture.Channels == 1;
  BitmapPtr bitmap(FreeImage_Allocate(picture.Width, picture.Height, grey ? 8 : 24));
  if (!bitmap) return nullptr;
  if (grey) {
    // An 8-bit bitmap reads its samples through the palette, so index i must map to grey level i;
    // for example, 128 maps to (128,128,128).
    RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
    for (int i = 0; i < 256; ++i) {
      const auto level = static_cast<BYTE>(i);
      palette[i] = RGBQUAD{level, level, level, 0};
    }
  }
  const std::size_t rowBytes = static_cast<std::size_t>(picture.Width) * static_cast<std::size_t>(picture.Channels);
  for (int y = 0; y < picture.Height; ++y) {
    const std::uint8_t* source = picture.Pixels.data() + rowBytes * static_cast<std::size_t>(y);
    // FreeImage keeps the bottom row first.
    BYTE* target = FreeImage_GetScanLine(bitmap.get(), picture.Height - 1 - y);
    if (grey) {
      // Grey rows match the 8-bit layout byte for byte. Only rowBytes are copied, so any padding
      // at the end of a scan line is left as it is.
      std::memcpy(target, source, rowBytes);
      continue;
    }
    for (int x = 0; x < picture.Width; ++x, source += 3, target += 3) {
      // The FI_RGBA_* positions place each channel where FreeImage expects it, whatever its byte
      // order.
      target[FI_RGBA_RED] = source[0];
      target[FI_RGBA_GREEN] = source[1];
      target[FI_RGBA_BLUE] = source[2];
    }
  }
  return bitmap;
}

BitmapPtr RotatedBitmap(FIBITMAP* bitmap, int degrees) {
  if (!bitmap) return nullptr;
  // A clone keeps the result a separate bitmap that the caller owns, even when nothing turns.
  if (degrees <= 0) return BitmapPtr(FreeImage_Clone(bitmap));
  return BitmapPtr(FreeImage_Rotate(bitmap, degrees, nullptr));
}

BitmapPtr BlackAndWhite(FIBITMAP* bitmap, int dither, int threshold) {
  if (!bitmap) return nullptr;
  if (dither < 0) return BitmapPtr(FreeImage_Clone(bitmap));
  // Dither 0 means a plain threshold; a threshold of 300 becomes 255. A dither of n from 1 up is
  // FreeImage's dither n-1, so 1 is Floyd-Steinberg.
  if (dither == 0) return BitmapPtr(FreeImage_Threshold(bitmap, static_cast<BYTE>(std::clamp(threshold, 0, 255))));
  // A number past FreeImage's list would give no picture at all; it is refused here instead.
  if (dither - 1 > kLastDither) return nullptr;
  return BitmapPtr(FreeImage_Dither(bitmap, static_cast<FREE_IMAGE_DITHER>(dither - 1)));
}

TImageBytes SaveBitmap(FIBITMAP* bitmap, int format, int flags) {
  if (!bitmap) return {};
  QuietTiffMessages();
  const auto fif = static_cast<FREE_IMAGE_FORMAT>(format);
  // A format FreeImage cannot write gives empty bytes before anything is encoded.
  if (!FreeImage_FIFSupportsWriting(fif)) return {};
  MemoryPtr memory(FreeImage_OpenMemory());
  if (!memory || !FreeImage_SaveToMemory(fif, bitmap, memory.get(), flags)) return {};
  return MemoryBytes(memory.get());
}

TImageBytes MemoryBytes(FIMEMORY* memory) {
  BYTE* data = nullptr;
  DWORD size = 0;
  // The acquired pointer views the stream's own buffer, so the bytes are copied out before the
  // caller's stream is closed. A stream of 0 bytes counts as a failure.
  if (!memory || !FreeImage_AcquireMemory(memory, &data, &size) || size == 0) return {};
  return TImageBytes(data, data + size);
}

}  // namespace kestrane
