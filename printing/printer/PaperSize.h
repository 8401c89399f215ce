#pragma once
// The paper list of a printer and the rectangles of its papers. When the driver lists no papers, a
// built-in table (Letter, A4, Legal) stands in, so drawing code always has a page to work with.

#include <string>
#include <vector>

#include "printing/printer/Printer.h"

namespace kestrane {

class TPaperSize {
 public:
  explicit TPaperSize(TPrinter* owner);
  TPaperSize(const TPaperSize&) = delete;
  TPaperSize& operator=(const TPaperSize&) = delete;

  TStringList& GetSupportedPapers();
  std::string GetDefaultPaperName();
  std::string GetPaperName();
  void SetPaperName(const std::string& name);
  TPaperRect GetPaperRect();
  TPaperRect GetPaperRectOf(const std::string& name);
  int GetWidth();
  int GetHeight();

 private:
  void RefreshList();
  void FillInternalPapers();

  TPrinter* owner_;
  TStringList supportedPapers_;
  int lastPrinterIndex_ = -2;
  std::vector<TPaperItem> internalPapers_;
  bool internalInUse_ = false;
  int internalPaperIndex_ = 0;
};

}  // namespace kestrane
