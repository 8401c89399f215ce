// poppler, opened on the first PDF document: it brings NSS, OpenJPEG, LCMS and libtiff with it.

#include <poppler.h>

#include "core/LazyLibrary.h"

namespace {

constexpr kestrane::TLazyLibrary kPoppler("libpoppler-glib.so.8", "PDF documents");

}  // namespace

// POPPLER_ERROR expands to poppler_error_quark(), so comparing a GError's domain with it needs
// this import. poppler_page_get_size reports points of 1/72 inch, so an A4 page measures about 595
// by 842. The render-for-printing call draws into the caller's cairo context.
KESTRANE_LAZY_IMPORT(kPoppler, int, poppler_document_get_n_pages, (PopplerDocument* document), (document))
KESTRANE_LAZY_IMPORT(kPoppler, PopplerPage*, poppler_document_get_page, (PopplerDocument* document, int index),
                     (document, index))
KESTRANE_LAZY_IMPORT(kPoppler, PopplerDocument*, poppler_document_new_from_stream,
                     (GInputStream* stream, goffset length, const char* password, GCancellable* cancellable,
                      GError** error),
                     (stream, length, password, cancellable, error))
KESTRANE_LAZY_IMPORT(kPoppler, void, poppler_page_get_size, (PopplerPage* page, double* width, double* height),
                     (page, width, height))
KESTRANE_LAZY_IMPORT(kPoppler, void, poppler_page_render_for_printing_with_options,
                     (PopplerPage* page, cairo_t* cairo, PopplerPrintFlags options), (page, cairo, options))
KESTRANE_LAZY_IMPORT(kPoppler, GQuark, poppler_error_quark, (void), ())
