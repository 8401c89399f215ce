#pragma once
// Word-processor documents (file type 3), printed through LibreOffice Writer: converted to PDF when
// the renderer is made, then the page list is printed in its order with the printer's copies,
// collated. The printer is named directly; the user's default printer is never touched.

#include <memory>

#include "core/Json.h"
#include "printing/documents/FileBase.h"

namespace kestrane {

class TOfficePages;

class TJobFileDOCInfo final : public TJobFileInfoDuplexable {
 public:
  bool SupportsPassword() const override { return true; }
  std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

std::unique_ptr<TJobFileInfo> CreateDocFileInfo(const Json& entry);
// Registers word-processor documents as file type 3.
void RegisterDocFileType();

class TFileWDOC final : public TFileBase {
 public:
  // Converts the document: "Error on printing Word doc: " with the reason when it cannot be opened,
  // the not-installed text when LibreOffice Writer is missing.
  TFileWDOC(std::string filePath, TPrinter& printer, TJobFileDOCInfo* description);
  ~TFileWDOC() override;

  std::uint32_t PrintPages(const TPageList& pages) override;
  int GetPageCount() override;

 protected:
  // The job is our own document, its id known when it ends: nothing to look up by name.
  std::uint32_t FindJobId(const std::string&) override { return 0; }

 private:
  std::unique_ptr<TOfficePages> pages_;
};

}  // namespace kestrane
