#pragma once
// The TLS side of the server: a context holding the server certificate and key (TLS 1.2 at least), and
// the alert watch that turns every TLS alert of a connection into an error report.

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "server/certificates/Certificate.h"

namespace kestrane {

std::shared_ptr<boost::asio::ssl::context> MakeServerTlsContext(const TCertificate& certificate);

// "SSL Error - Code: %d, IsFatal: %s, Remote: %s"
std::string SslAlertText(int code, bool fatal, bool remote);

using TSslAlertSink = std::function<void(const std::string& text)>;
// Every alert sent or received on ssl (except the normal close notice) goes to sink, which must outlive
// the connection's TLS session.
void WatchSslAlerts(SSL* ssl, TSslAlertSink* sink);

}  // namespace kestrane
