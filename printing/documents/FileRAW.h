#pragma once
// Raw print data (printer commands prepared by the page) sent to a printer as one raw document that
// holds the data once per copy.

#include "printing/documents/FileBase.h"

namespace kestrane {

class TJobFileRAW final : public TJobFileInfo {
 public:
  std::unique_ptr<TFileBase> CreateFile(TPrinter& printer) override;
};

class TFileRAW final : public TFileBase {
 public:
  using TFileBase::TFileBase;

  std::uint32_t PrintAll() override;
  // Pages mean nothing to raw data: the whole data prints.
  std::uint32_t PrintPages(const TPageList&) override { return PrintAll(); }
  int GetPageCount() override { return 1; }

 protected:
  // The raw document's id comes from the spooler when it is ended; with no document there is no job,
  // and a search by name could only find someone else's.
  std::uint32_t FindJobId(const std::string&) override { return 0; }
};

}  // namespace kestrane
