/*
 * Turns libcups' last error, or a given IPP status and text, into an ESpooler whose message reads
 * "action: text (status)".
 */
#include "platform/cups/SpoolerError.h"

#include <cups/cups.h>
#include <fmt/format.h>

namespace kestrane {

void RaiseLastSpoolerError(const std::string& action) {
  const char* text = cupsLastErrorString();
  RaiseSpoolerError(action, static_cast<int>(cupsLastError()), text ? text : "");
}

void RaiseSpoolerError(const std::string& action, int status, const std::string& text) {
  // An empty text falls back to ippErrorString's name for the status.
  throw ESpooler(fmt::format("{}: {} ({})", action,
                             text.empty() ? ippErrorString(static_cast<ipp_status_t>(status)) : text, status),
                 status);
}

int SpoolerErrorCode(const std::exception& e) {
  const auto* spooler = dynamic_cast<const ESpooler*>(&e);
  // Exceptions other than ESpooler give 0.
  return spooler ? spooler->Code() : 0;
}

}  // namespace kestrane
