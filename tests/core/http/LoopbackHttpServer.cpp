#include "core/http/LoopbackHttpServer.h"

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace kestrane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

TLoopbackHttpServer::TLoopbackHttpServer(THandler handler, std::shared_ptr<asio::ssl::context> tls)
    : handler_(std::move(handler)), tls_(std::move(tls)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] { Loop(); });
}

TLoopbackHttpServer::~TLoopbackHttpServer() {
  stopping_ = true;
  boost::system::error_code ignored;
  // Wake the blocking accept with a connection of our own.
  tcp::socket poke(io_);
  poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ignored);
  thread_.join();
}

std::vector<TSeenRequest> TLoopbackHttpServer::Requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

void TLoopbackHttpServer::Loop() {
  while (!stopping_) {
    tcp::socket socket(io_);
    boost::system::error_code error;
    acceptor_.accept(socket, error);
    if (error || stopping_) continue;
    try {
      if (tls_) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
        stream.handshake(asio::ssl::stream_base::server);
        const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
        Serve(stream, name != nullptr ? name : "");
      } else {
        Serve(socket, "");
      }
    } catch (const std::exception&) {
      // A client that went away; the next one is served.
    }
  }
}

template <class Stream>
void TLoopbackHttpServer::Serve(Stream& stream, const std::string& serverName) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    boost::system::error_code error;
    http::read(stream, buffer, request, error);
    if (error) return;
    TSeenRequest seen;
    seen.method = std::string(request.method_string());
    seen.target = std::string(request.target());
    seen.body = request.body();
    seen.serverName = serverName;
    for (const auto& field : request) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      seen.headers[name] = std::string(field.value());
    }
    std::size_t index = 0;
    {
      std::lock_guard guard(lock_);
      index = requests_.size();
      requests_.push_back(seen);
    }
    const TReply reply = handler_(seen, index);
    if (reply.kind == TReply::Kind::CloseWithoutReply) return;
    http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.body() = reply.body;
    response.prepare_payload();
    if (reply.kind == TReply::Kind::CutBody || reply.kind == TReply::Kind::Stall) {
      // The full length is announced, half the body is sent, then the connection drops.
      response.body() = reply.body.substr(0, reply.body.size() / 2);
      http::serializer<false, http::string_body> serializer(response);
      http::write(stream, serializer, error);
      if (reply.kind == TReply::Kind::Stall) {
        // Holds the connection open and silent; a read ends only when the client closes it.
        char byte = 0;
        while (!error) asio::read(stream, asio::buffer(&byte, 1), error);
      }
      return;
    }
    http::write(stream, response, error);
    if (error || !request.keep_alive()) return;
  }
}

TSilentPort::TSilentPort(bool full) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("silent port");
  port_ = ntohs(address.sin_port);
  if (!full) return;
  // A queue of length 0 holds one connection; once it does, the kernel drops further handshakes.
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("silent port filler");
}

TSilentPort::~TSilentPort() {
  if (filler_ >= 0) ::close(filler_);
  if (listener_ >= 0) ::close(listener_);
}

}  // namespace kestrane::test
