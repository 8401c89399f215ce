#pragma once
// The device that receives a job's files, as the printer JSON at the end of a job body names it.
// Three targets drive an installed printer and let the file's renderer draw the file; the others
// copy the file's bytes unchanged to a port, a socket or an RFCOMM channel.

#include <cstdint>
#include <memory>
#include <string>

#include "core/Json.h"
#include "printing/targets/PrinterTargetOptions.h"

namespace kestrane {

class TJobFileInfo;
class TPrinter;

class TClientPrintPrinterParser {
 public:
  virtual ~TClientPrintPrinterParser() = default;
  TClientPrintPrinterParser(const TClientPrintPrinterParser&) = delete;
  TClientPrintPrinterParser& operator=(const TClientPrintPrinterParser&) = delete;

  // The device actually used, set by Print.
  const std::string& Name() const { return name_; }
  std::int32_t Copies() const { return copies_; }
  void SetCopies(std::int32_t copies) { copies_ = copies; }

  // True for the targets that print through a TPrinter and a renderer (default, installed and
  // user-selected printers): only for them does the printer's raw mode matter.
  virtual bool UsesPrinter() const = 0;
  // Prints one extracted file (description.folder + description.file_name).
  virtual void Print(TJobFileInfo& description, TPrinter& printer) = 0;

 protected:
  TClientPrintPrinterParser() = default;
  std::string name_;
  std::int32_t copies_ = 1;
};

// The target for the JSON's "type", its keys read and checked; throws with the target's message.
std::unique_ptr<TClientPrintPrinterParser> CreatePrinterTarget(const Json& printer,
                                                               const TPrinterTargetOptions& options = {});

}  // namespace kestrane
