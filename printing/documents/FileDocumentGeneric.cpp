/*
 * Creates, registers and renders file type 2 descriptions as generic files whose office test also
 * accepts zip and XML containers.
 */
#include "printing/documents/FileDocumentGeneric.h"

#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFilePath.h"

namespace kestrane {

std::unique_ptr<TFileBase> TJobFileDocumentGenericInfo::CreateFile(TPrinter& printer) {
  return std::make_unique<TFileDocumentGeneric>(JobFilePath(*this), printer, this);
}

std::unique_ptr<TJobFileInfo> CreateDocumentGenericFileInfo(const Json&) {
  return std::make_unique<TJobFileDocumentGenericInfo>();
}

void RegisterDocumentGenericFileType() { RegisterJobFileType(2, CreateDocumentGenericFileInfo); }

// Adds the container types to the inherited office list, so such content goes to LibreOffice
// rather than to the printer's format check.
bool TFileDocumentGeneric::IsOfficeContent(const std::string& mimeType) const {
  return TFileGeneric::IsOfficeContent(mimeType) || mimeType == "application/zip" || mimeType == "application/xml" ||
         mimeType == "text/xml";
}

}  // namespace kestrane
