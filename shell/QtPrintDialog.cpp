#include "shell/QtPrintDialog.h"

#include <QDialog>
#include <QPrintDialog>
#include <QPrinter>

#include <algorithm>

#include "printing/printer/Printer.h"
#include "shell/Prompter.h"

namespace kestrane {

bool TQtPrintDialog::Execute(TPrinter& printer, int copies) {
  QPrinter chosen(QPrinter::HighResolution);
  const std::string current = printer.GetPrinterName();
  if (!current.empty()) chosen.setPrinterName(QString::fromStdString(current));
  chosen.setCopyCount(std::max(1, copies));

  QPrintDialog dialog(&chosen, parent_);
  // The job is printed by our own printer object on a spooler queue; a file is no place it can go.
  dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
  if (prompter_.Exec(dialog) != QDialog::Accepted) return false;

  const std::string name = chosen.printerName().toStdString();
  if (name.empty()) throw EPrinter("No printers found.");
  printer.SetPrinter(name);
  printer.SetCopies(chosen.copyCount());
  return true;
}

}  // namespace kestrane
