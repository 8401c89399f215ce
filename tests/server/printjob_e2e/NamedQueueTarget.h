#pragma once
// Stands in for the installed-printer target until the printer targets are part of the build:
// selects the named queue and lets the description's own renderer print on the spooler printer.

#include <string>
#include <utility>

#include "printing/ClientPrintPrinterParser.h"
#include "printing/FileBase.h"
#include "printing/Printer.h"

namespace kestrane::test {

class TNamedQueueTarget final : public TClientPrintPrinterParser {
 public:
  explicit TNamedQueueTarget(std::string queue) : queue_(std::move(queue)) {}
  bool UsesPrinter() const override { return true; }
  void Print(TJobFileInfo& description, TPrinter& printer) override {
    printer.SetPrinter(queue_);
    name_ = printer.GetPrinterName();
    printer.Title = description.doc_name.empty() ? description.file_name : description.doc_name;
    description.CreateFile(printer)->Print();
  }

 private:
  std::string queue_;
};

}  // namespace kestrane::test
