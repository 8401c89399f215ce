#pragma once
// A printer the user picks in the print dialog; the job prints on the process-wide printer object,
// which the dialog sets up.

#include "printing/targets/ClientPrintPrinterParser.h"
#include "printing/targets/PrintDialog.h"

namespace kestrane {

class TUserSelectedPrinter final : public TClientPrintPrinterParser {
 public:
  // `dialog` stays the application's; null when the application has none.
  explicit TUserSelectedPrinter(IPrintDialog* dialog) : dialog_(dialog) {}

  bool UsesPrinter() const override { return true; }
  // EPrinter "User has cancelled the operation." when the user cancels.
  void Print(TJobFileInfo& description, TPrinter& printer) override;

 private:
  IPrintDialog* dialog_;
};

}  // namespace kestrane
