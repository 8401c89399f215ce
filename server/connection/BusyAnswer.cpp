/*
 * Sends 503 to a connection the server refuses, through one object per connection kept alive by
 * the shared pointers its handlers capture. Start sets one deadline for the whole exchange, shakes
 * hands when the stream is TLS, then reads the request headers and writes the answer; once the
 * last handler is dropped, the destructor closes the socket and calls done.
 */
#include "server/connection/BusyAnswer.h"

#include <chrono>
#include <type_traits>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/connection/TlsStream.h"

namespace kestrane {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr std::size_t kBusyHeaderLimit = 16 * 1024;

// Owns itself through the handlers it has queued; the last one to go ends the connection.
template <class Stream>
class TBusyAnswer : public std::enable_shared_from_this<TBusyAnswer<Stream>> {
 public:
  template <class... Args>
  TBusyAnswer(std::function<void()> done, int seconds, Args&&... args)
      : done_(std::move(done)), seconds_(seconds), stream_(std::forward<Args>(args)...) {}

  ~TBusyAnswer() {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).socket().close(ignored);
    if (done_) done_();
  }

  void Start() {
    // Set once and never renewed, so handshake, read and write together get `seconds`.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(seconds_));
    if constexpr (kTls) {
      stream_.async_handshake([self = this->shared_from_this()](beast::error_code error) {
        if (!error) self->ReadRequest();
      });
    } else {
      ReadRequest();
    }
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  // The request is read first: closing on unread bytes would reset the connection and lose the answer.
  void ReadRequest() {
    parser_.header_limit(kBusyHeaderLimit);
    // Body limit 0 reads only the headers; any outcome of the read, failure included, still leads
    // to the answer.
    parser_.body_limit(0);
    http::async_read(stream_, buffer_, parser_, [self = this->shared_from_this()](beast::error_code, std::size_t) {
      self->Answer();
    });
  }

  void Answer() {
    response_.set(http::field::connection, "close");
    response_.prepare_payload();
    http::async_write(stream_, response_, [self = this->shared_from_this()](beast::error_code error, std::size_t) {
      if (error) return;
      // The shutdown handler holds self, so the object lives until the TLS close completes.
      if constexpr (kTls) self->stream_.async_shutdown([self](beast::error_code) {});
    });
  }

  std::function<void()> done_;
  int seconds_;
  Stream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  // 11 is HTTP/1.1.
  http::response<http::empty_body> response_{http::status::service_unavailable, 11};
};

}  // namespace

void AnswerBusy(tcp::socket socket, boost::asio::ssl::context* tls, int seconds,
                std::function<void()> done) {
  if (tls) {
    std::make_shared<TBusyAnswer<TTlsStream>>(std::move(done), seconds, std::move(socket), *tls)
        ->Start();
  } else {
    std::make_shared<TBusyAnswer<beast::tcp_stream>>(std::move(done), seconds, std::move(socket))->Start();
  }
}

}  // namespace kestrane
