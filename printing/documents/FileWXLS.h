#pragma once
// Spreadsheets (file type 4), printed through LibreOffice Calc: converted to PDF when the renderer is
// made, then pages "from_page" to "to_page" (0 or less: the start or the end) with the printer's
// copies, collated. The printer is named directly; the user's default printer is never touched.

#include <cstdint>
#include <memory>

#include "core/Json.h"
#include "printing/documents/FileBase.h"

namespace kestrane {

class TOfficePages;

class TJobFileXLSInfo final : public TJobFileInfo {
 public:
  bool SupportsPassword() const override { return true; }
  std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;

  std::int32_t from_page = 0;
  std::int32_t to_page = 0;
};

std::unique_ptr<TJobFileInfo> CreateXlsFileInfo(const Json& entry);
// Registers spreadsheets as file type 4.
void RegisterXlsFileType();

// The pages from..to of a workbook of `count` pages, the open ends taking the first and last page and
// `to` clamped to the last; empty when `from` lies beyond it or after `to`.
TPageList WorkbookPages(std::int32_t from, std::int32_t to, int count);

class TFileWXLS final : public TFileBase {
 public:
  // "Error on printing Excel sheet: " with the reason when the workbook cannot be opened, the
  // not-installed text when LibreOffice Calc is missing.
  TFileWXLS(std::string filePath, TPrinter& printer, TJobFileXLSInfo* description);
  ~TFileWXLS() override;

  std::uint32_t PrintAll() override;
  std::uint32_t PrintPages(const TPageList& pages) override;
  // A workbook prints as one whole: its pages are not counted here.
  int GetPageCount() override { return 1; }

 protected:
  std::uint32_t FindJobId(const std::string&) override { return 0; }

 private:
  std::unique_ptr<TOfficePages> pages_;
  TJobFileXLSInfo* info_;
};

}  // namespace kestrane
