#pragma once
// An X.509 certificate with its private key, owned through OpenSSL handles.

#include <memory>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kestrane {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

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
