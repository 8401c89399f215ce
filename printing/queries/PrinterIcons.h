#pragma once
// The printers' icons as base64 PNG texts, for one request: make the object, look up each printer,
// let it go. Identical icons are stored once. There is no shell folder of printers here, so every
// printer gets one of the icons built into the library: printer, network printer or fax.

#include <string>
#include <vector>

#include "platform/cups/SpoolerPrinters.h"

namespace kestrane {

// The icon pixel size of a size code: 1 small (16), 2 large (32), 3 extra large (48), 4 jumbo (256);
// any other code is large.
int PrinterIconPixels(int sizeCode);

class TPrinterIcons {
 public:
  // The icons of the spooler's printers.
  explicit TPrinterIcons(int sizeCode);
  // The icons of the given printers, in their order.
  TPrinterIcons(int sizeCode, const std::vector<TSpoolerPrinter>& printers);

  // The printer's icon; empty for a printer that was not listed. A shared name \\server\printer is
  // looked up by its printer part, the name the spooler lists it under.
  std::string GetPrinterIcon(const std::string& printerName) const;
  // Distinct icon texts held.
  std::size_t IconCount() const { return icons_.size(); }

 private:
  void Load(int sizeCode, const std::vector<TSpoolerPrinter>& printers);

  std::vector<std::string> icons_;
  std::vector<std::string> names_;
  std::vector<std::size_t> iconOfName_;
};

}  // namespace kestrane
