/*
 * Wraps one Beast WebSocket stream, plain or TLS, chosen in the constructor by whether a CA PEM
 * was given. With sends each operation to whichever stream exists, so each method is one generic
 * lambda. Connect must come first: it makes the TCP connection, sets a receive timeout, runs the
 * TLS handshake when secure, then performs the upgrade carrying the Origin header. Every call
 * blocks on the caller's thread.
 */
#include "server/net/WsClient.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>

namespace kestrane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

TWsClient::TWsClient(std::uint16_t port, TWsClientOptions options) : port_(port), options_(std::move(options)) {
  if (options_.trustedCaPem != nullptr) {
    tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    tls_->add_certificate_authority(asio::buffer(*options_.trustedCaPem));
    tls_->set_verify_mode(asio::ssl::verify_peer);
    secure_ = std::make_unique<websocket::stream<asio::ssl::stream<tcp::socket>>>(io_, *tls_);
  } else {
    plain_ = std::make_unique<websocket::stream<tcp::socket>>(io_);
  }
}

TWsClient::~TWsClient() = default;

template <class Fn>
decltype(auto) TWsClient::With(Fn&& fn) {
  // Exactly one stream is set; both calls must return one type for decltype(auto) to compile.
  if (secure_) return fn(*secure_);
  return fn(*plain_);
}

void TWsClient::Connect() {
  With([&](auto& ws) {
    auto& socket = beast::get_lowest_layer(ws);
    socket.connect(tcp::endpoint(asio::ip::make_address(options_.host), port_));
    socket.set_option(tcp::no_delay(true));
    // Blocking reads give up instead of hanging a broken test.
    timeval timeout{options_.readTimeoutSeconds, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Only the TLS type has this step; SNI and the name check use localhost, which the test
    // certificate lists, though the socket connects to an address.
    if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, websocket::stream<tcp::socket>>) {
      SSL_set_tlsext_host_name(ws.next_layer().native_handle(), "localhost");
      ws.next_layer().set_verify_callback(asio::ssl::host_name_verification("localhost"));
      ws.next_layer().handshake(asio::ssl::stream_base::client);
    }
    ws.set_option(websocket::stream_base::decorator([this](websocket::request_type& request) {
      // The header goes out under originName, or not at all when origin has no value.
      if (options_.origin) request.set(options_.originName, *options_.origin);
    }));
    // 0 lifts Beast's message size limit, so large replies are read whole.
    ws.read_message_max(0);
    ws.handshake("localhost", options_.path);
  });
}

TWsMessage TWsClient::Read() {
  return With([](auto& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return TWsMessage{ws.got_binary(), beast::buffers_to_string(buffer.data())};
  });
}

void TWsClient::WriteText(const std::string& text) {
  With([&](auto& ws) {
    ws.text(true);
    ws.write(asio::buffer(text));
  });
}

void TWsClient::WriteFragments(const std::vector<std::string>& fragments, bool binary) {
  With([&](auto& ws) {
    ws.binary(binary);
    // fin is true only on the last piece, so e.g. three fragments give frames with fin false,
    // false, true, forming one message; an empty vector sends nothing.
    for (std::size_t i = 0; i < fragments.size(); ++i) ws.write_some(i + 1 == fragments.size(), asio::buffer(fragments[i]));
  });
}

void TWsClient::WriteSome(const std::string& data, bool fin, bool binary) {
  With([&](auto& ws) {
    ws.binary(binary);
    ws.write_some(fin, asio::buffer(data));
  });
}

int TWsClient::WaitClose() {
  return With([](auto& ws) {
    try {
      for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
      }
    } catch (const beast::system_error& error) {
      // The server's close frame surfaces as closed and its code is returned; SO_RCVTIMEO expiry
      // shows as EAGAIN or timed_out; any other error counts as kDropped.
      if (error.code() == websocket::error::closed) return static_cast<int>(ws.reason().code);
      if (error.code() == boost::system::errc::resource_unavailable_try_again ||
          error.code() == boost::system::errc::timed_out)
        return kTimedOut;
    }
    return kDropped;
  });
}

void TWsClient::Close() {
  With([](auto& ws) {
    beast::error_code ignored;
    // Errors are ignored, so Close also works on a connection that is already gone.
    ws.close(websocket::close_code::normal, ignored);
  });
}

}  // namespace kestrane::test
