#pragma once
// Files that no renderer of their own prints (file type 1 when the name is neither a picture nor an
// office document). The content is typed with libmagic: a type the printer takes through the
// spooler's filters (PDF, PostScript, text, pictures) goes to the spooler as one job with the
// printer's copies; an office document is converted by LibreOffice first; anything else fails and
// never reaches the device as raw data.

#include <memory>
#include <string>

#include "core/Json.h"
#include "printing/documents/FileBase.h"

namespace kestrane {

class TJobFileGenericInfo final : public TJobFileInfo {
 public:
  std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

std::unique_ptr<TJobFileInfo> CreateGenericFileInfo(const Json& entry);
// Registers the files the name road finds neither pictures nor office documents.
void RegisterGenericFileType();

class TFileGeneric : public TFileBase {
 public:
  using TFileBase::TFileBase;

  // The job id; 0, and no job, when the printer's copies are fewer than 1.
  std::uint32_t PrintAll() override;
  // A file the spooler prints has no pages of ours.
  std::uint32_t PrintPages(const TPageList&) override { return PrintAll(); }
  int GetPageCount() override { return 1; }

 protected:
  // Whether a file of this type is an office document for LibreOffice.
  virtual bool IsOfficeContent(const std::string& mimeType) const;
  // The job is our own: its id comes from the spooler.
  std::uint32_t FindJobId(const std::string&) override { return 0; }

 private:
  std::uint32_t PrintThroughOffice(const std::string& mimeType);
};

}  // namespace kestrane
