#include "printing/documents/FileBase.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "printing/printer/CustomPaperSize.h"
#include "printing/printer/Printer.h"
#include "printing/queries/WmiJobLookup.h"

namespace kestrane {
namespace {

std::string WithoutSpaces(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

std::vector<std::string_view> Split(std::string_view text, char delimiter) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(delimiter, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Decimal digits only: a sign, a hex prefix or a number beyond int are no page numbers.
std::optional<int> PageNumber(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

TFileBase::TFileBase(std::string filePath, TPrinter& printer, TJobFileInfo* description)
    : OnManualDuplex(description ? description->OnManualDuplex : TManualDuplexEvent()),
      OnJobCreated(description ? description->OnJobCreated : TJobCreatedEvent()),
      description_(description),
      filePath_(std::move(filePath)),
      printer_(printer),
      customPaperSize_(description ? description->customPaperSize.get() : nullptr) {}

TFileBase::~TFileBase() = default;

// The printer tells of each job as the spooler creates it, so the page can follow the job while its
// data is still being sent; the printer's own listener comes back when the file has printed.
class TFileBase::TAnnouncements {
 public:
  explicit TAnnouncements(TFileBase& file) : file_(file), saved_(std::move(file.printer_.OnJobStarted)) {
    file_.printer_.OnJobStarted = [this](std::int32_t jobId) {
      const auto id = static_cast<std::uint32_t>(jobId);
      file_.announced_.push_back(id);
      if (file_.OnJobCreated) file_.OnJobCreated(id);
    };
  }
  ~TAnnouncements() { file_.printer_.OnJobStarted = std::move(saved_); }
  TAnnouncements(const TAnnouncements&) = delete;
  TAnnouncements& operator=(const TAnnouncements&) = delete;

 private:
  TFileBase& file_;
  std::function<void(std::int32_t)> saved_;
};

void TFileBase::Print() {
  announced_.clear();
  const TAnnouncements announcements(*this);
  auto* duplexable = dynamic_cast<TJobFileInfoDuplexable*>(description_);
  if (duplexable == nullptr) {
    Report(PrintAll());
    return;
  }
  if (!duplexable->range.empty() && !IsValidPageRange(duplexable->range))
    throw EPrinter(fmt::format("{}: Invalid Page Range", duplexable->file_name));
  // Kept in the description, so printing it again sees the explicit range.
  if (duplexable->range.empty()) duplexable->range = fmt::format("1-{}", GetPageCount());

  Report(PrintPages(ExpandPageRange(duplexable->range, duplexable->manual_duplex, duplexable->reverse, 0)));
  if (!duplexable->manual_duplex) return;
  if (OnManualDuplex) OnManualDuplex(duplexable->duplex_message);
  Report(PrintPages(ExpandPageRange(duplexable->range, true, duplexable->reverse, 1)));
}

void TFileBase::Report(std::uint32_t id) {
  std::vector<std::uint32_t> announced;
  announced.swap(announced_);
  // The page heard of the pass's job when it started; a pass that announced a job but ended without
  // an id (an empty document, cancelled) has nothing more to say either.
  if (!announced.empty() && (id == 0 || std::find(announced.begin(), announced.end(), id) != announced.end())) return;
  if (id == 0) id = FindJobId(filePath_);
  if (OnJobCreated) OnJobCreated(id);
}

std::uint32_t TFileBase::FindJobId(const std::string& filePath) { return FindJobIdByWmi(filePath); }

std::uint32_t TFileBase::PrintAll() {
  TPageList pages;
  const int count = GetPageCount();
  for (int page = 1; page <= count; ++page) pages.push_back(std::to_string(page));
  return PrintPages(pages);
}

bool TFileBase::IsValidPageRange(const std::string& range) { return IsValidPageRange(range, GetPageCount()); }

bool TFileBase::IsValidPageRange(const std::string& range, int count) {
  const std::string text = WithoutSpaces(range);
  for (std::string_view item : Split(text, ',')) {
    const std::vector<std::string_view> parts = Split(item, '-');
    if (parts.size() == 1) {
      const std::optional<int> page = PageNumber(parts[0]);
      if (!page || *page < 1 || *page > count) return false;
    } else if (parts.size() == 2) {
      const std::optional<int> first = PageNumber(parts[0]);
      const std::optional<int> last = PageNumber(parts[1]);
      if (!first || !last || *first < 1 || *first > *last || *last > count) return false;
    } else {
      return false;
    }
  }
  return true;
}

TPageList TFileBase::ExpandPageRange(const std::string& range, bool manualDuplex, bool reverse, int pass) {
  TPageList pages;
  const std::string text = WithoutSpaces(range);
  for (std::string_view item : Split(text, ',')) {
    const std::vector<std::string_view> parts = Split(item, '-');
    if (parts.size() == 1) {
      pages.emplace_back(parts[0]);
    } else if (parts.size() == 2) {
      const std::optional<int> first = PageNumber(parts[0]);
      const std::optional<int> last = PageNumber(parts[1]);
      if (first && last)
        for (long long page = *first; page <= *last; ++page) pages.push_back(std::to_string(page));
    }
  }
  if (reverse) pages = ReverseStrings(pages);
  if (!manualDuplex) return pages;

  // The backs of the sheets first, from the last sheet on; the user puts the printed stack back
  // unchanged and the fronts follow from the first sheet.
  TPageList half;
  const std::size_t first = pass == 0 ? 1 : 0;
  if (pass == 0 || pass == 1)
    for (std::size_t at = first; at < pages.size(); at += 2) half.push_back(pages[at]);
  return pass == 0 ? ReverseStrings(half) : half;
}

TPageList TFileBase::ReverseStrings(const TPageList& list) { return TPageList(list.rbegin(), list.rend()); }

bool TFileBase::HasCustomPaperSize() const {
  return customPaperSize_ != nullptr && customPaperSize_->width != 0 && customPaperSize_->height != 0;
}

}  // namespace kestrane
