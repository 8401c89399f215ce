#include "printing/documents/OwnDocument.h"

#include "printing/printer/Printer.h"

namespace kestrane {

std::uint32_t PrintInDocument(TPrinter& printer, bool noPages, const std::function<void()>& drawPages) {
  if (printer.GetPrinting()) {
    drawPages();
    return 0;
  }
  printer.SetRawMode(false);
  printer.BeginDoc();
  try {
    drawPages();
  } catch (...) {
    try {
      if (printer.GetPrinting()) printer.EndDoc();
    } catch (...) {  // NOLINT(bugprone-empty-catch) the drawing's failure is the one to report
    }
    throw;
  }
  if (noPages) {
    printer.Abort();
    return 0;
  }
  return static_cast<std::uint32_t>(printer.EndDoc());
}

}  // namespace kestrane
