#pragma once
// Small spooler changes the query tests make with their own requests.

#include <string>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/Ipp.h"

namespace kestrane::test {

// Sends a printer operation with the given printer attributes (text values) and fails the test's
// set-up when the spooler refuses it.
inline void ChangePrinter(const std::string& queue, ipp_op_t operation,
                          std::initializer_list<std::pair<const char*, const char*>> texts = {},
                          std::optional<bool> shared = std::nullopt) {
  TCupsConnection connection;
  IppPtr request = NewPrinterRequest(operation, queue);
  for (const auto& [name, value] : texts)
    ippAddString(request.get(), IPP_TAG_PRINTER, IPP_TAG_TEXT, name, nullptr, value);
  if (shared) ippAddBoolean(request.get(), IPP_TAG_PRINTER, "printer-is-shared", *shared);
  DoRequest(connection, std::move(request), "test: changing " + queue);
}

}  // namespace kestrane::test
