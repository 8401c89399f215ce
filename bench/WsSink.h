#pragma once
// A WebSocket peer that takes one page's upgrade and then only discards what comes, reading the socket
// (or TLS) in 1 MB pieces: what the bench's page can send when the other end costs nothing, so a
// figure of the agent's upload can be told apart from a limit of the page's own.

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "server/certificates/Certificate.h"
#include "server/connection/TlsContext.h"

namespace kestrane::bench {

class TWsSink {
 public:
  // `certificate` set: the page comes over TLS with it.
  explicit TWsSink(const TCertificate* certificate) {
    if (certificate != nullptr) tls_ = MakeServerTlsContext(*certificate);
    acceptor_.open(boost::asio::ip::tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { Serve(); });
  }
  ~TWsSink() {
    // A listening socket shut down wakes the accept that waits on it; closing it alone would not.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  TWsSink(const TWsSink&) = delete;
  TWsSink& operator=(const TWsSink&) = delete;

  std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  template <class Ws>
  static void Drain(Ws& ws) {
    ws.accept();
    std::vector<char> buffer(1 << 20);
    boost::system::error_code error;
    while (!error) ws.next_layer().read_some(boost::asio::buffer(buffer), error);
  }

  void Serve() {
    namespace websocket = boost::beast::websocket;
    using tcp = boost::asio::ip::tcp;
    // One page at a time, until the sink goes.
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket(io_);
      acceptor_.accept(socket, error);
      if (error) return;
      try {
        if (tls_) {
          websocket::stream<boost::asio::ssl::stream<tcp::socket>> ws(std::move(socket), *tls_);
          ws.next_layer().handshake(boost::asio::ssl::stream_base::server);
          Drain(ws);
        } else {
          websocket::stream<tcp::socket> ws(std::move(socket));
          Drain(ws);
        }
      } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): a page that leaves ends its turn
      }
    }
  }

  boost::asio::io_context io_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

}  // namespace kestrane::bench
