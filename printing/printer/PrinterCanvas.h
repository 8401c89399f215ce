#pragma once
// The drawing surface of a printer's document: our canvas over the device context's cairo context.
// Drawing while the printer has no open document is refused.

#include "platform/cups/Canvas.h"

namespace kestrane {

class TPrinter;

class TPrinterCanvas : public TCanvas {
 public:
  explicit TPrinterCanvas(TPrinter& printer) : printer_(printer) {}

  virtual void BeginDoc() {}
  virtual void NewPage() { BeginPage(); }
  virtual void BeginPage() {}
  virtual void EndPage() {}
  virtual void EndDoc() {}

  TPrinter& Printer() const { return printer_; }

 protected:
  void Changing() override;

 private:
  TPrinter& printer_;
};

}  // namespace kestrane
