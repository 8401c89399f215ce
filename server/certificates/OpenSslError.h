#pragma once
// Failures of the certificate code carry OpenSSL's own reason, so a broken vault or a failed signature
// can be told apart in a message box or the event store.

#include <string>

#include "core/Exceptions.h"

namespace kestrane {

class ECertificateError : public Exception {
 public:
  using Exception::Exception;
};

// `what`, followed by the first queued OpenSSL reason when there is one; clears OpenSSL's error queue.
std::string OpenSslErrorText(const std::string& what);

[[noreturn]] void ThrowOpenSslError(const std::string& what);

}  // namespace kestrane
