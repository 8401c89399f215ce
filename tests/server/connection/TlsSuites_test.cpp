// Which TLS 1.2 cipher suites the server's context agrees to, asked by a real OpenSSL client that offers
// one suite at a time: only forward-secret AEAD suites pass, for the agent's own RSA certificate and an
// ECDSA one, and TLS 1.3 is served as before.

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <memory>
#include <set>
#include <string>

#include "fixtures/net/TestPki.h"
#include "server/certificates/Certificates.h"
#include "server/connection/TlsContext.h"
#include "support/TempDir.h"

namespace kestrane::test {
namespace {

struct TSslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using TSsl = std::unique_ptr<SSL, TSslDeleter>;
using TSslCtx = std::unique_ptr<SSL_CTX, TSslDeleter>;

// The suite a client offering only `suite` (TLS 1.2) or TLS 1.3 agrees on with the server, or "" when
// the handshake fails. Both ends run in memory over a BIO pair, stepped in turn until neither moves.
std::string Negotiate(SSL_CTX* server, const std::string& suite, bool tls13 = false) {
  TSslCtx clientCtx(SSL_CTX_new(TLS_client_method()));
  if (tls13) {
    SSL_CTX_set_min_proto_version(clientCtx.get(), TLS1_3_VERSION);
  } else {
    SSL_CTX_set_max_proto_version(clientCtx.get(), TLS1_2_VERSION);
    // Level 0 lets the client offer even the weakest suites this OpenSSL still knows.
    if (SSL_CTX_set_cipher_list(clientCtx.get(), (suite + ":@SECLEVEL=0").c_str()) != 1) return "";
  }
  TSsl client(SSL_new(clientCtx.get()));
  TSsl serverSsl(SSL_new(server));
  BIO* clientBio = nullptr;
  BIO* serverBio = nullptr;
  BIO_new_bio_pair(&clientBio, 0, &serverBio, 0);
  SSL_set_bio(client.get(), clientBio, clientBio);
  SSL_set_bio(serverSsl.get(), serverBio, serverBio);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(serverSsl.get());
  bool clientDone = false;
  bool serverDone = false;
  for (int step = 0; step < 32 && !(clientDone && serverDone); ++step) {
    const auto advance = [](SSL* ssl, bool& done) {
      if (done) return true;
      const int result = SSL_do_handshake(ssl);
      if (result == 1) return done = true;
      const int error = SSL_get_error(ssl, result);
      return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    };
    if (!advance(client.get(), clientDone) || !advance(serverSsl.get(), serverDone)) return "";
  }
  if (!clientDone || !serverDone) return "";
  return SSL_CIPHER_get_name(SSL_get_current_cipher(client.get()));
}

// Every TLS 1.2 suite the client's OpenSSL can offer.
std::set<std::string> AllTls12Suites() {
  TSslCtx ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_cipher_list(ctx.get(), "ALL:COMPLEMENTOFALL:@SECLEVEL=0");
  TSsl ssl(SSL_new(ctx.get()));
  std::set<std::string> names;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl.get());
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const std::string name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
    if (name.rfind("TLS_", 0) != 0) names.insert(name);  // the TLS 1.3 suites have names of their own
  }
  return names;
}

struct TKeyCase {
  const char* name;
  bool agentCertificate;  // the agent's own RSA certificate; otherwise the test PKI's ECDSA one
  std::set<std::string> accepted;
};

const TKeyCase kKeyCases[] = {
    {"AgentRsa", true, {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-CHACHA20-POLY1305"}},
    {"Ecdsa", false,
     {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-CHACHA20-POLY1305"}},
};

class TlsSuites : public ::testing::TestWithParam<TKeyCase> {
 protected:
  std::shared_ptr<boost::asio::ssl::context> Context() {
    if (!GetParam().agentCertificate) return MakeServerTlsContext(*MakeTestPki(dir_.path()).server);
    const auto ca = CreateCACertificate();
    return MakeServerTlsContext(*CreateServerCertificate(*ca, dir_.path(), {}));
  }
  TempDir dir_;
};

TEST_P(TlsSuites, OnlyForwardSecretAeadSuitesAreAgreedToInTls12) {
  const auto context = Context();
  const auto all = AllTls12Suites();
  ASSERT_GT(all.size(), 20u) << "the client must offer the weak suites too";
  std::set<std::string> accepted;
  for (const auto& suite : all) {
    const std::string agreed = Negotiate(context->native_handle(), suite);
    if (agreed.empty()) continue;
    EXPECT_EQ(agreed, suite);
    accepted.insert(agreed);
  }
  EXPECT_EQ(accepted, GetParam().accepted);
}

TEST_P(TlsSuites, Tls13IsServedAsBefore) {
  const auto context = Context();
  EXPECT_EQ(Negotiate(context->native_handle(), "", true), "TLS_AES_256_GCM_SHA384");
}

INSTANTIATE_TEST_SUITE_P(Keys, TlsSuites, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane::test
