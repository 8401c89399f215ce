#pragma once
// What the printer targets need from the application beyond the printer JSON: the seams behind which
// the print dialog, the RFCOMM connector and the serial open limit can be replaced in tests.

#include <chrono>

#include "devices/Bluetooth.h"
#include "devices/SerialPort.h"
#include "printing/targets/PrintDialog.h"

namespace kestrane {

struct TPrinterTargetOptions {
  // The dialog of the user-selected printer, owned by the application; without one that target fails.
  IPrintDialog* printDialog = nullptr;
  TRfcommConnector rfcommConnector = ConnectRfcomm;
  // How long a serial printer's port is waited for when it is busy or not plugged in.
  std::chrono::milliseconds serialOpenLimit = kSerialOpenLimit;
};

}  // namespace kestrane
