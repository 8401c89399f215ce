/*
 * Refuses every drawing change unless the owning printer has an open document.
 */
#include "printing/printer/PrinterCanvas.h"

#include "printing/printer/Printer.h"

namespace kestrane {

void TPrinterCanvas::Changing() {
  if (!printer_.GetPrinting()) throw EPrinter("Printer is not printing");
  TCanvas::Changing();
}

}  // namespace kestrane
