#pragma once
// What the printer targets need from the application beyond the printer JSON: the seams behind which
// the print dialog, the RFCOMM connector, the serial open limit and the ports a page may name can be
// replaced in tests.

#include <chrono>
#include <string>
#include <vector>

#include "devices/Bluetooth.h"
#include "devices/SerialPort.h"
#include "devices/SerialPorts.h"
#include "printing/targets/PrintDialog.h"

namespace kestrane {

struct TPrinterTargetOptions {
  // The dialog of the user-selected printer, owned by the application; without one that target fails.
  IPrintDialog* printDialog = nullptr;
  TRfcommConnector rfcommConnector = ConnectRfcomm;
  // How long a serial printer's port is waited for when it is busy or not plugged in.
  std::chrono::milliseconds serialOpenLimit = kSerialOpenLimit;
  // The ports a serial printer may name.
  TSerialPorts serialPorts;
  // Paths a parallel printer may name besides the printer ports (/dev/lpN, /dev/usb/lpN, /dev/parportN).
  std::vector<std::string> extraPrinterPorts;
};

}  // namespace kestrane
