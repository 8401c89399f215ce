#pragma once
// The one place that knows which printer back end this system uses.

#include <memory>

#include "printing/printer/Printer.h"

namespace kestrane {

// A new printer object on the system's spooler, owned by the caller: one per operation or thread.
std::unique_ptr<TPrinter> NewSystemPrinter();

// The one process-wide printer object, made on first use. Only the print-dialog path uses it, and only
// on the GUI thread.
TPrinter& Printer();

}  // namespace kestrane
