#pragma once
// The table of every handler this build serves: each request type with the handler class of its wing.

#include "printing/targets/PrinterTargetOptions.h"
#include "server/dispatcher/HandlerTable.h"
#include "server/oneshot/MiscSources.h"
#include "server/scanning/ScannerDevice.h"
#include "server/sessions/DeviceSession.h"

namespace kestrane {

// The handlers this build serves; print jobs reach their printer targets with `targets`, whose
// print dialog must outlive every connection. The serial, TCP and Bluetooth sessions and the scan
// jobs (converted with `scans`, the agent's own conversions when empty) are served when `sessions`
// names the GUI thread. The one-shot requests list what `misc` gives them.
THandlerFactories DefaultHandlerFactories(const TPrinterTargetOptions& targets = {},
                                          const TDeviceSessionOptions& sessions = {}, const TScanJobSeams& scans = {},
                                          const TMiscSources& misc = {});

}  // namespace kestrane
