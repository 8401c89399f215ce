/*
 * Keeps the owner printer's paper list, refilling it only when the printer index changes. When the
 * printer lists no papers, three built-in papers sized in points take its place, and the current
 * one is tracked here by index. Otherwise names and rectangles are read from and set on the owner.
 * Every public method calls RefreshList before using the list.
 */
#include "printing/printer/PaperSize.h"

#include <fmt/format.h>
#include <strings.h>

#include <cmath>

namespace kestrane {

namespace {

struct TInternalPaper {
  const char* Name;
  int Width;  // points
  int Height;
};

// At 300 dpi, A4's 595 × 842 points become 2479 × 3508 pixels, since 595 × 300 / 72 ≈ 2479.2 and
// 842 × 300 / 72 ≈ 3508.3.
constexpr TInternalPaper InternalPapers[] = {{"Letter", 612, 792}, {"A4", 595, 842}, {"Legal", 612, 1008}};

std::int32_t PointsToPixels(int points, int dpi) {
  return static_cast<std::int32_t>(std::nearbyint(points * static_cast<double>(dpi) / 72.0));
}

}  // namespace

TPaperSize::TPaperSize(TPrinter* owner) : owner_(owner) {
  // Every method dereferences owner_, so a null owner is refused here.
  if (!owner) throw Exception("TMediaSize.Create, aOwner must be defined!");
}

void TPaperSize::FillInternalPapers() {
  // The list is built once, so its pixel sizes use the resolution read at the first fill.
  if (!internalPapers_.empty()) return;
  const int xdpi = owner_->GetXDPI();
  const int ydpi = owner_->GetYDPI();
  for (const auto& paper : InternalPapers) {
    const TRect32 rect{0, 0, PointsToPixels(paper.Width, xdpi), PointsToPixels(paper.Height, ydpi)};
    internalPapers_.push_back({paper.Name, {rect, rect}});
  }
}

void TPaperSize::RefreshList() {
  // The printer index is the cache key: a non-empty list for the same index is reused as it is.
  if (!supportedPapers_.Empty() && owner_->GetPrinterIndex() == lastPrinterIndex_) return;
  owner_->SelectCurrentPrinterOrDefault();
  supportedPapers_.Clear();
  internalInUse_ = false;
  // The owner adds to the list without clearing it, which is why the Clear above is needed.
  owner_->DoEnumPapers(supportedPapers_);
  if (supportedPapers_.Empty()) {
    FillInternalPapers();
    for (const auto& item : internalPapers_) supportedPapers_.Add(item.PaperName);
    // Switching to the built-in papers starts at the first one, Letter.
    internalPaperIndex_ = 0;
    internalInUse_ = true;
  }
  lastPrinterIndex_ = owner_->GetPrinterIndex();
}

TStringList& TPaperSize::GetSupportedPapers() {
  RefreshList();
  return supportedPapers_;
}

std::string TPaperSize::GetDefaultPaperName() {
  RefreshList();
  return internalInUse_ ? supportedPapers_[0] : owner_->DoGetDefaultPaperName();
}

std::string TPaperSize::GetPaperName() {
  RefreshList();
  std::string name = internalInUse_ ? internalPapers_[static_cast<std::size_t>(internalPaperIndex_)].PaperName
                                    : owner_->DoGetPaperName();
  // An empty current name falls back to the default paper.
  return name.empty() ? GetDefaultPaperName() : name;
}

void TPaperSize::SetPaperName(const std::string& name) {
  RefreshList();
  if (supportedPapers_.IndexOf(name) < 0) throw EPrinter(fmt::format("Paper \"{}\" not supported!", name));
  if (name == GetPaperName()) return;
  if (internalInUse_) {
    for (std::size_t i = 0; i < internalPapers_.size(); ++i)
      if (strcasecmp(internalPapers_[i].PaperName.c_str(), name.c_str()) == 0)
        internalPaperIndex_ = static_cast<int>(i);
  } else {
    owner_->DoSetPaperName(name);
  }
}

TPaperRect TPaperSize::GetPaperRectOf(const std::string& name) {
  RefreshList();
  if (supportedPapers_.IndexOf(name) < 0) throw EPrinter(fmt::format("Paper \"{}\" not supported!", name));
  if (internalInUse_) {
    for (const auto& item : internalPapers_) {
      if (strcasecmp(item.PaperName.c_str(), name.c_str()) != 0) continue;
      const int orientation = owner_->GetOrientation();
      if (orientation != 1 && orientation != 2) return item.PaperRect;
      // Landscape and reverse landscape: the page turned a quarter, width and height exchanged.
      const TRect32& p = item.PaperRect.PhysicalRect;
      const TRect32& w = item.PaperRect.WorkRect;
      TPaperRect turned;
      // For example, Letter at 72 dpi with physical {0,0,612,792} and the same work rectangle
      // turns into {0,0,792,612} for both.
      turned.PhysicalRect = {0, 0, p.Bottom, p.Right};
      turned.WorkRect = {w.Top, p.Right - w.Right, w.Bottom, p.Right - w.Left};
      return turned;
    }
  }
  TPaperRect rect;
  // A negative result means the owner has no rectangle for the name; for example, the CUPS printer
  // returns -1 with no printers or in raw mode.
  if (owner_->DoGetPaperRect(name, rect) < 0)
    throw EPrinter(fmt::format("The paper \"{}\" has no defined rectangle!", name));
  return rect;
}

TPaperRect TPaperSize::GetPaperRect() { return GetPaperRectOf(GetPaperName()); }

int TPaperSize::GetWidth() {
  const TRect32 rect = GetPaperRect().PhysicalRect;
  return rect.Right - rect.Left;
}

int TPaperSize::GetHeight() {
  const TRect32 rect = GetPaperRect().PhysicalRect;
  return rect.Bottom - rect.Top;
}

}  // namespace kestrane
