/*
 * Builds a two-level chain with OpenSSL: a self-signed CA on a fresh P-256 key, then a localhost
 * server certificate on a second key, signed with the CA key. NewCert picks CA or leaf extensions
 * by whether an issuer is given, and Pem renders a certificate through a memory BIO. Any failure
 * in key generation, extension building or signing throws runtime_error.
 */
#include "server/net/TestPki.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace kestrane::test {

namespace {

EvpPkeyPtr NewKey() {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) throw std::runtime_error("EC key generation failed");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  // The extension is copied into the certificate, so the local one is freed after adding it.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509Ptr NewCert(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour back until 24 hours ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // With no issuer the certificate names itself as issuer and, in MakeTestPki, is signed with its
  // own key.
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
  return cert;
}

std::string Pem(X509* cert) {
  // The PEM text lives in the BIO and is copied into the returned string before the BIO is freed.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

TTestPki MakeTestPki(const std::filesystem::path& folder, const char* caName) {
  EvpPkeyPtr caKey = NewKey();
  X509Ptr ca = NewCert(caName, caKey.get(), nullptr, caKey.get(), 1);
  EvpPkeyPtr serverKey = NewKey();
  X509Ptr server = NewCert("localhost", serverKey.get(), ca.get(), caKey.get(), 2);
  TTestPki pki;
  pki.caPem = Pem(ca.get());
  pki.caFile = folder / "test_ca.pem";
  // The temporary stream closes at the end of the statement, so the file is complete when this
  // returns.
  std::ofstream(pki.caFile) << pki.caPem;
  // The CA key is dropped here, so no further certificate can be signed by this CA.
  pki.server = std::make_shared<TCertificate>(std::move(server), std::move(serverKey));
  return pki;
}

}  // namespace kestrane::test
