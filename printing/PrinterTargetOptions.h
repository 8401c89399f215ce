#pragma once
// What the printer targets need from the application beyond the printer JSON: the seams behind which
// the print dialog, the RFCOMM connector and the serial open limit can be replaced in tests.

namespace kestrane {

struct TPrinterTargetOptions {};

}  // namespace kestrane
