// qpdf's C interface, opened on the first text file long enough to be drawn in parts: the C++ library
// brings its crypto and JPEG libraries with it.

#include <qpdf/qpdf-c.h>

#include "core/LazyLibrary.h"

namespace {

constexpr kestrane::TLazyLibrary kQpdf("libqpdf.so.29", "Long text files");

}  // namespace

// qpdf_init creates the handle, and qpdf_cleanup takes its address so it can release it and set it
// to null. After qpdf_silence_errors nothing is printed to stderr; once a call returns a failing
// code, qpdf_has_error, qpdf_get_error and qpdf_get_error_full_text give the text. Writing to
// memory takes qpdf_init_write_memory, then qpdf_write, then qpdf_get_buffer_length and
// qpdf_get_buffer, whose bytes belong to the handle. qpdf_add_page copies a page of one handle
// into another, at the front when first is true. qpdf_get_page_n counts from 0.
KESTRANE_LAZY_IMPORT(kQpdf, qpdf_data, qpdf_init, (), ())
KESTRANE_LAZY_IMPORT(kQpdf, void, qpdf_cleanup, (qpdf_data * qpdf), (qpdf))
KESTRANE_LAZY_IMPORT(kQpdf, void, qpdf_silence_errors, (qpdf_data qpdf), (qpdf))
KESTRANE_LAZY_IMPORT(kQpdf, void, qpdf_set_suppress_warnings, (qpdf_data qpdf, QPDF_BOOL value), (qpdf, value))
KESTRANE_LAZY_IMPORT(kQpdf, QPDF_BOOL, qpdf_has_error, (qpdf_data qpdf), (qpdf))
KESTRANE_LAZY_IMPORT(kQpdf, qpdf_error, qpdf_get_error, (qpdf_data qpdf), (qpdf))
KESTRANE_LAZY_IMPORT(kQpdf, char const*, qpdf_get_error_full_text, (qpdf_data qpdf, qpdf_error error), (qpdf, error))
KESTRANE_LAZY_IMPORT(kQpdf, QPDF_ERROR_CODE, qpdf_read_memory,
                     (qpdf_data qpdf, char const* description, char const* buffer, unsigned long long size,
                      char const* password),
                     (qpdf, description, buffer, size, password))
KESTRANE_LAZY_IMPORT(kQpdf, int, qpdf_get_num_pages, (qpdf_data qpdf), (qpdf))
KESTRANE_LAZY_IMPORT(kQpdf, qpdf_oh, qpdf_get_page_n, (qpdf_data qpdf, size_t index), (qpdf, index))
KESTRANE_LAZY_IMPORT(kQpdf, QPDF_ERROR_CODE, qpdf_add_page,
                     (qpdf_data qpdf, qpdf_data pageQpdf, qpdf_oh page, QPDF_BOOL first), (qpdf, pageQpdf, page, first))
KESTRANE_LAZY_IMPORT(kQpdf, QPDF_ERROR_CODE, qpdf_init_write_memory, (qpdf_data qpdf), (qpdf))
KESTRANE_LAZY_IMPORT(kQpdf, QPDF_ERROR_CODE, qpdf_write, (qpdf_data qpdf), (qpdf))
KESTRANE_LAZY_IMPORT(kQpdf, size_t, qpdf_get_buffer_length, (qpdf_data qpdf), (qpdf))
KESTRANE_LAZY_IMPORT(kQpdf, unsigned char const*, qpdf_get_buffer, (qpdf_data qpdf), (qpdf))
