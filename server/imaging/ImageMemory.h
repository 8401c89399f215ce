#pragma once
// FreeImage pictures kept in memory for the scan conversions: loading encoded bytes, taking a device's
// raw picture, turning, reducing to black and white, and saving back to bytes. Every function answers
// a picture it cannot handle with an empty result, never with an exception.

#include <cstdint>
#include <span>
#include <vector>

#include "core/CHandle.h"
#include "core/RawPicture.h"
#include "printing/documents/RasterImage.h"

struct FIMEMORY;

namespace kestrane {

void CloseMemory(FIMEMORY* memory);
using MemoryPtr = TCHandle<FIMEMORY, CloseMemory>;

using TImageBytes = std::vector<std::uint8_t>;

// The format is taken from the content; null when the bytes are no picture FreeImage reads.
BitmapPtr LoadBitmap(std::span<const std::uint8_t> encoded);
// The device's picture as a 24-bit colour or 8-bit grey bitmap; null for a picture that is not Valid.
BitmapPtr BitmapFromPicture(const TRawPicture& picture);
// A copy turned counter-clockwise by `degrees`; a plain copy when degrees is 0 or less.
BitmapPtr RotatedBitmap(FIBITMAP* bitmap, int degrees);

// The black-and-white step: dither below 0 keeps the picture (a copy); 0 thresholds at `threshold`;
// 1 and above dither with FreeImage's algorithm dither - 1. Null for an algorithm FreeImage lacks.
BitmapPtr BlackAndWhite(FIBITMAP* bitmap, int dither, int threshold);

// Saved in FreeImage format `format` with its save flags; empty when the format cannot take the picture.
TImageBytes SaveBitmap(FIBITMAP* bitmap, int format, int flags);
// Everything written into the memory stream; empty when nothing was.
TImageBytes MemoryBytes(FIMEMORY* memory);

}  // namespace kestrane
