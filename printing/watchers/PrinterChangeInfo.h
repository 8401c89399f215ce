#pragma once
// The description a printer change event carries: the queue's record as the spooler reports it now.

#include "platform/cups/SpoolerPrinters.h"
#include "printing/queries/VexTypes.h"

namespace kestrane {

// Name, driver, comment, location, port, job count, the status (names joined with ",", and its low 16
// bits), the attribute bits and the flags taken from them. Facts the spooler has no notion of (print
// processor, separator file, priority...) stay absent.
TExtendedInfoPrinter DescribeChangedPrinter(const TSpoolerPrinter& printer);

}  // namespace kestrane
