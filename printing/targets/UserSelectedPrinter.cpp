#include "printing/targets/UserSelectedPrinter.h"

#include "printing/documents/JobFileInfo.h"
#include "printing/printer/Printer.h"
#include "printing/targets/PrinterTargetSteps.h"
#include "printing/printer/SystemPrinter.h"

namespace kestrane {
namespace {

// The process-wide printer outlives the job; its raw mode is given back whatever happens.
class TRawModeRestorer {
 public:
  explicit TRawModeRestorer(TPrinter& printer) : printer_(printer), rawMode_(printer.GetRawMode()) {}
  ~TRawModeRestorer() {
    try {
      if (printer_.GetPrinting()) printer_.Abort();
      printer_.SetRawMode(rawMode_);
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing can be reported from here
    }
  }
  TRawModeRestorer(const TRawModeRestorer&) = delete;
  TRawModeRestorer& operator=(const TRawModeRestorer&) = delete;

 private:
  TPrinter& printer_;
  bool rawMode_;
};

}  // namespace

void TUserSelectedPrinter::Print(TJobFileInfo& description, TPrinter& printer) {
  TPrinter& shared = Printer();
  const TRawModeRestorer restorer(shared);
  if (dialog_ == nullptr) throw EPrinter("No print dialog is available.");
  if (!dialog_->Execute(shared, copies_)) throw EPrinter("User has cancelled the operation.");
  // The caller chose the mode for this job's data on the printer it handed in; the dialog's printer
  // prints the same data, so it takes the same mode.
  shared.SetRawMode(printer.GetRawMode());
  RenderFile(description, shared);
}

}  // namespace kestrane
