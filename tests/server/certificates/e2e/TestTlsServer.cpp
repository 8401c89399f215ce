/*
 * Serves one HTTP request per loopback connection, over TLS when a certificate was given, for the
 * end-to-end tests. The constructor binds a port the kernel picks and starts the accept thread;
 * each accepted socket gets its own thread running Serve, which handshakes if needed and hands the
 * stream to ServeHttp. Request targets and WebSocket messages go through Record into lists guarded
 * by mutex_, whose condition variable wakes WaitFor. The destructor sets stopping_ and shuts every
 * tracked descriptor down so blocked threads return, then joins them.
 */
#include "TestTlsServer.h"

#include <sys/socket.h>

#include <algorithm>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace kestrane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

TTestTlsServer::TTestTlsServer(const std::string& certPem, const std::string& keyPem, TPage page)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), page_(std::move(page)) {
  if (!certPem.empty()) {
    tls_.emplace(asio::ssl::context::tls_server);
    tls_->use_certificate_chain(asio::buffer(certPem));
    tls_->use_private_key(asio::buffer(keyPem), asio::ssl::context::pem);
  }
  port_ = acceptor_.local_endpoint().port();
  // Started last, once the context, acceptor and port it relies on are set.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TTestTlsServer::~TTestTlsServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Shutting the descriptors down wakes the blocked accept and reads.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
  }
  acceptThread_.join();
  // Read without the lock because the accept thread has returned, so no connection can be added
  // anymore.
  for (auto& connection : connections_) connection.join();
}

void TTestTlsServer::AcceptLoop() {
  while (true) {
    beast::error_code error;
    tcp::socket socket(io_);
    acceptor_.accept(socket, error);
    // Taken after accept returns, so checking stopping_ and registering the socket form one step
    // the destructor cannot slip between.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // A failed accept that is not a stop is ignored and the loop accepts again.
    if (error) continue;
    openSockets_.push_back(socket.native_handle());
    connections_.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
  }
}

void TTestTlsServer::Record(std::vector<std::string>& into, const std::string& text) {
  std::lock_guard lock(mutex_);
  into.push_back(text);
  changed_.notify_all();
}

template <class TStream>
void TTestTlsServer::ServeHttp(TStream& stream) {
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  http::read(stream, buffer, request);
  // The target is recorded before any reply, so WaitFor sees it even if writing the response later
  // fails.
  Record(targets_, std::string(request.target()));
  if (websocket::is_upgrade(request)) {
    websocket::stream<TStream&> ws(stream);
    ws.accept(request);
    // The echo loop ends only when a read or write throws, as when the peer closes or the
    // destructor shuts the socket; the catch in Serve then ends the connection.
    while (true) {
      beast::flat_buffer message;
      ws.read(message);
      Record(messages_, beast::buffers_to_string(message.data()));
      ws.text(true);
      // Every reply is sent as a text frame, whatever frame type arrived.
      ws.write(message.data());
    }
  }
  http::response<http::string_body> response{http::status::ok, request.version()};
  response.set(http::field::content_type, "text/html; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.body() = page_(std::string(request.target()));
  response.keep_alive(false);
  response.prepare_payload();
  http::write(stream, response);
}

void TTestTlsServer::Serve(tcp::socket socket) {
  try {
    if (!tls_) {
      ServeHttp(socket);
    } else {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls_);
      beast::error_code error;
      stream.handshake(asio::ssl::stream_base::server, error);
      if (error) {
        std::lock_guard lock(mutex_);
        // A refused handshake is counted rather than thrown, so a test can tell that a client
        // rejected the certificate.
        ++failedHandshakes_;
        changed_.notify_all();
      } else {
        ServeHttp(stream);
        stream.shutdown(error);
      }
    }
  } catch (const std::exception&) {
    // The peer went away or the server stops: the connection just ends.
  }
  // Forgotten before it is closed, so the stop never shuts down a reused descriptor.
  std::lock_guard lock(mutex_);
  openSockets_.erase(std::remove(openSockets_.begin(), openSockets_.end(), socket.native_handle()), openSockets_.end());
  beast::error_code ignored;
  socket.close(ignored);
}

std::optional<std::string> TTestTlsServer::WaitFor(bool webSocket, const std::function<bool(const std::string&)>& accept,
                                                   std::chrono::seconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // The predicate runs under the lock on each notify and copies the first accepted entry, so a
  // match recorded before the call is found at once; on timeout found stays empty.
  changed_.wait_for(lock, timeout, [&] {
    const auto& list = webSocket ? messages_ : targets_;
    const auto it = std::find_if(list.begin(), list.end(), accept);
    if (it != list.end()) found = *it;
    return found.has_value();
  });
  return found;
}

int TTestTlsServer::FailedHandshakes() {
  std::lock_guard lock(mutex_);
  return failedHandshakes_;
}

}  // namespace kestrane::testing
