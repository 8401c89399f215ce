#pragma once
// A printer on a parallel (or USB printer-class) port: the file's bytes go to the port unchanged.
// Only character devices are written to, so a page can never make the agent overwrite a file.

#include <string>

#include "core/Json.h"
#include "printing/targets/ClientPrintPrinterParser.h"

namespace kestrane {

class TParallelPrinter final : public TClientPrintPrinterParser {
 public:
  // Fails with "ParallelPrinter: Port Name is required" without a port.
  explicit TParallelPrinter(const Json& printer);

  const std::string& Port() const { return port_; }

  bool UsesPrinter() const override { return false; }
  void Print(TJobFileInfo& description, TPrinter& printer) override;

 private:
  std::string port_;
};

}  // namespace kestrane
