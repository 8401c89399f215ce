/*
 * Tests the subscriber's DecryptSecret, which opens a base64 CMS EnvelopedData message with the
 * manager's session certificate. SetUp sends an "about" request through the DispatcherHarness and
 * keeps the handler it produced. Each test then sets SessionCertificate or leaves it out, builds
 * input with EncryptFor, and checks both the returned text and what went out on the connection. On
 * success the plaintext comes back and nothing is sent. Every failure case returns empty text and
 * sends an error beginning with kPrefix, and the bad-input cases also check that the request stays
 * open.
 */
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "server/certificates/EnvelopedData.h"
#include "server/support/DispatcherHarness.h"

namespace kestrane {
namespace {

using test::DispatcherHarness;

// Builds a self-signed certificate with a fresh 2048-bit key, valid for one hour; X509_set_version
// takes 2 to mean version 3.
std::unique_ptr<TCertificate> MakeCertificate(const char* commonName) {
  EvpPkeyPtr key(EVP_RSA_gen(2048));
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 4242);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509_sign(cert.get(), key.get(), EVP_sha256());
  return std::make_unique<TCertificate>(std::move(cert), std::move(key));
}

// What a page does: CMS EnvelopedData for the session certificate, DER, base64.
std::string EncryptFor(const TCertificate& recipient, const std::string& secret) {
  // The stack does not take ownership of the certificate: sk_X509_free below frees only the stack,
  // and the certificate stays with recipient.
  STACK_OF(X509)* recipients = sk_X509_new_null();
  sk_X509_push(recipients, recipient.Cert());
  BIO* in = BIO_new_mem_buf(secret.data(), static_cast<int>(secret.size()));
  // CMS_BINARY leaves the bytes untranslated, so the secret arrives exactly as given.
  CMS_ContentInfo* cms = CMS_encrypt(recipients, in, EVP_aes_256_cbc(), CMS_BINARY);
  BIO* der = BIO_new(BIO_s_mem());
  i2d_CMS_bio(der, cms);
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(der, &bytes);
  // Makes room for 4 × ceil(size / 3) base64 characters plus the NUL that EVP_EncodeBlock writes;
  // e.g. 300 DER bytes need 400 characters in a 401-byte buffer, which is cut back to 400.
  std::string out(static_cast<std::size_t>(4 * ((size + 2) / 3)) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes), static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  BIO_free(der);
  CMS_ContentInfo_free(cms);
  BIO_free(in);
  sk_X509_free(recipients);
  return out;
}

class EnvelopedDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.Text(R"({"id": "job", "type": "about"})");
    handler = harness.Last();
  }
  // Returns the last text sent on the connection, or empty if nothing was sent.
  std::string ErrorReply() {
    const auto texts = harness.connection->Texts();
    return texts.empty() ? std::string{} : texts.back();
  }
  // The start of the error reply. rfind(kPrefix, 0) == 0 checks that the reply begins with it,
  // whatever reason follows.
  static constexpr const char* kPrefix =
      R"({ "id" : "NO_ID", "type" : "error", "data" : "Decrypting File Password: Could not decrypt the message. \r\nEDecryptError: )";

  DispatcherHarness harness;
  std::shared_ptr<TSubscriber> handler;
};

TEST_F(EnvelopedDataTest, TheSessionKeyOpensASecretSentForIt) {
  harness.manager->SessionCertificate = MakeCertificate("session");
  // The secret contains bytes above 0x7F, to check that they come back unchanged.
  const std::string secret = "p\xC3\xA4ssw0rd";
  EXPECT_EQ(handler->DecryptSecret(EncryptFor(*harness.manager->SessionCertificate, secret)), secret);
  EXPECT_TRUE(harness.connection->Texts().empty());
}

TEST_F(EnvelopedDataTest, ASecretForAnotherCertificateGivesEmptyTextAndTheError) {
  harness.manager->SessionCertificate = MakeCertificate("session");
  const auto other = MakeCertificate("someone else");
  // The secret is encrypted for a different certificate, so the session key cannot open it.
  EXPECT_EQ(handler->DecryptSecret(EncryptFor(*other, "secret")), "");
  EXPECT_EQ(ErrorReply().rfind(kPrefix, 0), 0u) << ErrorReply();
}

struct BadInputCase {
  const char* name;
  const char* input;
  friend void PrintTo(const BadInputCase& row, std::ostream* os) { *os << ::testing::PrintToString(row.name); }
};

class EnvelopedDataBadInputTest : public EnvelopedDataTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(EnvelopedDataBadInputTest, GivesEmptyTextAndTheError) {
  harness.manager->SessionCertificate = MakeCertificate("session");
  EXPECT_EQ(handler->DecryptSecret(GetParam().input), "");
  EXPECT_EQ(ErrorReply().rfind(kPrefix, 0), 0u) << ErrorReply();
  EXPECT_FALSE(handler->Finished()) << "a failed decryption does not end the request";
}

INSTANTIATE_TEST_SUITE_P(Table, EnvelopedDataBadInputTest,
                         ::testing::Values(BadInputCase{"NotBase64", "%%%not base64%%%"}, BadInputCase{"Empty", ""},
                                           BadInputCase{"Base64OfGarbage", "aGVsbG8gd29ybGQ="}),
                         [](const auto& info) { return info.param.name; });

// SessionCertificate is never set here, so there is no key to decrypt with.
TEST_F(EnvelopedDataTest, WithoutASessionCertificateDecryptionFails) {
  const auto cert = MakeCertificate("session");
  EXPECT_EQ(handler->DecryptSecret(EncryptFor(*cert, "secret")), "");
  EXPECT_EQ(ErrorReply().rfind(kPrefix, 0), 0u) << ErrorReply();
}

}  // namespace
}  // namespace kestrane
