#pragma once
// A blocking WebSocket client for the server tests, over plain TCP or TLS, with a chosen Origin header.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace kestrane::test {

struct TWsClientOptions {
  std::string path = "/";
  std::optional<std::string> origin = std::string("https://page.example");
  std::string originName = "Origin";   // how the header is spelled on the wire
  const std::string* trustedCaPem = nullptr;  // set: TLS, trusting this CA
  std::string host = "127.0.0.1";
  int readTimeoutSeconds = 20;  // a blocking read gives up after this
};

struct TWsMessage {
  bool binary = false;
  std::string data;
};

class TWsClient {
 public:
  TWsClient(std::uint16_t port, TWsClientOptions options = {});
  ~TWsClient();

  // The TCP connection, TLS and the upgrade; throws when any of them fails.
  void Connect();
  TWsMessage Read();
  std::string ReadText() { return Read().data; }
  void WriteText(const std::string& text);
  // One binary message sent as these frames.
  void WriteFragments(const std::vector<std::string>& fragments, bool binary = true);
  // Reads until the server closes: its close code, kDropped when the connection ended without one, or
  // kTimedOut when nothing came.
  static constexpr int kDropped = -1;
  static constexpr int kTimedOut = -2;
  int WaitClose();
  // Part of one message; fin ends it.
  void WriteSome(const std::string& data, bool fin, bool binary = true);
  void Close();

 private:
  template <class Fn>
  decltype(auto) With(Fn&& fn);

  std::uint16_t port_;
  TWsClientOptions options_;
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
  std::unique_ptr<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> plain_;
  std::unique_ptr<boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>>> secure_;
};

}  // namespace kestrane::test
