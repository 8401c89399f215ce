#include "printing/queries/PrinterIcons.h"


#include <algorithm>
#include <cstring>

#include "core/Bytes.h"
#include "core/TextUtils.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/PrinterStatusBits.h"
#include "printing/queries/PrinterIconData.h"

namespace kestrane {

namespace {

const char* IconKind(const TSpoolerPrinter& printer) {
  if (printer.Fax) return "fax";
  // Fax is tested first, so a remote fax queue still gets the fax icon.
  if (printer.Remote || (PrinterAttributeBits(printer) & printer_attribute::NETWORK) != 0) return "network";
  return "printer";
}


std::string IconText(const std::string& kind, int pixels) {
  // For example, kind "network" at 48 pixels looks for "network-48"; if no embedded icon has that
  // name, the text is empty and Load skips the printer.
  const std::string name = kind + "-" + std::to_string(pixels);
  for (const TEmbeddedIcon& icon : EmbeddedIcons())
    if (name == icon.Name) return Base64Encode({icon.Data, icon.Size});
  return "";
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

}  // namespace

int PrinterIconPixels(int sizeCode) {
  switch (sizeCode) {
    case 1:
      return 16;
    case 3:
      return 48;
    case 4:
      return 256;
    default:
      return 32;
  }
}

TPrinterIcons::TPrinterIcons(int sizeCode) {
  TCupsConnection connection;
  Load(sizeCode, EnumSpoolerPrinters(connection, false));
}

TPrinterIcons::TPrinterIcons(int sizeCode, const std::vector<TSpoolerPrinter>& printers) { Load(sizeCode, printers); }

void TPrinterIcons::Load(int sizeCode, const std::vector<TSpoolerPrinter>& printers) {
  const int pixels = PrinterIconPixels(sizeCode);
  for (const TSpoolerPrinter& printer : printers) {
    std::string text = IconText(IconKind(printer), pixels);
    if (text.empty()) continue;
    // base64 is case-sensitive: only an exact match is the same icon.
    auto found = std::find(icons_.begin(), icons_.end(), text);
    if (found == icons_.end()) found = icons_.insert(icons_.end(), std::move(text));
    names_.push_back(printer.Name);
    // names_ and iconOfName_ grow together, so entry i of one always pairs with entry i of the
    // other.
    iconOfName_.push_back(static_cast<std::size_t>(found - icons_.begin()));
  }
}

std::string TPrinterIcons::GetPrinterIcon(const std::string& printerName) const {
  std::string name = printerName;
  if (name.rfind("\\\\", 0) == 0) {
    const std::size_t slash = name.find('\\', 2);
    // slash == 2 means an empty server part, as in \\\q; that case and a name with no backslash
    // after the server both find nothing.
    if (slash == std::string::npos || slash == 2) return "";
    name = name.substr(slash + 1);
  }
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (SameNameIgnoringCase(names_[i], name)) return icons_[iconOfName_[i]];
  return "";
}

}  // namespace kestrane
