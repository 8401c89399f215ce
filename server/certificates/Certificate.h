#pragma once
// An X.509 certificate with its private key, owned through OpenSSL handles.

#include <memory>
#include <string_view>

#include "server/certificates/OpenSslHandles.h"

namespace kestrane {

// Owns both handles and frees them with itself; the pointers it hands out are borrowed. The key is null
// for a certificate held without its private key.
class TCertificate {
 public:
  TCertificate(X509Ptr cert, EvpPkeyPtr key) : cert_(std::move(cert)), key_(std::move(key)) {}

  X509* Cert() const { return cert_.get(); }
  EVP_PKEY* Key() const { return key_.get(); }
  bool HasPrivateKey() const { return key_ != nullptr; }

 private:
  X509Ptr cert_;
  EvpPkeyPtr key_;
};

class TCertificateStorage;  // the certificate authority's storage

}  // namespace kestrane
