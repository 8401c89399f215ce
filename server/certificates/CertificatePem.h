#pragma once
// PEM text of certificates and keys: the per-user copies, the trust stores and the TLS server, which
// loads its certificate and key from memory.

#include <string>
#include <string_view>

#include "server/certificates/Certificate.h"

namespace kestrane {

// One "CERTIFICATE" block.
std::string CertificateToPem(X509* cert);
// The private key as unencrypted PKCS#8 ("PRIVATE KEY"); it never leaves the process.
std::string PrivateKeyToPem(EVP_PKEY* key);
// The first certificate of PEM text, owned by the caller; throws ECertificateError when there is none.
X509Ptr CertificateFromPem(std::string_view pem);

}  // namespace kestrane
