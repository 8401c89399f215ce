#pragma once
// The print dialog in which the user picks the printer of a job. The shell supplies the real one; the
// printing code only knows this interface, so nothing below the shell needs a widget toolkit.

namespace kestrane {

class TPrinter;

class IPrintDialog {
 public:
  virtual ~IPrintDialog() = default;

  // Shows the dialog modally with its copies preset to `copies`, offering installed printers only (never
  // printing to a file). When the user accepts, the chosen printer and copies are applied to `printer`
  // and the answer is true; false when the user cancels.
  virtual bool Execute(TPrinter& printer, int copies) = 0;
};

}  // namespace kestrane
