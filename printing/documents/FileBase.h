#pragma once
// The base of every renderer: the file, the printer and the description it prints, and Print, which
// turns the description's page range, reverse order and manual duplex into the page lists the
// renderer prints and reports every spooler job id.

#include <cstdint>
#include <string>
#include <vector>

#include "printing/documents/JobFileInfo.h"

namespace kestrane {

using TPageList = std::vector<std::string>;

class TFileBase {
 public:
  TFileBase(std::string filePath, TPrinter& printer, TJobFileInfo* description);
  virtual ~TFileBase();
  TFileBase(const TFileBase&) = delete;
  TFileBase& operator=(const TFileBase&) = delete;

  void Print();

  // Prints pages 1 to GetPageCount; the job id, or 0 when the document was not its own or no id
  // was learnt.
  virtual std::uint32_t PrintAll();
  // Prints the listed 1-based decimal page numbers in list order.
  virtual std::uint32_t PrintPages(const TPageList& pages) = 0;
  virtual int GetPageCount() = 0;

  bool IsValidPageRange(const std::string& range);
  // Whether every page the range names is one of pages 1 to `count`.
  static bool IsValidPageRange(const std::string& range, int count);
  static TPageList ExpandPageRange(const std::string& range, bool manualDuplex, bool reverse, int pass);
  static TPageList ReverseStrings(const TPageList& list);
  bool HasCustomPaperSize() const;

  TManualDuplexEvent OnManualDuplex;
  TJobCreatedEvent OnJobCreated;

 protected:
  // The spooler's id of the document just printed, for renderers that learn none themselves.
  virtual std::uint32_t FindJobId(const std::string& filePath);

  TJobFileInfo* Description() const { return description_; }
  const std::string& FilePath() const { return filePath_; }
  TPrinter& Printer() const { return printer_; }
  const TCustomPaperSize* CustomPaperSize() const { return customPaperSize_; }

 private:
  // Reports what one pass printed, unless the printer announced its job while it started.
  void Report(std::uint32_t id);
  // Passes the printer's announcements of new jobs on while the file prints.
  class TAnnouncements;

  TJobFileInfo* description_;
  std::string filePath_;
  TPrinter& printer_;
  const TCustomPaperSize* customPaperSize_;
  // The ids the printer announced during the pass being printed: each is reported once.
  std::vector<std::uint32_t> announced_;
};

}  // namespace kestrane
