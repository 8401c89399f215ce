#pragma once
// The pages of an office document converted to PDF, printed with the PDF renderer's engine: each
// page at actual size when it is the sheet's size, fitted otherwise, turned to the paper's shape,
// with the printer's copies as whole sets.

#include <cstdint>
#include <memory>
#include <string>

#include "printing/documents/FileBase.h"
#include "printing/documents/FileWPDF.h"

namespace kestrane {

class TOfficePages {
 public:
  // Converts the file with the module; EOfficeMissing and EOfficeDocument tell why it cannot.
  TOfficePages(const std::string& filePath, TPrinter& printer, const TJobFileInfo& description,
               const std::string& module, const std::string& password);

  // The PDF renderer's job id: its own document's, 0 inside a document that was already open.
  std::uint32_t PrintPages(const TPageList& pages);
  int PageCount() { return pdf_->GetPageCount(); }

 private:
  TPrinter& printer_;
  TJobFilePDFInfo pdfInfo_;
  std::unique_ptr<TFileWPDF> pdf_;
};

}  // namespace kestrane
