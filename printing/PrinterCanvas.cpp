/*
 * Refuses any canvas change while the printer has no document open.
 */
#include "printing/PrinterCanvas.h"

#include "printing/Printer.h"

namespace kestrane {

void TPrinterCanvas::Changing() {
  if (!printer_.GetPrinting()) throw EPrinter("Printer is not printing");
  TCanvas::Changing();
}

}  // namespace kestrane
