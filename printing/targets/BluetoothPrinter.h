#pragma once
// A printer on a Bluetooth RFCOMM channel: the file's bytes go to the channel unchanged.

#include <cstdint>
#include <string>

#include "core/Json.h"
#include "devices/Bluetooth.h"
#include "printing/targets/ClientPrintPrinterParser.h"

namespace kestrane {

class TBluetoothPrinter final : public TClientPrintPrinterParser {
 public:
  // Fails with "BluetoothPrinter required parameters were not specified." without an address or a
  // channel.
  TBluetoothPrinter(const Json& printer, TRfcommConnector connector);

  const std::string& Address() const { return address_; }
  std::int32_t Channel() const { return channel_; }

  bool UsesPrinter() const override { return false; }
  // Every failure of the channel: "Error while printing to bluetooth printer. Details: " + its message.
  void Print(TJobFileInfo& description, TPrinter& printer) override;

 private:
  TRfcommConnector connector_;
  std::string address_;
  std::int32_t channel_ = 0;
};

}  // namespace kestrane
