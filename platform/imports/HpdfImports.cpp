// libharu, opened on the first scan saved as PDF.

#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_objects.h>

#include "core/LazyLibrary.h"

namespace {

// Constant-initialized and private to this file, so the object is ready before start-up code
// elsewhere runs. The file name names the full 2.3.0 release.
constexpr kestrane::TLazyLibrary kHpdf("libhpdf-2.3.0.so", "Scans saved as PDF");

}  // namespace

// Beside the public document and page calls, the list takes libharu's object-level calls for
// dictionary streams, names, numbers and raw stream writes, which is why hpdf_doc.h and
// hpdf_objects.h are included with hpdf.h. HPDF_New registers the handler libharu calls with the
// data pointer on each error. The stream calls save a document to memory and read it back:
// HPDF_SaveToStream, then HPDF_GetStreamSize, then HPDF_ReadFromStream, which sets *size to the
// bytes it copied.
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_Doc, HPDF_New, (HPDF_Error_Handler handler, void* data), (handler, data))
KESTRANE_LAZY_IMPORT(kHpdf, void, HPDF_Free, (HPDF_Doc pdf), (pdf))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_Page, HPDF_AddPage, (HPDF_Doc pdf), (pdf))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_Dict, HPDF_DictStream_New, (HPDF_MMgr mmgr, HPDF_Xref xref), (mmgr, xref))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_Dict_AddName, (HPDF_Dict dict, const char* key, const char* value),
                     (dict, key, value))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_Dict_AddNumber, (HPDF_Dict dict, const char* key, HPDF_INT32 value),
                     (dict, key, value))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_UINT32, HPDF_GetStreamSize, (HPDF_Doc pdf), (pdf))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_Page_DrawImage,
                     (HPDF_Page page, HPDF_Image image, HPDF_REAL x, HPDF_REAL y, HPDF_REAL width, HPDF_REAL height),
                     (page, image, x, y, width, height))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_Page_SetHeight, (HPDF_Page page, HPDF_REAL value), (page, value))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_Page_SetWidth, (HPDF_Page page, HPDF_REAL value), (page, value))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_ReadFromStream, (HPDF_Doc pdf, HPDF_BYTE* buffer, HPDF_UINT32* size),
                     (pdf, buffer, size))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_SaveToStream, (HPDF_Doc pdf), (pdf))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_SetCurrentEncoder, (HPDF_Doc pdf, const char* encoding), (pdf, encoding))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_SetInfoAttr, (HPDF_Doc pdf, HPDF_InfoType type, const char* value),
                     (pdf, type, value))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_SetInfoDateAttr, (HPDF_Doc pdf, HPDF_InfoType type, HPDF_Date value),
                     (pdf, type, value))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_Stream_Write, (HPDF_Stream stream, const HPDF_BYTE* data, HPDF_UINT size),
                     (stream, data, size))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_Stream_WriteStr, (HPDF_Stream stream, const char* value), (stream, value))
KESTRANE_LAZY_IMPORT(kHpdf, HPDF_STATUS, HPDF_UseUTFEncodings, (HPDF_Doc pdf), (pdf))
