/*
 * Makes CUPS printer objects and keeps the one shared instance.
 */
#include "printing/printer/SystemPrinter.h"

#include "printing/printer/CupsPrinter.h"

namespace kestrane {

std::unique_ptr<TPrinter> NewSystemPrinter() { return std::make_unique<TCupsPrinter>(); }

TPrinter& Printer() {
  static const std::unique_ptr<TPrinter> printer = NewSystemPrinter();
  return *printer;
}

}  // namespace kestrane
