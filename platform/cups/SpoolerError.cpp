#include "platform/cups/SpoolerError.h"

#include <cups/cups.h>
#include <fmt/format.h>

namespace kestrane {

void RaiseLastSpoolerError(const std::string& action) {
  const int code = static_cast<int>(cupsLastError());
  const char* text = cupsLastErrorString();
  throw ESpooler(fmt::format("{}: {} ({})", action, text && *text ? text : ippErrorString(cupsLastError()), code),
                 code);
}

int SpoolerErrorCode(const std::exception& e) {
  const auto* spooler = dynamic_cast<const ESpooler*>(&e);
  return spooler ? spooler->Code() : 0;
}

}  // namespace kestrane
