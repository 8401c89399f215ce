/*
 * Converts certificates and keys between OpenSSL objects and PEM text through memory BIOs; each
 * function holds its BIO in a BioPtr, so it is freed on every return or throw.
 */
#include "server/certificates/CertificatePem.h"

#include "server/certificates/OpenSslHandles.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "server/certificates/OpenSslError.h"

namespace kestrane {

namespace {

BioPtr NewMemoryBio() {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) ThrowOpenSslError("Out of memory");
  return bio;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so it is copied into the string before the BIO is
  // freed.
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::string CertificateToPem(X509* cert) {
  auto bio = NewMemoryBio();
  if (PEM_write_bio_X509(bio.get(), cert) != 1) ThrowOpenSslError("Could not encode the certificate");
  return BioText(bio.get());
}

std::string PrivateKeyToPem(EVP_PKEY* key) {
  auto bio = NewMemoryBio();
  if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    ThrowOpenSslError("Could not encode the private key");
  return BioText(bio.get());
}

X509Ptr CertificateFromPem(std::string_view pem) {
  // The BIO reads pem in place without a copy, so pem must outlive it, which holds within this
  // call.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) ThrowOpenSslError("Out of memory");
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) ThrowOpenSslError("The text holds no PEM certificate");
  return cert;
}

}  // namespace kestrane
