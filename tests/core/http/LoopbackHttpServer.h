#pragma once
// A small HTTP(S) server on 127.0.0.1 for client tests: it records every request and answers with what
// the test's handler says, including broken answers (no reply, a body cut short).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace kestrane::test {

struct TSeenRequest {
  std::string method;
  std::string target;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string serverName;                      // TLS server_name, empty when none was sent

  std::string Header(const std::string& lowerName) const {
    const auto it = headers.find(lowerName);
    return it == headers.end() ? std::string{} : it->second;
  }
  bool Has(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
};

struct TReply {
  // Stall: the full length is announced, half the body is sent, then nothing more until the client goes.
  enum class Kind { Normal, CloseWithoutReply, CutBody, Stall };
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  Kind kind = Kind::Normal;
};

class TLoopbackHttpServer {
 public:
  using THandler = std::function<TReply(const TSeenRequest& request, std::size_t index)>;
  explicit TLoopbackHttpServer(THandler handler, std::shared_ptr<boost::asio::ssl::context> tls = nullptr);
  ~TLoopbackHttpServer();

  std::uint16_t Port() const { return port_; }
  std::vector<TSeenRequest> Requests();

 private:
  void Loop();
  template <class Stream>
  void Serve(Stream& stream, const std::string& serverName);

  THandler handler_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::mutex lock_;
  std::vector<TSeenRequest> requests_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A loopback port whose connections are queued by the kernel but never accepted, so a request is taken
// and never answered. With `full`, one connection of its own fills the queue first: a further client
// then cannot even connect.
class TSilentPort {
 public:
  explicit TSilentPort(bool full = false);
  ~TSilentPort();
  TSilentPort(const TSilentPort&) = delete;
  TSilentPort& operator=(const TSilentPort&) = delete;

  std::uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kestrane::test
