#pragma once
// A printer on a serial port: the file's bytes go to the port unchanged, with the page's line settings.
// Only a port of the serial-port list is opened; anything else is "not a serial port".

#include <chrono>
#include <cstdint>
#include <string>

#include "core/Json.h"
#include "devices/SerialPort.h"
#include "devices/SerialPorts.h"
#include "printing/targets/ClientPrintPrinterParser.h"

namespace kestrane {

class TSerialPrinter final : public TClientPrintPrinterParser {
 public:
  // Fails with "SerialPrinter required parameters were not specified or are invalid" unless the port,
  // a positive baud rate and every line code are given and known.
  TSerialPrinter(const Json& printer, std::chrono::milliseconds openLimit, TSerialPorts ports = {});

  const std::string& SerialPort() const { return settings_.device; }
  std::uint32_t BaudRate() const { return settings_.baudRate; }
  TDataBits DataBits() const { return settings_.dataBits; }
  TFlowControl FlowControl() const { return settings_.flowControl; }
  TParity Parity() const { return settings_.parity; }
  TStopBits StopBits() const { return settings_.stopBits; }

  bool UsesPrinter() const override { return false; }
  void Print(TJobFileInfo& description, TPrinter& printer) override;

 private:
  TSerialSettings settings_;
  std::chrono::milliseconds openLimit_;
  TSerialPorts ports_;
};

}  // namespace kestrane
