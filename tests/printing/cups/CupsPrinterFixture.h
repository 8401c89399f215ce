#pragma once
// Helpers of the CUPS printer tests: a printer object that shows its protected settings, and the
// spooler's own tools run against the private cupsd.

#include <csignal>
#include <string>

#include "fixtures/CupsTestServer.h"
#include "platform/system/ChildProcess.h"
#include "printing/printer/CupsPrinter.h"

namespace kestrane::test {

class TTestedPrinter : public TCupsPrinter {
 public:
  using TCupsPrinter::DoGetBinName;
  using TCupsPrinter::DoGetMediaTypeName;
  using TCupsPrinter::DoGetPaperName;

  DeviceMode Mode() {
    DeviceMode mode;
    if (!GetCurrentDevMode(mode)) ADD_FAILURE() << "no settings";
    return mode;
  }
};

// cupsdisable, cupsreject and the like, on the test server only.
inline void SpoolerTool(const TCupsTestServer& server, const std::string& tool, const std::string& printer) {
  RunProcessChecked({tool, "-h", server.Socket(), printer});
}

// A peer that went away must fail a write, not end the test process.
inline void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace kestrane::test
