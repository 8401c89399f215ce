/*
 * Builds the reply to the session certificate request. The certificate is made on the first call
 * and kept on the dispatcher; the reply gives it as PEM and its public key as an RSA PUBLIC KEY
 * block. A key that cannot be exported throws ECertificateError.
 */
#include "server/oneshot/SessionCertificate.h"

#include <openssl/x509.h>

#include <vector>

#include "core/Bytes.h"
#include "core/Exceptions.h"
#include "server/certificates/CertificatePem.h"
#include "server/certificates/CertificateStorage.h"
#include "server/certificates/Certificates.h"
#include "server/certificates/OpenSslError.h"
#include "server/dispatcher/SubscriberManager.h"

namespace kestrane {

namespace {

constexpr std::size_t kPemLine = 64;

std::vector<std::uint8_t> PublicKeyDer(EVP_PKEY* key) {
  // For an RSA key this is the bare PKCS#1 structure, not a subject public key info.
  const int size = i2d_PublicKey(key, nullptr);
  // Called with a null buffer, i2d_PublicKey only reports the encoded size, so a size of zero or
  // less means the key cannot be encoded.
  if (size <= 0) throw ECertificateError("The session certificate's public key cannot be exported");
  std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
  unsigned char* out = der.data();
  // The second call writes through out and advances it. Any count other than the reported size is
  // treated as a failure.
  if (i2d_PublicKey(key, &out) != size) throw ECertificateError("The session certificate's public key cannot be exported");
  return der;
}

}  // namespace

std::string RsaPublicKeyPem(EVP_PKEY* key) {
  const std::string base64 = Base64Encode(PublicKeyDer(key));
  std::string pem = "-----BEGIN RSA PUBLIC KEY-----\r\n";
  // Cuts the base64 text into lines of 64 characters, each ended by CR LF. For example, 140
  // characters give lines of 64, 64 and 12.
  for (std::size_t at = 0; at < base64.size(); at += kPemLine) pem.append(base64, at, kPemLine).append("\r\n");
  return pem + "-----END RSA PUBLIC KEY-----";
}

Json GetSessionCertificate(TSubscriberManager& manager) {
  // The certificate is made only once per dispatcher; later calls skip this block and answer the
  // stored one.
  if (!manager.SessionCertificate) {
    TCertificateStorage* authority = manager.CAStorage();
    if (authority == nullptr) throw Exception(kErrNoCertificateAuthority);
    manager.SessionCertificate = CreateClientCertificate(authority->First());
  }
  const TCertificate& session = *manager.SessionCertificate;
  EVP_PKEY* publicKey = X509_get0_pubkey(session.Cert());
  if (publicKey == nullptr) throw ECertificateError("The session certificate has no public key");
  return Json{{"certificate", CertificateToPem(session.Cert())}, {"public_key", RsaPublicKeyPem(publicKey)}};
}

}  // namespace kestrane
