/*
 * Prints a file on the system default printer with its default paper, bin and duplex, using the
 * target's copy count and the file name as the job title.
 */
#include "printing/targets/DefaultPrinter.h"

#include "printing/documents/JobFileInfo.h"
#include "printing/printer/Printer.h"
#include "printing/targets/PrinterTargetSteps.h"

namespace kestrane {

void TDefaultPrinter::Print(TJobFileInfo& description, TPrinter& printer) {
  // Selection comes first, so that the name, paper and bin below all refer to the default printer.
  printer.SetPrinterIndex(-1);
  name_ = printer.GetPrinterName();
  SelectDefaultPaper(printer);
  SelectDefaultBin(printer);
  printer.DoSetDuplex(doDefault);
  printer.SetCopies(copies_);
  // Unlike the installed target, doc_name is not used here.
  printer.Title = description.file_name;
  RenderFile(description, printer);
}

}  // namespace kestrane
