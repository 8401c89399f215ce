#pragma once
// Secrets that pages encrypt for the connection's session certificate arrive as base64 CMS
// EnvelopedData; only the holder of the session key can read them.

#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "server/certificates/Certificate.h"

namespace kestrane {

class EDecryptError : public Exception {
 public:
  using Exception::Exception;
};

// The decrypted content as text. Throws EDecryptError for bad base64, a message that is not CMS
// EnvelopedData, or one not addressed to `recipient`.
std::string DecryptEnvelopedBase64(const TCertificate& recipient, std::string_view base64);

}  // namespace kestrane
