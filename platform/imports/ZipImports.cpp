// libzip, opened on the first group of files sent as one ZIP archive.

#include <zip.h>

#include "core/LazyLibrary.h"

namespace {

constexpr kestrane::TLazyLibrary kZip("libzip.so.4", "ZIP archives");

}  // namespace

KESTRANE_LAZY_IMPORT(kZip, void, zip_discard, (zip_t * archive), (archive))
KESTRANE_LAZY_IMPORT(kZip, void, zip_error_fini, (zip_error_t * error), (error))
KESTRANE_LAZY_IMPORT(kZip, void, zip_error_init, (zip_error_t * error), (error))
KESTRANE_LAZY_IMPORT(kZip, void, zip_error_set, (zip_error_t * error, int zipError, int systemError),
                     (error, zipError, systemError))
KESTRANE_LAZY_IMPORT(kZip, const char*, zip_error_strerror, (zip_error_t * error), (error))
KESTRANE_LAZY_IMPORT(kZip, zip_int64_t, zip_error_to_data, (const zip_error_t* error, void* data, zip_uint64_t length),
                     (error, data, length))
KESTRANE_LAZY_IMPORT(kZip, int, zip_fclose, (zip_file_t * file), (file))
KESTRANE_LAZY_IMPORT(kZip, const char*, zip_file_strerror, (zip_file_t * file), (file))
KESTRANE_LAZY_IMPORT(kZip, zip_file_t*, zip_fopen_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                     (archive, index, flags))
KESTRANE_LAZY_IMPORT(kZip, zip_int64_t, zip_fread, (zip_file_t * file, void* buffer, zip_uint64_t length),
                     (file, buffer, length))
KESTRANE_LAZY_IMPORT(kZip, const char*, zip_get_name, (zip_t * archive, zip_uint64_t index, zip_flags_t flags),
                     (archive, index, flags))
KESTRANE_LAZY_IMPORT(kZip, zip_int64_t, zip_get_num_entries, (zip_t * archive, zip_flags_t flags), (archive, flags))
KESTRANE_LAZY_IMPORT(kZip, zip_int64_t, zip_name_locate, (zip_t * archive, const char* name, zip_flags_t flags),
                     (archive, name, flags))
KESTRANE_LAZY_IMPORT(kZip, zip_t*, zip_open_from_source, (zip_source_t * source, int flags, zip_error_t* error),
                     (source, flags, error))
KESTRANE_LAZY_IMPORT(kZip, void, zip_source_free, (zip_source_t * source), (source))
KESTRANE_LAZY_IMPORT(kZip, zip_source_t*, zip_source_function_create,
                     (zip_source_callback callback, void* data, zip_error_t* error), (callback, data, error))
KESTRANE_LAZY_IMPORT(kZip, zip_int64_t, zip_source_seek_compute_offset,
                     (zip_uint64_t offset, zip_uint64_t length, void* data, zip_uint64_t dataLength, zip_error_t* error),
                     (offset, length, data, dataLength, error))
KESTRANE_LAZY_IMPORT(kZip, int, zip_stat_index, (zip_t * archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat),
                     (archive, index, flags, stat))
KESTRANE_LAZY_IMPORT(kZip, void, zip_stat_init, (zip_stat_t * stat), (stat))
KESTRANE_LAZY_IMPORT(kZip, const char*, zip_strerror, (zip_t * archive), (archive))
