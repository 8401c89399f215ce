#pragma once
// The driver of a printer as the raw data type choice of installed-printer jobs needs it.

#include <string>

namespace kestrane {

// The printer's driver (its make and model); empty when the name is empty or the query does not find
// exactly one printer. Failures: "Error trying to get the printer driver name. Data:\r\n\r\n" + message.
std::string GetPrinterDriverName(const std::string& printerName);

// Always 0: queues here have no driver models, so the raw data type choice always takes "RAW".
int GetPrinterDriverVersion(const std::string& driverName);

}  // namespace kestrane
