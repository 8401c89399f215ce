#pragma once
// The system default printer, with its default paper, bin and duplex.

#include "printing/targets/ClientPrintPrinterParser.h"

namespace kestrane {

class TDefaultPrinter final : public TClientPrintPrinterParser {
 public:
  TDefaultPrinter() = default;

  bool UsesPrinter() const override { return true; }
  void Print(TJobFileInfo& description, TPrinter& printer) override;
};

}  // namespace kestrane
