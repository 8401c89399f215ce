#pragma once
// The "session_certificate" request: the connection's session certificate, made once per connection
// from the certificate authority, and its public key for the page to encrypt secrets with.

#include <string>

#include "core/Json.h"
#include "server/certificates/Certificate.h"

namespace kestrane {

class TSubscriberManager;

inline constexpr const char* kErrNoCertificateAuthority = "The certificate authority is not available.";

// {"certificate": PEM, "public_key": RsaPublicKeyPem}. The first call on a dispatcher makes the
// certificate and stores it there; later calls answer the same one. Throws Exception without an
// authority to issue it from.
Json GetSessionCertificate(TSubscriberManager& manager);

// The key's PKCS#1 RSAPublicKey DER in a "RSA PUBLIC KEY" block: lines of 64 base64 characters joined by
// CR LF, no line break after the end line.
std::string RsaPublicKeyPem(EVP_PKEY* key);

}  // namespace kestrane
