#pragma once
// Prints the pages of a PDF file with poppler straight onto the printer's cairo context, so text and
// drawings stay vector: fitted to the printable area or at actual size (centred and scaled on
// request), turned as asked or automatically per page, in grey or colour, with or without the
// annotations.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Json.h"
#include "platform/system/GLibHandles.h"
#include "printing/documents/FileBase.h"
#include "printing/documents/PdfPagePlacement.h"

typedef struct _PopplerDocument PopplerDocument;
typedef struct _PopplerPage PopplerPage;
typedef struct _GInputStream GInputStream;

namespace kestrane {

// A PDF file that cannot be opened or a page it does not have.
class EPdfError : public Exception {
 public:
  using Exception::Exception;
};

// The texts of the PDF errors: 0 none, 2 file, 3 format, 4 password, 5 security, 6 page.
enum TPdfErrorCode : int {
  pdfSuccess = 0,
  pdfFileError = 2,
  pdfFormatError = 3,
  pdfPasswordError = 4,
  pdfSecurityError = 5,
  pdfPageError = 6,
};
std::string PdfErrorText(int code);

class TJobFilePDFInfo final : public TJobFileInfoDuplexable {
 public:
  bool SupportsPassword() const override { return true; }
  std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;

  bool grayscale = false;
  bool annotations = false;
  bool auto_rotate = false;
  bool auto_center = false;
  bool auto_center_v = true;
  bool auto_center_h = true;
  std::uint8_t rotation = prUpright;
  std::int32_t sizing = psActualSize;
  std::int32_t scale = 100;  // percent
};

// The description of a PDF entry with its own keys, checked in the order rotation, sizing, scale.
std::unique_ptr<TJobFileInfo> CreatePdfFileInfo(const Json& entry);
// Registers PDF documents as file type 5.
void RegisterPdfFileType();

class TFileWPDF final : public TFileBase {
 public:
  // Opens the document at once: a missing, damaged or locked file fails here, before any printing.
  TFileWPDF(std::string filePath, TPrinter& printer, TJobFilePDFInfo* description);
  // The document's embedded fonts go with it, not only once cairo has held newer ones.
  ~TFileWPDF() override;

  std::uint32_t PrintPages(const TPageList& pages) override;
  int GetPageCount() override;

 private:
  void PrintPage(PopplerPage* page, bool autoRotate);
  void DrawPage(PopplerPage* page, const TPdfPlacement& placement);

  // The stream reads fileData_ in place and the document reads the stream: each goes before what it reads.
  std::vector<std::uint8_t> fileData_;
  GObjectPtr<GInputStream> stream_;
  GObjectPtr<PopplerDocument> document_;
  TJobFilePDFInfo* info_;
  int rotation_ = prUpright;
};

}  // namespace kestrane
