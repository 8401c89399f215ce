/*
 * Holds an ordered list of owned certificates and converts it to and from PKCS#12 bytes. Reading
 * checks size, format and password in that order, so a caller can tell a foreign file (ENotPkcs12)
 * from one the password does not open (EPkcs12Locked). Writing uses the first entry as the keyed
 * certificate and the rest as extra certificates.
 */
#include "server/certificates/CertificateStorage.h"


#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include "core/CHandle.h"

namespace kestrane {

namespace {

// sk_X509_pop_free is a macro, and the stack owns a reference to each certificate it holds.
void FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }

using Pkcs12Ptr = TCHandle<PKCS12, PKCS12_free>;
using X509StackPtr = TCHandle<STACK_OF(X509), FreeX509Stack>;

// A vault is a few kilobytes; anything far larger is not ours and is not handed to the parser.
constexpr std::size_t kMaxPkcs12Size = 1024 * 1024;

}  // namespace

void TCertificateStorage::Add(std::unique_ptr<TCertificate> certificate) {
  certificates_.push_back(std::move(certificate));
}

const TCertificate& TCertificateStorage::At(std::size_t index) const {
  if (index >= certificates_.size()) throw ECertificateError("The certificate storage has no such certificate");
  return *certificates_[index];
}

const TCertificate& TCertificateStorage::First() const {
  if (certificates_.empty()) throw ECertificateError("The certificate storage is empty");
  return *certificates_.front();
}

std::unique_ptr<TCertificateStorage> TCertificateStorage::FromPkcs12(std::string_view bytes,
                                                                      const std::string& password) {
  // Checked before d2i_PKCS12 sees the bytes, which also keeps the long cast below in range.
  if (bytes.size() > kMaxPkcs12Size) throw ENotPkcs12("The file is too large for a PKCS#12 file");
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  Pkcs12Ptr p12(d2i_PKCS12(nullptr, &data, static_cast<long>(bytes.size())));
  if (!p12) throw ENotPkcs12(OpenSslErrorText("The file is not in PKCS#12 format"));
  // A file without a MAC skips this check; the length -1 tells OpenSSL the password is a
  // NUL-terminated string.
  if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), password.c_str(), -1) != 1)
    throw EPkcs12Locked(OpenSslErrorText("The password does not open the PKCS#12 file"));

  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* extra = nullptr;
  if (PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &extra) != 1)
    throw EPkcs12Locked(OpenSslErrorText("The PKCS#12 file could not be read with the password"));
  // The parsed objects get owners at once, so the throw below and any later one free them.
  EvpPkeyPtr keyOwner(key);
  X509Ptr certOwner(cert);
  X509StackPtr extraOwner(extra);
  if (!certOwner || !keyOwner) throw EPkcs12Locked("The PKCS#12 file holds no certificate with its private key");

  auto storage = std::make_unique<TCertificateStorage>();
  storage->Add(std::make_unique<TCertificate>(std::move(certOwner), std::move(keyOwner)));
  // Shifting takes each certificate off the front together with its reference, keeping the file's
  // order and leaving the stack's own free nothing to release twice.
  while (extraOwner && sk_X509_num(extraOwner.get()) > 0)
    storage->Add(std::make_unique<TCertificate>(X509Ptr(sk_X509_shift(extraOwner.get())), nullptr));
  return storage;
}

std::string TCertificateStorage::ToPkcs12(const std::string& password) const {
  const TCertificate& first = First();
  if (!first.HasPrivateKey()) throw ECertificateError("The first certificate of the storage has no private key");
  X509StackPtr extra(sk_X509_new_null());
  if (!extra) ThrowOpenSslError("Out of memory");
  for (std::size_t i = 1; i < certificates_.size(); ++i) {
    // The stack's free drops one reference per certificate, so each gets an extra one here;
    // without it, freeing extra would free certificates the storage still owns.
    if (X509_up_ref(certificates_[i]->Cert()) != 1) ThrowOpenSslError("Could not reference a certificate");
    if (sk_X509_push(extra.get(), certificates_[i]->Cert()) <= 0) {
      // A failed push leaves the certificate outside the stack, so the reference taken for it is
      // dropped here.
      X509_free(certificates_[i]->Cert());
      ThrowOpenSslError("Out of memory");
    }
  }
  // Zero algorithm ids take OpenSSL 3's defaults: AES-256-CBC with PBKDF2 and a SHA-256 MAC.
  Pkcs12Ptr p12(PKCS12_create(password.c_str(), nullptr, first.Key(), first.Cert(), extra.get(), 0, 0, 0, 0, 0));
  if (!p12) ThrowOpenSslError("Could not build the PKCS#12 file");
  unsigned char* der = nullptr;
  // With der null, i2d_PKCS12 allocates the buffer itself; it is copied into out and then released
  // with OPENSSL_free.
  const int size = i2d_PKCS12(p12.get(), &der);
  if (size <= 0) ThrowOpenSslError("Could not encode the PKCS#12 file");
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

}  // namespace kestrane
