#pragma once
// What the printer list records about one listed printer: its names, its driver and device, the
// printer's own default paper, tray and duplex, and the in-memory settings of the printer once it has
// been selected. Names are kept in full: they are lookup keys.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/cups/DeviceMode.h"
#include "printing/printer/StringList.h"

namespace kestrane {

class TPrinterDevice : public TListObject {
 public:
  std::string Name;
  std::string Driver;  // printer-make-and-model
  std::string Device;  // the queue name the settings belong to
  std::string Port;    // device-uri
  std::string DefaultPaperName;
  std::int16_t DefaultPaper = 0;
  std::int16_t DefaultBin = 0;
  std::int16_t DefaultDuplex = 0;
  // True only when the spooler names this printer as the default; a list without a default printer
  // still starts with some printer, which is then not the default.
  bool IsDefault = false;
  // The settings of the selected printer; empty until it is selected.
  std::optional<DeviceMode> DevMode;
};

}  // namespace kestrane
