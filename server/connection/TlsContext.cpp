#include "server/connection/TlsContext.h"

#include <fmt/format.h>
#include <openssl/err.h>

#include "core/Exceptions.h"

namespace kestrane {

namespace {

// TLS 1.2 suites with forward secrecy and authenticated encryption only, for RSA and ECDSA keys; no CBC,
// no SHA-1, no static RSA key exchange. TLS 1.3 has its own list, left at OpenSSL's.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Asio keeps its own data in the SSL object's app data, so the sink has an index of its own.
int SinkIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void AlertCallback(const SSL* ssl, int where, int value) {
  if ((where & SSL_CB_ALERT) == 0) return;
  const int code = value & 0xff;
  const bool fatal = (value >> 8) == SSL3_AL_FATAL;
  if (code == SSL3_AD_CLOSE_NOTIFY && !fatal) return;
  auto* sink = static_cast<TSslAlertSink*>(SSL_get_ex_data(ssl, SinkIndex()));
  if (sink != nullptr && *sink) (*sink)(SslAlertText(code, fatal, (where & SSL_CB_READ) != 0));
}

}  // namespace

std::string SslAlertText(int code, bool fatal, bool remote) {
  return fmt::format("SSL Error - Code: {}, IsFatal: {}, Remote: {}", code, fatal ? "true" : "false",
                     remote ? "true" : "false");
}

std::shared_ptr<boost::asio::ssl::context> MakeServerTlsContext(const TCertificate& certificate) {
  if (certificate.Cert() == nullptr || !certificate.HasPrivateKey())
    throw Exception("The server certificate has no private key");
  auto context = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1) {
    ERR_clear_error();
    throw Exception("The server's TLS cipher suites cannot be set");
  }
  if (SSL_CTX_use_certificate(ctx, certificate.Cert()) != 1 || SSL_CTX_use_PrivateKey(ctx, certificate.Key()) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    throw Exception("The server certificate and its key cannot be used");
  }
  SSL_CTX_set_info_callback(ctx, &AlertCallback);
  // An idle page keeps no record buffers: they are taken while a record is read or written.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  // Resumption goes by tickets, which the page keeps; a cache here would hold every page's session
  // (some KB each) long after the page has gone.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  return context;
}

void WatchSslAlerts(SSL* ssl, TSslAlertSink* sink) { SSL_set_ex_data(ssl, SinkIndex(), sink); }

}  // namespace kestrane
