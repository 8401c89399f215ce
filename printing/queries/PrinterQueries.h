#pragma once
// Printer queries and actions of the request handlers, called with a request's JSON data: every one
// makes its own printer object, selects the requested printer on it and lets it go before returning,
// so it never disturbs the printer objects of print jobs. "printer_name" "default" (exactly) is the
// default printer; any other text names a printer.

#include <cstdint>
#include <string>

#include "core/Json.h"

namespace kestrane {

class TPrinter;

// "printer_name" "default" on a machine whose spooler has no default printer.
inline constexpr const char* kErrNoDefaultPrinter = "There is no default printer.";

// Empty when "printer_name" is absent.
std::string QueryDefaultPaperName(const Json& request);
std::string QueryDefaultTrayName(const Json& request);

// {"dpi", "width", "height", "printableArea": {"left", "top", "right", "bottom"}} in printer pixels of
// the paper "paper_name"; {} when "printer_name" or "paper_name" is absent.
Json QueryPaperInfo(const Json& request);

// {"papers"}, {"trays"}, {"mediaTypes"}: the names in the printer's order; {} without "printer_name".
// A list that fails while it is read gives the names copied so far.
Json QueryPapers(const Json& request);
Json QueryTrays(const Json& request);
Json QueryMediaTypes(const Json& request);

// Removes every job of the printer; nothing without "printer_name". "Could not open printer name: "
// + name + " - Error code: " + the spooler's status when the queue cannot be found, "Could not delete
// print jobs. Error code: " + the status when the spooler refuses (1025 for a user who may not).
void PurgePrintJobs(const Json& request);

// Whether the selected printer prints on both sides; false with no printer selected or when the
// spooler cannot say.
bool SupportsDuplex(TPrinter& printer);

// The paper id that stands for custom sizes (256), 0 when the printer takes none.
std::int32_t GetCustomPaperId(TPrinter& printer);

}  // namespace kestrane
