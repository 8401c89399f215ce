/*
 * Builds the printer lists. Level 0 selects each printer in turn on one system printer object and
 * reads its settings into a JSON object; FailureObject takes its place, with the same keys, for a
 * printer that cannot be selected. Level 1 asks Win32_Printer for each printer by caption, limited
 * to the requested property names, and converts each record. Both can add icons, loaded once per
 * call. Icons, the default printer name and each sub-list are extras: if one fails, that field is
 * left blank and the listing goes on.
 */
#include "server/printers/PrinterListing.h"

#include <fmt/format.h>
#include <strings.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/Exceptions.h"
#include "core/TextUtils.h"
#include "platform/cups/CupsConnection.h"
#include "platform/cups/SpoolerPrinters.h"
#include "platform/wmi/WmiClass.h"
#include "platform/wmi/WmiProvider.h"
#include "printing/printer/PaperSize.h"
#include "printing/queries/PrinterIcons.h"
#include "printing/queries/PrinterQueries.h"
#include "printing/queries/PrinterStatusNames.h"
#include "printing/printer/SystemPrinter.h"
#include "printing/queries/WmiPrinterInfo.h"
#include "printing/queries/WmiQuery.h"

namespace kestrane {

namespace {

// Paper numbers from here on are sizes the user or the driver defined.
constexpr std::int64_t kFirstCustomPaper = 256;

std::optional<TPrinterIcons> LoadIcons(int iconSize) {
  // A size of zero or less asks for no icons.
  if (iconSize <= 0) return std::nullopt;
  try {
    TPrinterIcons icons(iconSize);
    // A list read while a queue came or went may be empty; one more look settles it.
    if (icons.IconCount() == 0) icons = TPrinterIcons(iconSize);
    return icons;
  } catch (const std::exception&) {
    return std::nullopt;  // the listing goes on without icons
  }
}

std::string DefaultPrinter() {
  try {
    TCupsConnection connection;
    // Any failure gives an empty name, which PrinterObject reads as "no printer is the default".
    return DefaultPrinterName(connection);
  } catch (const std::exception&) {
    return "";
  }
}

// The names of one list as far as it could be read; with `custom`, only custom paper sizes.
Json Names(const std::function<TStringList&()>& list, bool custom = false) {
  Json names = Json::array();
  try {
    const TStringList& entries = list();
    // A custom-only list keeps entries whose Id is 256 or more: a paper with Id 300 is kept, one
    // with Id 9 is not. If a read throws midway, the names already pushed are kept.
    for (int i = 0; i < entries.Count(); ++i)
      if (!custom || entries.Entry(i).Id >= kFirstCustomPaper) names.push_back(entries[i]);
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the reply carries what was read
  }
  return names;
}

// Carries the same keys as PrinterObject, with empty or false values, plus "error", so the page
// can read both shapes alike. "icon" appears exactly when PrinterObject would add it.
Json FailureObject(const std::string& name, const std::string& error, bool withIcon) {
  Json o = Json::object();
  o["name"] = name;
  o["error"] = error;
  o["default"] = false;
  o["XDPI"] = 0;
  o["YDPI"] = 0;
  for (const char* key : {"isLocal", "isNetwork", "isShared", "connected", "BIDIEnabled"}) o[key] = false;
  for (const char* key : {"trays", "papers", "customPapers"}) o[key] = Json::array();
  o["port"] = "";
  for (const char* key : {"duplex", "isFax", "isRaw", "customPaperSupport"}) o[key] = false;
  o["mediaTypes"] = Json::array();
  o["manufacturer"] = "";
  o["status"] = "";
  if (withIcon) o["icon"] = "";
  return o;
}

Json PrinterObject(TPrinter& printer, const std::string& defaultName, const std::optional<TPrinterIcons>& icons,
                   bool withIcon) {
  Json o = Json::object();
  const std::string name = printer.GetPrinterName();
  o["name"] = name;
  // The names are compared without regard to case, so "Office" matches a default named "office".
  // An empty default matches nothing.
  o["default"] = !defaultName.empty() && strcasecmp(name.c_str(), defaultName.c_str()) == 0;
  o["XDPI"] = printer.GetXDPI();
  o["YDPI"] = printer.GetYDPI();
  const bool local = printer.GetPrinterType() == ptLocal;
  o["isLocal"] = local;
  o["isNetwork"] = !local;
  o["isShared"] = printer.GetShared();
  o["connected"] = printer.GetIsConnected();
  o["BIDIEnabled"] = printer.GetIsBidi();
  o["trays"] = Names([&]() -> TStringList& { return printer.GetBins(); });
  o["papers"] = Names([&]() -> TStringList& { return printer.GetPaperSize().GetSupportedPapers(); });
  // Reads the same paper list a second time, filtered to custom sizes.
  o["customPapers"] = Names([&]() -> TStringList& { return printer.GetPaperSize().GetSupportedPapers(); }, true);
  o["port"] = printer.GetPort();
  o["duplex"] = SupportsDuplex(printer);
  o["isFax"] = printer.GetIsFax();
  o["isRaw"] = printer.GetIsRaw();
  // A custom paper id above zero means the printer accepts custom sizes.
  o["customPaperSupport"] = GetCustomPaperId(printer) > 0;
  o["status"] = fmt::format("{}", fmt::join(PrinterStatusNames(printer.GetRawPrinterStatus()), ","));
  o["mediaTypes"] = Names([&]() -> TStringList& { return printer.GetMediaTypes(); });
  try {
    o["manufacturer"] = printer.GetDriverManufacturer();
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): the member is left out
  }
  // withIcon follows the requested size, not whether the icons loaded, so a failed load still
  // gives an empty "icon" key.
  if (withIcon) o["icon"] = icons ? icons->GetPrinterIcon(name) : "";
  return o;
}

Json Level0(const std::string& printerName, int iconSize) {
  const std::optional<TPrinterIcons> icons = LoadIcons(iconSize);
  const bool withIcon = iconSize > 0;
  std::unique_ptr<TPrinter> printer = NewSystemPrinter();
  std::vector<std::string> names;
  if (!printerName.empty()) {
    if (printer->GetPrinters().Empty()) throw EPrinter(fmt::format("Printer \"{}\" doesn't exist.", printerName));
    printer->SetPrinter(printerName);
    names.push_back(printerName);
  } else {
    names = printer->GetPrinters().Names();
  }
  const std::string defaultName = DefaultPrinter();
  Json result = Json::array();
  for (const std::string& name : names) {
    try {
      // One printer object serves every name. A name it cannot switch to gets a FailureObject, and
      // the loop goes on.
      printer->SetPrinter(name);
    } catch (const std::exception& e) {
      result.push_back(FailureObject(name, e.what(), withIcon));
      continue;
    }
    result.push_back(PrinterObject(*printer, defaultName, icons, withIcon));
  }
  return result;
}

Json Describe(const TWmiObject& object, const std::optional<TPrinterIcons>& icons) {
  TExtendedInfoPrinter description = ExtendedInfoPrinterFromWmi(object);
  // The icon is looked up by Caption. Without icons, or without a caption, the record stays as
  // read.
  if (icons && description.Caption && description.Caption->HasValue())
    description.Icon = TNullableString::CreateValue(icons->GetPrinterIcon(description.Caption->GetValue()));
  return description.ToJSON();
}

}  // namespace

