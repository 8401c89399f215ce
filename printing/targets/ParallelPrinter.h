#pragma once
// A printer on a parallel (or USB printer-class) port: the file's bytes go to the port unchanged.
// Only printer ports that are character devices are written to, so a page can never make the agent
// overwrite a file or write into the user's terminal.

#include <string>
#include <vector>

#include "core/Json.h"
#include "printing/targets/ClientPrintPrinterParser.h"

namespace kestrane {

class TParallelPrinter final : public TClientPrintPrinterParser {
 public:
  // Fails with "ParallelPrinter: Port Name is required" without a port.
  // extraPorts: paths taken as printer ports besides /dev/lpN, /dev/usb/lpN and /dev/parportN.
  explicit TParallelPrinter(const Json& printer, std::vector<std::string> extraPorts = {});

  const std::string& Port() const { return port_; }

  bool UsesPrinter() const override { return false; }
  void Print(TJobFileInfo& description, TPrinter& printer) override;

 private:
  std::string port_;
  std::vector<std::string> extraPorts_;
};

}  // namespace kestrane
