// libtiff, opened on the first TIFF file or TIFF message setting; FreeImage and poppler bring the same copy.

#include <tiffio.h>

#include <cstdarg>

#include "core/LazyLibrary.h"

namespace {

// Constant-initialized and private to this file, so the object exists before start-up code
// elsewhere can reach the imports.
constexpr kestrane::TLazyLibrary kTiff("libtiff.so.6", "TIFF files");

}  // namespace

// The three va_list imports exist because a function taking ... cannot hand its arguments on to
// another variadic function; TIFFGetField, TIFFGetFieldDefaulted and TIFFSetField are defined
// below on top of them. TIFFSetErrorHandler and TIFFSetWarningHandler replace handlers for the
// whole process. Options from TIFFOpenOptionsAlloc instead give TIFFOpenExt per-file ExtR handlers
// with a data pointer, and are released with TIFFOpenOptionsFree. TIFFCurrentDirOffset gives an
// offset that TIFFSetSubDirectory can return to, while TIFFSetDirectory counts from 0. The RGBA
// calls run in order: OK, Begin, Get into a width by height raster, End.
KESTRANE_LAZY_IMPORT(kTiff, TIFF*, TIFFOpen, (const char* name, const char* mode), (name, mode))
KESTRANE_LAZY_IMPORT(kTiff, TIFF*, TIFFClientOpen,
                     (const char* name, const char* mode, thandle_t handle, TIFFReadWriteProc read,
                      TIFFReadWriteProc write, TIFFSeekProc seek, TIFFCloseProc close, TIFFSizeProc size,
                      TIFFMapFileProc map, TIFFUnmapFileProc unmap),
                     (name, mode, handle, read, write, seek, close, size, map, unmap))
KESTRANE_LAZY_IMPORT(kTiff, TIFF*, TIFFOpenExt, (const char* name, const char* mode, TIFFOpenOptions* options),
                     (name, mode, options))
KESTRANE_LAZY_IMPORT(kTiff, TIFFOpenOptions*, TIFFOpenOptionsAlloc, (), ())
KESTRANE_LAZY_IMPORT(kTiff, void, TIFFOpenOptionsFree, (TIFFOpenOptions * options), (options))
KESTRANE_LAZY_IMPORT(kTiff, void, TIFFOpenOptionsSetErrorHandlerExtR,
                     (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
KESTRANE_LAZY_IMPORT(kTiff, void, TIFFOpenOptionsSetWarningHandlerExtR,
                     (TIFFOpenOptions * options, TIFFErrorHandlerExtR handler, void* data), (options, handler, data))
KESTRANE_LAZY_IMPORT(kTiff, uint64_t, TIFFCurrentDirOffset, (TIFF* tif), (tif))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFSetSubDirectory, (TIFF* tif, uint64_t offset), (tif, offset))
KESTRANE_LAZY_IMPORT(kTiff, uint64_t, TIFFScanlineSize64, (TIFF* tif), (tif))
KESTRANE_LAZY_IMPORT(kTiff, uint64_t, TIFFTileSize64, (TIFF* tif), (tif))
KESTRANE_LAZY_IMPORT(kTiff, uint32_t, TIFFComputeTile, (TIFF* tif, uint32_t x, uint32_t y, uint32_t z, uint16_t sample),
                     (tif, x, y, z, sample))
KESTRANE_LAZY_IMPORT(kTiff, tmsize_t, TIFFReadEncodedTile, (TIFF* tif, uint32_t tile, void* buffer, tmsize_t size),
                     (tif, tile, buffer, size))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFRGBAImageOK, (TIFF* tif, char message[1024]), (tif, message))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFRGBAImageBegin, (TIFFRGBAImage * image, TIFF* tif, int stop, char message[1024]),
                     (image, tif, stop, message))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFRGBAImageGet, (TIFFRGBAImage * image, uint32_t* raster, uint32_t width, uint32_t height),
                     (image, raster, width, height))
KESTRANE_LAZY_IMPORT(kTiff, void, TIFFRGBAImageEnd, (TIFFRGBAImage * image), (image))
KESTRANE_LAZY_IMPORT(kTiff, void, TIFFClose, (TIFF* tif), (tif))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFFlushData, (TIFF* tif), (tif))
KESTRANE_LAZY_IMPORT(kTiff, uint64_t, TIFFGetStrileByteCount, (TIFF* tif, uint32_t strile), (tif, strile))
KESTRANE_LAZY_IMPORT(kTiff, uint64_t, TIFFGetStrileOffset, (TIFF* tif, uint32_t strile), (tif, strile))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFIsTiled, (TIFF* tif), (tif))
KESTRANE_LAZY_IMPORT(kTiff, uint32_t, TIFFNumberOfStrips, (TIFF* tif), (tif))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFReadDirectory, (TIFF* tif), (tif))
KESTRANE_LAZY_IMPORT(kTiff, tmsize_t, TIFFReadEncodedStrip, (TIFF* tif, uint32_t strip, void* buffer, tmsize_t size),
                     (tif, strip, buffer, size))
KESTRANE_LAZY_IMPORT(kTiff, tmsize_t, TIFFReadRawStrip, (TIFF* tif, uint32_t strip, void* buffer, tmsize_t size),
                     (tif, strip, buffer, size))
KESTRANE_LAZY_IMPORT(kTiff, uint64_t, TIFFStripSize64, (TIFF* tif), (tif))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFSetDirectory, (TIFF* tif, tdir_t directory), (tif, directory))
KESTRANE_LAZY_IMPORT(kTiff, TIFFErrorHandler, TIFFSetErrorHandler, (TIFFErrorHandler handler), (handler))
KESTRANE_LAZY_IMPORT(kTiff, TIFFErrorHandler, TIFFSetWarningHandler, (TIFFErrorHandler handler), (handler))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFWriteScanline, (TIFF* tif, void* buffer, uint32_t row, uint16_t sample),
                     (tif, buffer, row, sample))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFVGetField, (TIFF* tif, uint32_t tag, va_list arguments), (tif, tag, arguments))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFVGetFieldDefaulted, (TIFF* tif, uint32_t tag, va_list arguments),
                     (tif, tag, arguments))
KESTRANE_LAZY_IMPORT(kTiff, int, TIFFVSetField, (TIFF* tif, uint32_t tag, va_list arguments), (tif, tag, arguments))

// The functions with variable arguments pass them on through their va_list forms.
#define KESTRANE_TIFF_FIELD_CALL(name, listForm)       \
  extern "C" int name(TIFF* tif, uint32_t tag, ...) {  \
    va_list arguments;                                 \
    va_start(arguments, tag);                          \
    const int result = listForm(tif, tag, arguments);  \
    va_end(arguments);                                 \
    return result;                                     \
  }

KESTRANE_TIFF_FIELD_CALL(TIFFGetField, TIFFVGetField)
KESTRANE_TIFF_FIELD_CALL(TIFFGetFieldDefaulted, TIFFVGetFieldDefaulted)
KESTRANE_TIFF_FIELD_CALL(TIFFSetField, TIFFVSetField)
