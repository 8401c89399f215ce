/*
 * Describes word-processor files and prints them. The renderer's constructor converts the document
 * through LibreOffice Writer with the file's password, and every later call is passed on to that
 * conversion.
 */
#include "printing/documents/FileWDOC.h"

#include "printing/documents/FileWPDF.h"
#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFilePath.h"
#include "printing/documents/OfficeConversion.h"
#include "printing/documents/OfficePages.h"
#include "printing/printer/Printer.h"

namespace kestrane {

std::unique_ptr<TFileBase> TJobFileDOCInfo::CreateFile(TPrinter& printer) {
  return std::make_unique<TFileWDOC>(JobFilePath(*this), printer, this);
}

std::unique_ptr<TJobFileInfo> CreateDocFileInfo(const Json&) { return std::make_unique<TJobFileDOCInfo>(); }

void RegisterDocFileType() { RegisterJobFileType(3, CreateDocFileInfo); }

TFileWDOC::TFileWDOC(std::string filePath, TPrinter& printer, TJobFileDOCInfo* description)
    : TFileBase(std::move(filePath), printer, description) {
  const std::string password = description ? description->GetPassword() : "";
  try {
    pages_ = std::make_unique<TOfficePages>(FilePath(), printer, *description, "writer", password);
  } catch (const EOfficeMissing& error) {
    throw EPrinter(OfficeMissingText("writer", error));
  } catch (const Exception& error) {
    throw EPrinter(std::string("Error on printing Word doc: ") + error.what());
  }
}

TFileWDOC::~TFileWDOC() = default;

std::uint32_t TFileWDOC::PrintPages(const TPageList& pages) { return pages_->PrintPages(pages); }

// -1 when there is no converted document to count.
int TFileWDOC::GetPageCount() { return pages_ ? pages_->PageCount() : -1; }

}  // namespace kestrane
