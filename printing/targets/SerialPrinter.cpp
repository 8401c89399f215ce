#include "printing/targets/SerialPrinter.h"

#include "printing/targets/PrinterTargetSteps.h"

namespace kestrane {
namespace {

// The code of `key` when it lies in 0..highest, else -1 (also for the missing key's -1).
int LineCode(const Json& printer, const char* key, int highest) {
  const std::int64_t code = JsonInt(printer, key, -1);
  return code >= 0 && code <= highest ? static_cast<int>(code) : -1;
}

}  // namespace

TSerialPrinter::TSerialPrinter(const Json& printer, std::chrono::milliseconds openLimit, TSerialPorts ports)
    : openLimit_(openLimit), ports_(std::move(ports)) {
  settings_.device = JsonString(printer, "port");
  const std::int64_t baudRate = JsonInt(printer, "baud_rate");
  const int dataBits = LineCode(printer, "data_bits", 3);
  const int flowControl = LineCode(printer, "flow_control", 3);
  const int parity = LineCode(printer, "parity", 4);
  const int stopBits = LineCode(printer, "stop_bits", 2);
  // A negative rate or code selects nothing a port knows, so it is refused like a missing one.
  if (settings_.device.empty() || baudRate <= 0 || baudRate > UINT32_MAX || dataBits < 0 || flowControl < 0 ||
      parity < 0 || stopBits < 0) {
    throw Exception("SerialPrinter required parameters were not specified or are invalid");
  }
  settings_.baudRate = static_cast<std::uint32_t>(baudRate);
  settings_.dataBits = static_cast<TDataBits>(dataBits);
  settings_.flowControl = static_cast<TFlowControl>(flowControl);
  settings_.parity = static_cast<TParity>(parity);
  settings_.stopBits = static_cast<TStopBits>(stopBits);
}

void TSerialPrinter::Print(TJobFileInfo& description, TPrinter&) {
  name_ = settings_.device;
  TTargetFile file(description, kPortChunkSize);
  TSerialPort port(settings_, ports_);
  // A path that is no serial port is refused at once (ENotSerialPort), before a byte is written to it;
  // a serial port that is not plugged in yet is waited for.
  if (!port.OpenWithin(openLimit_)) throw Exception("Could not open port " + settings_.device + ". Timeout");
  file.SendCopies(copies_, [&](std::string_view chunk) { port.Write(chunk); });
}

}  // namespace kestrane
