/*
 * Packs a scanned page into PNG bytes while a job holds it and unpacks it again when the pages are
 * converted. Unpacking accepts only 8-bit grey and 24-bit colour bitmaps, which are the two kinds
 * PackPage produces. Both directions throw instead of returning empty results.
 */
#include "server/imaging/ScanPictureCodec.h"

#include <FreeImage.h>

#include <cstring>

#include "core/Exceptions.h"
#include "server/imaging/ImageConversion.h"
#include "server/imaging/ScanOptions.h"

namespace kestrane {

TRawPicture ToRawPicture(TScanPicture&& picture) {
  return TRawPicture{picture.width, picture.height, picture.channels, std::move(picture.pixels)};
}

TImageBytes PackPage(const TRawPicture& picture) {
  // PNG keeps the page lossless, and the fastest zlib level keeps packing cheap for every page of
  // a long job.
  TImageBytes bytes = EncodePicture(picture, kFormatPng, PNG_Z_BEST_SPEED);
  if (bytes.empty()) throw Exception("The scanned page could not be encoded");
  return bytes;
}

TRawPicture UnpackPage(const TImageBytes& bytes) {
  BitmapPtr bitmap = LoadBitmap(bytes);
  // A null bitmap gives 0 bits per pixel, so unreadable bytes fail on the same check as an
  // unsupported depth.
  const unsigned bpp = bitmap ? FreeImage_GetBPP(bitmap.get()) : 0;
  if (bpp != 8 && bpp != 24) throw Exception("A collected page could not be read back");
  TRawPicture picture;
  picture.Width = static_cast<int>(FreeImage_GetWidth(bitmap.get()));
  picture.Height = static_cast<int>(FreeImage_GetHeight(bitmap.get()));
  picture.Channels = bpp == 24 ? 3 : 1;
  // For example, 100 pixels of colour take 300 bytes per row and grey takes 100, with no padding,
  // unlike FreeImage's own rows.
  const std::size_t rowBytes = static_cast<std::size_t>(picture.Width) * picture.Channels;
  picture.Pixels.resize(rowBytes * static_cast<std::size_t>(picture.Height));
  for (int row = 0; row < picture.Height; ++row) {
    const BYTE* line = FreeImage_GetScanLine(bitmap.get(), picture.Height - 1 - row);  // FreeImage is bottom-up
    std::uint8_t* out = picture.Pixels.data() + row * rowBytes;
    if (picture.Channels == 1) {
      // A grey row copies straight across, since FreeImage holds 8-bit pixels one byte each.
      std::memcpy(out, line, rowBytes);
      continue;
    }
    for (int x = 0; x < picture.Width; ++x) {
      // FreeImage's 24-bit pixels follow its own channel order, so the FI_RGBA indices put them
      // back as red, green, blue.
      out[x * 3] = line[x * 3 + FI_RGBA_RED];
      out[x * 3 + 1] = line[x * 3 + FI_RGBA_GREEN];
      out[x * 3 + 2] = line[x * 3 + FI_RGBA_BLUE];
    }
  }
  return picture;
}

}  // namespace kestrane
