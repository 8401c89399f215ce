/*
 * Looks up a printer's driver name with a WMI query on Win32_Printer filtered by caption, wrapping
 * any query failure in EPrinter, and reports a fixed driver version.
 */
#include "printing/queries/PrinterDriverInfo.h"

#include <exception>

#include "core/TextUtils.h"
#include "printing/printer/Printer.h"
#include "printing/queries/WmiQuery.h"

namespace kestrane {

std::string GetPrinterDriverName(const std::string& printerName) {
  if (printerName.empty()) return "";
  try {
    // The name goes through EscapeWqlString before it is placed between the double quotes of the
    // Caption condition.
    const TWmiResult result = QueryWmi("Win32_Printer", {"DriverName"},
                                       "Caption = \"" + EscapeWqlString(printerName) + "\"", "", false);
    // No match and several matches both give empty; only a single matching printer is read.
    if (result.size() != 1) return "";
    const std::string* name = result.front().Value("DriverName").AsText();
    // A DriverName with no text value gives empty.
    return name ? *name : "";
  } catch (const std::exception& e) {
    throw EPrinter(std::string("Error trying to get the printer driver name. Data:\r\n\r\n") + e.what());
  }
}

int GetPrinterDriverVersion(const std::string& /*driverName*/) { return 0; }

}  // namespace kestrane
