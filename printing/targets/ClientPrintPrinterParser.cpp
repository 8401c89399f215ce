/*
 * Maps the printer JSON's numeric "type" to its target and constructs it. Targets configured by
 * their own keys receive the JSON, and the others receive only the parts of the options they need.
 * Each constructor checks its own keys and throws its own message; only an unknown type is refused
 * here. The caller owns the returned target.
 */
#include "printing/targets/ClientPrintPrinterParser.h"

#include "printing/targets/BluetoothPrinter.h"
#include "printing/targets/DefaultPrinter.h"
#include "printing/targets/InstalledPrinter.h"
#include "printing/targets/NetworkPrinter.h"
#include "printing/targets/ParallelPrinter.h"
#include "printing/targets/SerialPrinter.h"
#include "printing/targets/UserSelectedPrinter.h"

namespace kestrane {

std::unique_ptr<TClientPrintPrinterParser> CreatePrinterTarget(const Json& printer,
                                                               const TPrinterTargetOptions& options) {
  // A "type" that is missing, no integer, or out of range reads as -1 and is refused below.
  switch (JsonInt(printer, "type", -1)) {
    // Types 0 and 5 read nothing from the JSON.
    case 0:
      return std::make_unique<TDefaultPrinter>();
    case 1:
      return std::make_unique<TInstalledPrinter>(printer);
    case 2:
      return std::make_unique<TParallelPrinter>(printer, options.extraPrinterPorts);
    case 3:
      return std::make_unique<TSerialPrinter>(printer, options.serialOpenLimit, options.serialPorts);
    case 4:
      return std::make_unique<TNetworkPrinter>(printer);
    case 5:
      return std::make_unique<TUserSelectedPrinter>(options.printDialog);
    case 6:
      return std::make_unique<TBluetoothPrinter>(printer, options.rfcommConnector);
    // Any code outside 0..6, such as 7 or the -1 for a missing type, ends here.
    default:
      throw Exception("ClientPrintJob parsing error: Invalid printer type");
  }
}

}  // namespace kestrane
