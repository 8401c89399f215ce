// libjpeg, opened on the first scan saved as JPEG.

#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include "core/LazyLibrary.h"

namespace {

constexpr kestrane::TLazyLibrary kJpeg("libjpeg.so.62", "JPEG pictures");

}  // namespace

// jpeglib.h's jpeg_create_compress macro expands to jpeg_CreateCompress with JPEG_LIB_VERSION and
// the size of the compress struct, which is why that spelling is imported. libjpeg raises an error
// when either differs from its own, so the header and the loaded library must agree.
// jpeg_std_error fills the error manager before compression is set up.
KESTRANE_LAZY_IMPORT(kJpeg, struct jpeg_error_mgr*, jpeg_std_error, (struct jpeg_error_mgr * error), (error))
KESTRANE_LAZY_IMPORT(kJpeg, void, jpeg_CreateCompress, (j_compress_ptr info, int version, size_t size),
                     (info, version, size))
KESTRANE_LAZY_IMPORT(kJpeg, void, jpeg_destroy_compress, (j_compress_ptr info), (info))
KESTRANE_LAZY_IMPORT(kJpeg, void, jpeg_set_defaults, (j_compress_ptr info), (info))
KESTRANE_LAZY_IMPORT(kJpeg, void, jpeg_set_quality, (j_compress_ptr info, int quality, boolean baseline),
                     (info, quality, baseline))
KESTRANE_LAZY_IMPORT(kJpeg, void, jpeg_start_compress, (j_compress_ptr info, boolean allTables), (info, allTables))
KESTRANE_LAZY_IMPORT(kJpeg, JDIMENSION, jpeg_write_scanlines, (j_compress_ptr info, JSAMPARRAY lines, JDIMENSION count),
                     (info, lines, count))
KESTRANE_LAZY_IMPORT(kJpeg, void, jpeg_finish_compress, (j_compress_ptr info), (info))
