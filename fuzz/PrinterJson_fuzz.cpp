// The printer JSON of a print job: its "type" and the keys of each printer kind. Targets are only
// made, never sent to, so no port, socket or spooler is opened.

#include <cstddef>
#include <cstdint>

#include "core/Json.h"
#include "fuzz/FuzzInput.h"
#include "printing/targets/ClientPrintPrinterParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane;
  const Json printer = Json::parse(fuzz::Text(data, size), nullptr, false);
  if (printer.is_discarded()) return 0;
  try {
    CreatePrinterTarget(printer);
  } catch (const Exception&) {
    // Refused with the target's message.
  }
  return 0;
}
