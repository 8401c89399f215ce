#pragma once
// The printer descriptions of the "printers_complete_list" request: the printer object's view of each
// printer (detail level 0) or its Win32_Printer record (detail level 1).

#include <string>
#include <vector>

#include "core/Json.h"

namespace kestrane {

// The printer names; only local printers when localOnly.
Json ListPrinterNames(bool localOnly);

// One object per printer, or only the named one. iconSize 1..4 adds icons, 0 none. A printer that
// cannot be selected gets an object with its "error"; any other failure raises "Could not get the
// printers info. Error: " + its message.
Json ListPrintersLevel0(const std::string& printerName, int iconSize);

// The Win32_Printer property names to ask for: the known names of `extendedAttributes` (comma
// separated), or every property when it names none. Raises for a list longer than any real one.
std::vector<std::string> RequestedPrinterProperties(const std::string& extendedAttributes);

// The descriptions of the named printer (every object its query returns) or of every printer (the
// first object of each). A failed query gives its error object; a value that does not convert raises.
Json ListPrintersLevel1(const std::string& printerName, int iconSize, const std::string& extendedAttributes);

}  // namespace kestrane
