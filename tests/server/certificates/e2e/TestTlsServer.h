#pragma once
// A minimal HTTP(S) + WebSocket server on 127.0.0.1 for the end-to-end tests, standing in for the
// agent's server: it loads its certificate and key from memory, answers GET with a page of the test's
// choosing, and records every WebSocket text message (which it echoes) and every failed handshake.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace kestrane::testing {

class TTestTlsServer {
 public:
  using TPage = std::function<std::string(const std::string& target)>;

  // TLS when certPem is not empty, plain HTTP otherwise.
  TTestTlsServer(const std::string& certPem, const std::string& keyPem, TPage page);
  ~TTestTlsServer();
  TTestTlsServer(const TTestTlsServer&) = delete;
  TTestTlsServer& operator=(const TTestTlsServer&) = delete;

  unsigned short Port() const { return port_; }

  // The first request target (or WebSocket message when `webSocket`) that `accept` takes, waiting up to
  // `timeout`.
  std::optional<std::string> WaitFor(bool webSocket, const std::function<bool(const std::string&)>& accept,
                                     std::chrono::seconds timeout);
  int FailedHandshakes();

 private:
  void AcceptLoop();
  void Serve(boost::asio::ip::tcp::socket socket);
  template <class TStream>
  void ServeHttp(TStream& stream);
  void Record(std::vector<std::string>& into, const std::string& text);

  boost::asio::io_context io_;
  std::optional<boost::asio::ssl::context> tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  TPage page_;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<int> openSockets_;
  std::vector<std::string> targets_;
  std::vector<std::string> messages_;
  int failedHandshakes_ = 0;
  std::vector<std::thread> connections_;
  std::thread acceptThread_;
};

}  // namespace kestrane::testing
