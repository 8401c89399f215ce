#pragma once
// Failures of the print spooler. The code is the spooler's IPP status (in decimal where a text shows it);
// the message is the spooler's own text, so callers can show it unchanged.

#include <exception>
#include <string>

#include "core/Exceptions.h"

namespace kestrane {

class ESpooler : public Exception {
 public:
  ESpooler(const std::string& message, int code) : Exception(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// The spooler's status of a failure, 0 when it did not come from the spooler.
int SpoolerErrorCode(const std::exception& e);

// Raises the last libcups failure of this thread, prefixed with what we were doing.
[[noreturn]] void RaiseLastSpoolerError(const std::string& action);
// The same for a failure the caller holds: the spooler's status and its text.
[[noreturn]] void RaiseSpoolerError(const std::string& action, int status, const std::string& text);

}  // namespace kestrane
