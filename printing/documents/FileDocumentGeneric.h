#pragma once
// Documents the sender calls documents (file type 2, and file type 1 with an office document's name):
// printed as any other file, except that content libmagic sees only as a zip or XML container (as an
// office document often is) goes to LibreOffice too.

#include <memory>

#include "core/Json.h"
#include "printing/documents/FileGeneric.h"

namespace kestrane {

class TJobFileDocumentGenericInfo final : public TJobFileInfo {
 public:
  std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

std::unique_ptr<TJobFileInfo> CreateDocumentGenericFileInfo(const Json& entry);
// Registers documents as file type 2.
void RegisterDocumentGenericFileType();

class TFileDocumentGeneric final : public TFileGeneric {
 public:
  using TFileGeneric::TFileGeneric;

 protected:
  bool IsOfficeContent(const std::string& mimeType) const override;
};

}  // namespace kestrane
