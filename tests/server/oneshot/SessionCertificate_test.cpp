/*
 * Tests the session_certificate request: each page's dispatcher gets its own certificate, issued
 * by an authority held in a TCertificateStorage that the suite creates once and hands to every
 * TMiscPage. The reply carries the certificate as PEM and its public key as a bare RSA block with
 * CR LF line breaks. A helper encrypts a secret for the certificate as CMS EnvelopedData, so the
 * dispatcher's decryption can be checked end to end. Without an authority the request fails and no
 * certificate is kept.
 */
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "core/Bytes.h"
#include "server/certificates/CertificatePem.h"
#include "server/certificates/CertificateStorage.h"
#include "server/certificates/Certificates.h"
#include "server/oneshot/MiscPage.h"

namespace kestrane {
namespace {

using test::TMiscPage;

constexpr const char* kBegin = "-----BEGIN RSA PUBLIC KEY-----";
constexpr const char* kEnd = "-----END RSA PUBLIC KEY-----";

// The lines of the block, split at CR LF only.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // For "a\r\nb\r\n" this gives "a", "b" and a final empty string, so a trailing line break shows
  // up as an empty last line.
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) lines.push_back(text.substr(at, end - at));
  lines.push_back(text.substr(at));
  return lines;
}

// What a page does with the certificate: CMS EnvelopedData for it, DER, base64.
std::string EncryptFor(X509* recipient, const std::string& secret) {
  // sk_X509_free frees only the stack, not the pushed certificate, which stays owned by the
  // caller.
  const auto freeStack = [](STACK_OF(X509) * stack) { sk_X509_free(stack); };
  std::unique_ptr<STACK_OF(X509), decltype(freeStack)> recipients(sk_X509_new_null(), freeStack);
  sk_X509_push(recipients.get(), recipient);
  std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(secret.data(), static_cast<int>(secret.size())), &BIO_free);
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_encrypt(recipients.get(), in.get(), EVP_aes_256_cbc(), CMS_BINARY), &CMS_ContentInfo_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> der(BIO_new(BIO_s_mem()), &BIO_free);
  i2d_CMS_bio(der.get(), cms.get());
  char* bytes = nullptr;
  // BIO_get_mem_data points into the BIO's own buffer, so the bytes are encoded before der frees
  // that buffer on return.
  const long size = BIO_get_mem_data(der.get(), &bytes);
  return Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(size)));
}

class SessionCertificateTest : public ::testing::Test {
 protected:
  // The authority is created once before the suite's first test and shared by all of them through
  // authority_; TearDownTestSuite deletes it after the last test.
  static void SetUpTestSuite() {
    authority_ = new TCertificateStorage();
    authority_->Add(CreateCACertificate());
  }
  static void TearDownTestSuite() {
    delete authority_;
    authority_ = nullptr;
  }
  static TCertificateStorage* authority_;
};
TCertificateStorage* SessionCertificateTest::authority_ = nullptr;

TEST_F(SessionCertificateTest, OneCertificatePerConnectionIssuedByTheAuthority) {
  TMiscPage first({}, authority_);
  const Json a = first.Data("session_certificate")["result"];
  // Asking twice on one connection returns the same certificate and key.
  const Json again = first.Data("session_certificate")["result"];
  EXPECT_EQ(a, again);
  TMiscPage second({}, authority_);
  const Json b = second.Data("session_certificate")["result"];
  // A second page gets a different certificate and key from the same authority.
  EXPECT_NE(a["certificate"], b["certificate"]);
  EXPECT_NE(a["public_key"], b["public_key"]);

  // The certificate is the one the dispatcher holds, and the authority's chain verifies it.
  const X509Ptr cert = CertificateFromPem(a["certificate"].get<std::string>());
  // X509_cmp returns 0 only when the parsed certificate equals the one stored on the dispatcher.
  EXPECT_EQ(X509_cmp(cert.get(), first.manager->SessionCertificate->Cert()), 0);
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
  // The authority's first certificate is the only trust anchor, so verification succeeds only if
  // that authority issued the session certificate.
  X509_STORE_add_cert(store.get(), authority_->First().Cert());
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> verify(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
  X509_STORE_CTX_init(verify.get(), store.get(), cert.get(), nullptr);
  EXPECT_EQ(X509_verify_cert(verify.get()), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(verify.get()));
}

TEST_F(SessionCertificateTest, ThePublicKeyIsTheBareRsaKeyInLinesOfSixtyFour) {
  TMiscPage page({}, authority_);
  const Json result = page.Data("session_certificate")["result"];
  const auto lines = CrLfLines(result["public_key"].get<std::string>());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), kBegin);
  EXPECT_EQ(lines.back(), kEnd);  // and no line break after it
  std::string base64;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 64u);
    if (i + 2 < lines.size()) {
      EXPECT_EQ(lines[i].size(), 64u) << "only the last line may be shorter";
    }
    EXPECT_EQ(lines[i].find('\n'), std::string::npos);
    base64 += lines[i];
  }
  const auto der = Base64Decode(base64);
  ASSERT_TRUE(der);
  const unsigned char* in = der->data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_PublicKey(EVP_PKEY_RSA, nullptr, &in, static_cast<long>(der->size())), &EVP_PKEY_free);
  ASSERT_NE(key, nullptr) << "not a PKCS#1 RSAPublicKey";
  // in must stop exactly at the end of the DER, so no bytes trail the key.
  EXPECT_EQ(in, der->data() + der->size());
  const X509Ptr cert = CertificateFromPem(result["certificate"].get<std::string>());
  // The key must be the same one that the certificate carries.
  EXPECT_EQ(EVP_PKEY_eq(key.get(), X509_get0_pubkey(cert.get())), 1);
}

TEST_F(SessionCertificateTest, ASecretEncryptedForTheCertificateIsOpenedByTheDispatcher) {
  TMiscPage page({}, authority_);
  const Json result = page.Data("session_certificate")["result"];
  const X509Ptr cert = CertificateFromPem(result["certificate"].get<std::string>());
  // The dispatcher must recover the plain secret from the base64 CMS blob made for its own
  // certificate.
  EXPECT_EQ(page.manager->DecryptEnvelopedData(EncryptFor(cert.get(), "printer password")), "printer password");
}

TEST_F(SessionCertificateTest, WithoutAnAuthorityTheRequestFails) {
  TMiscPage page;
  // A page without an authority gets this error text.
  EXPECT_EQ(page.Error("session_certificate"), "The certificate authority is not available.");
  EXPECT_EQ(page.manager->SessionCertificate, nullptr);
}

}  // namespace
}  // namespace kestrane
