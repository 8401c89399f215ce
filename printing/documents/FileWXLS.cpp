/*
 * Describes spreadsheet files and prints them. The description reads a page range, and the
 * renderer converts the workbook through LibreOffice Calc. PrintAll turns the range into a page
 * list for that conversion.
 */
#include "printing/documents/FileWXLS.h"

#include <fmt/format.h>

#include <algorithm>

#include "printing/documents/JobFileInfoFactory.h"
#include "printing/documents/JobFilePath.h"
#include "printing/documents/OfficeConversion.h"
#include "printing/documents/OfficePages.h"
#include "printing/printer/Printer.h"

namespace kestrane {
namespace {

constexpr const char* kPrefix = "Error on printing Excel sheet: ";

std::int32_t PageKey(const Json& entry, const char* key) {
  // Values beyond 32 bits are pinned to the nearest end rather than wrapped: 5000000000 becomes
  // INT32_MAX, which as to_page means the last page.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(JsonInt(entry, key, 0), INT32_MIN, INT32_MAX));
}

}  // namespace

std::unique_ptr<TFileBase> TJobFileXLSInfo::CreateFile(TPrinter& printer) {
  return std::make_unique<TFileWXLS>(JobFilePath(*this), printer, this);
}

std::unique_ptr<TJobFileInfo> CreateXlsFileInfo(const Json& entry) {
  auto info = std::make_unique<TJobFileXLSInfo>();
  info->from_page = PageKey(entry, "from_page");
  info->to_page = PageKey(entry, "to_page");
  return info;
}

void RegisterXlsFileType() { RegisterJobFileType(4, CreateXlsFileInfo); }

TPageList WorkbookPages(std::int32_t from, std::int32_t to, int count) {
  // From 0 to 0 of 3 pages gives "1" to "3", from 2 to 10 of 5 gives "2" to "5", and from 6 of 5
  // gives nothing. The 64-bit counter keeps a `from` of INT32_MAX from overflowing on increment.
  const std::int64_t first = from > 0 ? from : 1;
  const std::int64_t last = to > 0 ? std::min<std::int64_t>(to, count) : count;
  TPageList pages;
  for (std::int64_t page = first; page <= last; ++page) pages.push_back(std::to_string(page));
  return pages;
}

TFileWXLS::TFileWXLS(std::string filePath, TPrinter& printer, TJobFileXLSInfo* description)
    : TFileBase(std::move(filePath), printer, description), info_(description) {
  const std::string password = description ? description->GetPassword() : "";
  try {
    pages_ = std::make_unique<TOfficePages>(FilePath(), printer, *description, "calc", password);
  } catch (const EOfficeMissing& error) {
    throw EPrinter(OfficeMissingText("calc", error));
  } catch (const Exception& error) {
    throw EPrinter(kPrefix + std::string(error.what()));
  }
}

TFileWXLS::~TFileWXLS() = default;

std::uint32_t TFileWXLS::PrintAll() {
  const int count = pages_->PageCount();
  const std::int32_t from = info_ ? info_->from_page : 0, to = info_ ? info_->to_page : 0;
  const TPageList pages = WorkbookPages(from, to, count);
  // Printing nothing would report a job that never was.
  if (pages.empty())
    throw EPrinter(fmt::format("{}the workbook has {} pages, none of them from {} to {}", kPrefix, count, from,
                               to > 0 ? std::to_string(to) : "the end"));
  return pages_->PrintPages(pages);
}

// An explicit list bypasses from_page and to_page.
std::uint32_t TFileWXLS::PrintPages(const TPageList& pages) { return pages_->PrintPages(pages); }

}  // namespace kestrane
