/*
 * Encodes a scanned picture's raw rows as PNG or JPEG through FreeImage. Each encoder first checks
 * the picture's shape, then copies its top-first rows into a bottom-up bitmap and saves that
 * bitmap to a memory stream whose bytes are copied out. PNG keeps 16-bit samples in a 16-bit
 * bitmap, while JPEG always uses an 8-bit bitmap. Allocation and encoding failures throw
 * Exception.
 */
#include "server/ScanPictureCodec.h"

#include <FreeImage.h>

#include <algorithm>
#include <cstring>

#include "core/CHandle.h"
#include "core/Exceptions.h"

namespace kestrane {

namespace {

using TBitmap = TCHandle<FIBITMAP, FreeImage_Unload>;
using TMemory = TCHandle<FIMEMORY, FreeImage_CloseMemory>;

// Depth 8 gives 1 byte per sample and depth 16 gives 2; CheckPicture admits no other depth.
int SampleBytes(const TScanPicture& picture) { return picture.depth / 8; }

// 16-bit samples in machine order; their high byte is the 8-bit sample.
std::uint8_t Eight(const std::uint8_t* sample, int bytes) {
  if (bytes == 1) return sample[0];
  // A 16-bit sample of 0x1234 yields 0x12.
  std::uint16_t value = 0;
  std::memcpy(&value, sample, sizeof value);
  return static_cast<std::uint8_t>(value >> 8);
}

TBitmap EightBitBitmap(const TScanPicture& picture) {
  const int bpp = picture.channels == 3 ? 24 : 8;
  TBitmap bitmap(FreeImage_Allocate(picture.width, picture.height, bpp));
  if (!bitmap) throw Exception("Out of memory for the scanned page");
  if (bpp == 8) {
    // An 8-bit bitmap is indexed through a palette, so entry i is set to grey level i to make each
    // index read as that grey.
    RGBQUAD* palette = FreeImage_GetPalette(bitmap.get());
    for (int i = 0; i < 256; ++i) {
      const auto level = static_cast<BYTE>(i);
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = level;
    }
  }
  const int bytes = SampleBytes(picture);
  // Rows are packed: 100 RGB pixels at 16 bits take 100*3*2 = 600 bytes.
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * picture.channels * bytes;
  for (int row = 0; row < picture.height; ++row) {
    const std::uint8_t* in = picture.pixels.data() + row * rowBytes;
    BYTE* out = FreeImage_GetScanLine(bitmap.get(), picture.height - 1 - row);  // FreeImage is bottom-up
    for (int x = 0; x < picture.width; ++x) {
      if (picture.channels == 1) {
        out[x] = Eight(in + static_cast<std::size_t>(x) * bytes, bytes);
      } else {
        const std::uint8_t* pixel = in + static_cast<std::size_t>(x) * 3 * bytes;
        // The source holds R, G and B in order, and the FI_RGBA_* offsets place each one where
        // FreeImage keeps it.
        out[x * 3 + FI_RGBA_RED] = Eight(pixel, bytes);
        out[x * 3 + FI_RGBA_GREEN] = Eight(pixel + bytes, bytes);
        out[x * 3 + FI_RGBA_BLUE] = Eight(pixel + 2 * bytes, bytes);
      }
    }
  }
  return bitmap;
}

TBitmap SixteenBitBitmap(const TScanPicture& picture) {
  const bool rgb = picture.channels == 3;
  TBitmap bitmap(FreeImage_AllocateT(rgb ? FIT_RGB16 : FIT_UINT16, picture.width, picture.height, rgb ? 48 : 16));
  if (!bitmap) throw Exception("Out of memory for the scanned page");
  const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * picture.channels * 2;
  for (int row = 0; row < picture.height; ++row)
    std::memcpy(FreeImage_GetScanLine(bitmap.get(), picture.height - 1 - row), picture.pixels.data() + row * rowBytes,
                rowBytes);
  return bitmap;
}

std::vector<std::uint8_t> Save(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags) {
  TMemory memory(FreeImage_OpenMemory());
  if (!memory || !FreeImage_SaveToMemory(format, bitmap, memory.get(), flags))
    throw Exception("The scanned page could not be encoded");
  BYTE* data = nullptr;
  DWORD size = 0;
  // The stream lends its own buffer, which is freed when memory closes, so the bytes are copied
  // first.
  FreeImage_AcquireMemory(memory.get(), &data, &size);
  return std::vector<std::uint8_t>(data, data + size);
}

void CheckPicture(const TScanPicture& picture) {
  if (picture.width <= 0 || picture.height <= 0 || (picture.channels != 1 && picture.channels != 3) ||
      (picture.depth != 8 && picture.depth != 16))
    throw Exception("The scanned page is not a picture");
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TScanPicture& picture) {
  CheckPicture(picture);
  TBitmap bitmap = picture.depth == 16 ? SixteenBitBitmap(picture) : EightBitBitmap(picture);
  return Save(bitmap.get(), FIF_PNG, PNG_DEFAULT);
}

std::vector<std::uint8_t> EncodeJpeg(const TScanPicture& picture, int quality) {
  CheckPicture(picture);
  TBitmap bitmap = EightBitBitmap(picture);
  // The quality is passed as the save flags and clamped first, so 0 encodes at 1 and 150 at 100.
  return Save(bitmap.get(), FIF_JPEG, std::clamp(quality, 1, 100));
}

}  // namespace kestrane