Json ListPrinterNames(bool localOnly) {
  std::unique_ptr<TPrinter> printer = NewSystemPrinter();
  printer->LocalOnly = localOnly;
  Json names = Json::array();
  for (const std::string& name : printer->GetPrinters().Names()) names.push_back(name);
  return names;
}

Json ListPrintersLevel0(const std::string& printerName, int iconSize) {
  try {
    return Level0(printerName, iconSize);
  } catch (const std::exception& e) {
    // Every failure, including a missing printer, is rethrown as Exception with the fixed prefix
    // followed by the original message.
    throw Exception(std::string("Could not get the printers info. Error: ") + e.what());
  }
}

std::vector<std::string> RequestedPrinterProperties(const std::string& extendedAttributes) {
  std::vector<std::string> names;
  if (extendedAttributes.empty()) return DefaultWmiPrinterProperties();
  std::size_t start = 0;
  std::size_t parts = 0;
  for (;;) {
    const std::size_t comma = extendedAttributes.find(',', start);
    // When no comma is left, comma is npos and substr takes the rest of the string.
    const std::string name = extendedAttributes.substr(start, comma - start);
    // Every piece counts toward the limit, known or not, so "A,B,C" is three parts even when B is
    // unknown.
    if (++parts > TWmiProvider::MaxProperties) throw Exception("Too many extended attributes");
    // Names come from the page: only the class's own names are asked for, never any other text.
    if (Win32PrinterClass().Knows(name)) names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // When no piece is a known name, the default properties are used, as for an empty string.
  return names.empty() ? DefaultWmiPrinterProperties() : names;
}

Json ListPrintersLevel1(const std::string& printerName, int iconSize, const std::string& extendedAttributes) {
  const std::vector<std::string> properties = RequestedPrinterProperties(extendedAttributes);
  const std::optional<TPrinterIcons> icons = LoadIcons(iconSize);
  auto query = [&](const std::string& name) {
    // The name is escaped before it goes inside the WQL string literal, so quotes in a printer
    // name stay part of the value.
    return QueryWmi("Win32_Printer", properties, "Caption = \"" + EscapeWqlString(name) + "\"", name, true);
  };
  Json result = Json::array();
  if (!printerName.empty()) {
    // A named printer lists every matching record. The full listing below keeps only the first
    // record per name and skips names that have none.
    for (const TWmiObject& object : query(printerName)) result.push_back(Describe(object, icons));
    return result;
  }
  for (const std::string& name : NewSystemPrinter()->GetPrinters().Names()) {
    const TWmiResult objects = query(name);
    if (!objects.empty()) result.push_back(Describe(objects.front(), icons));
  }
  return result;
}

}  // namespace kestrane
