// FreeImage, opened on the first picture: it brings OpenEXR, libraw, JPEG XR, WebP and OpenJPEG with it.

#include <FreeImage.h>

#include "core/LazyLibrary.h"

namespace {

// Being constexpr, the library object is constant-initialized, so it exists before any dynamic
// initializer in another file could call one of the imports below. The anonymous namespace keeps
// it private to this file, and the file name carries FreeImage's major version 3.
constexpr kestrane::TLazyLibrary kFreeImage("libfreeimage.so.3", "Pictures");

}  // namespace

KESTRANE_LAZY_IMPORT(kFreeImage, BOOL, FreeImage_AcquireMemory, (FIMEMORY *stream, BYTE **data, DWORD *size_in_bytes), (stream, data, size_in_bytes))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_Allocate, (int width, int height, int bpp, unsigned red_mask, unsigned green_mask, unsigned blue_mask), (width, height, bpp, red_mask, green_mask, blue_mask))
KESTRANE_LAZY_IMPORT(kFreeImage, void, FreeImage_AppendPage, (FIMULTIBITMAP *bitmap, FIBITMAP *data), (bitmap, data))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_Clone, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, void, FreeImage_CloseMemory, (FIMEMORY *stream), (stream))
KESTRANE_LAZY_IMPORT(kFreeImage, BOOL, FreeImage_CloseMultiBitmap, (FIMULTIBITMAP *bitmap, int flags), (bitmap, flags))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_ConvertTo24Bits, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_ConvertTo32Bits, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_ConvertToGreyscale, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_Dither, (FIBITMAP *dib, FREE_IMAGE_DITHER algorithm), (dib, algorithm))
KESTRANE_LAZY_IMPORT(kFreeImage, BOOL, FreeImage_FIFSupportsNoPixels, (FREE_IMAGE_FORMAT fif), (fif))
KESTRANE_LAZY_IMPORT(kFreeImage, BOOL, FreeImage_FIFSupportsReading, (FREE_IMAGE_FORMAT fif), (fif))
KESTRANE_LAZY_IMPORT(kFreeImage, BOOL, FreeImage_FIFSupportsWriting, (FREE_IMAGE_FORMAT fif), (fif))
KESTRANE_LAZY_IMPORT(kFreeImage, unsigned, FreeImage_GetBPP, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, FREE_IMAGE_COLOR_TYPE, FreeImage_GetColorType, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, unsigned, FreeImage_GetColorsUsed, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, unsigned, FreeImage_GetDotsPerMeterX, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, unsigned, FreeImage_GetDotsPerMeterY, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, FREE_IMAGE_FORMAT, FreeImage_GetFIFFromFilename, (const char *filename), (filename))
KESTRANE_LAZY_IMPORT(kFreeImage, FREE_IMAGE_FORMAT, FreeImage_GetFileType, (const char *filename, int size), (filename, size))
KESTRANE_LAZY_IMPORT(kFreeImage, FREE_IMAGE_FORMAT, FreeImage_GetFileTypeFromMemory, (FIMEMORY *stream, int size), (stream, size))
KESTRANE_LAZY_IMPORT(kFreeImage, unsigned, FreeImage_GetHeight, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, FREE_IMAGE_TYPE, FreeImage_GetImageType, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, int, FreeImage_GetPageCount, (FIMULTIBITMAP *bitmap), (bitmap))
KESTRANE_LAZY_IMPORT(kFreeImage, RGBQUAD *, FreeImage_GetPalette, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, BYTE *, FreeImage_GetScanLine, (FIBITMAP *dib, int scanline), (dib, scanline))
KESTRANE_LAZY_IMPORT(kFreeImage, unsigned, FreeImage_GetWidth, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, BOOL, FreeImage_HasPixels, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, BOOL, FreeImage_IsTransparent, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_Load, (FREE_IMAGE_FORMAT fif, const char *filename, int flags), (fif, filename, flags))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_LoadFromMemory, (FREE_IMAGE_FORMAT fif, FIMEMORY *stream, int flags), (fif, stream, flags))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_LockPage, (FIMULTIBITMAP *bitmap, int page), (bitmap, page))
KESTRANE_LAZY_IMPORT(kFreeImage, FIMEMORY *, FreeImage_OpenMemory, (BYTE *data, DWORD size_in_bytes), (data, size_in_bytes))
KESTRANE_LAZY_IMPORT(kFreeImage, FIMULTIBITMAP *, FreeImage_OpenMultiBitmap, (FREE_IMAGE_FORMAT fif, const char *filename, BOOL create_new, BOOL read_only, BOOL keep_cache_in_memory, int flags), (fif, filename, create_new, read_only, keep_cache_in_memory, flags))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_Rescale, (FIBITMAP *dib, int dst_width, int dst_height, FREE_IMAGE_FILTER filter), (dib, dst_width, dst_height, filter))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_Rotate, (FIBITMAP *dib, double angle, const void *bkcolor), (dib, angle, bkcolor))
KESTRANE_LAZY_IMPORT(kFreeImage, BOOL, FreeImage_SaveMultiBitmapToMemory, (FREE_IMAGE_FORMAT fif, FIMULTIBITMAP *bitmap, FIMEMORY *stream, int flags), (fif, bitmap, stream, flags))
KESTRANE_LAZY_IMPORT(kFreeImage, BOOL, FreeImage_SaveToMemory, (FREE_IMAGE_FORMAT fif, FIBITMAP *dib, FIMEMORY *stream, int flags), (fif, dib, stream, flags))
KESTRANE_LAZY_IMPORT(kFreeImage, FIBITMAP *, FreeImage_Threshold, (FIBITMAP *dib, BYTE T), (dib, T))
KESTRANE_LAZY_IMPORT(kFreeImage, void, FreeImage_Unload, (FIBITMAP *dib), (dib))
KESTRANE_LAZY_IMPORT(kFreeImage, void, FreeImage_UnlockPage, (FIMULTIBITMAP *bitmap, FIBITMAP *data, BOOL changed), (bitmap, data, changed))
