/*
 * Formats OpenSSL failures into exception text: the caller's words plus the earliest queued
 * reason, after which the queue is emptied so a later failure never reports this one.
 */
#include "server/certificates/OpenSslError.h"

#include <openssl/err.h>

namespace kestrane {

std::string OpenSslErrorText(const std::string& what) {
  const unsigned long code = ERR_get_error();
  std::string text = what;
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += std::string(" (") + buffer + ")";
  }
  ERR_clear_error();
  return text;
}

void ThrowOpenSslError(const std::string& what) { throw ECertificateError(OpenSslErrorText(what)); }

}  // namespace kestrane
