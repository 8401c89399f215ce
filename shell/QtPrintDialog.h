#pragma once
// The print dialog of user-selected printer jobs, over Qt's print dialog: installed printers only,
// never a file, shown through the shell's prompter.

#include "printing/targets/PrintDialog.h"

class QWidget;

namespace kestrane {

class IPrompter;

class TQtPrintDialog final : public IPrintDialog {
 public:
  explicit TQtPrintDialog(IPrompter& prompter, QWidget* parent = nullptr) : prompter_(prompter), parent_(parent) {}

  // Opens on the printer's current printer, if it has one; the user's printer and copies are then
  // selected on it.
  bool Execute(TPrinter& printer, int copies) override;

 private:
  IPrompter& prompter_;
  QWidget* parent_;
};

}  // namespace kestrane
