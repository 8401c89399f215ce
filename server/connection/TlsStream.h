#pragma once
// The server side of one TLS connection, driving OpenSSL straight on the
// socket's descriptor. It keeps no record buffers of its own: OpenSSL reads and
// writes the socket itself and, with the context's SSL_MODE_RELEASE_BUFFERS,
// holds its record buffers only while a record is on its way, so an idle page
// costs the SSL object alone. An Asio/Beast async stream: get_executor,
// async_handshake (server), async_read_some, async_write_some, async_shutdown,
// and a time-out on the whole stream like beast::tcp_stream's (expires_after)
// that ends whatever is waiting with beast::error::timeout.
//
// All calls come from the one thread that runs the socket's io_context. One
// read and one write may be in progress at once; OpenSSL sees their calls one
// after the other, never interleaved.
//
// Ends: a peer's close_notify reads as asio::error::eof; a peer that leaves
// without one reads as asio::ssl::error::stream_truncated, as with asio's
// ssl::stream.

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace kestrane {

class TTlsStream {
 public:
  using socket_type = boost::asio::ip::tcp::socket;
  using executor_type = socket_type::executor_type;
  using error_code = boost::system::error_code;

  // Throws Exception when OpenSSL cannot make the connection's SSL object.
  TTlsStream(socket_type socket, boost::asio::ssl::context& context);
  ~TTlsStream();
  TTlsStream(const TTlsStream&) = delete;
  TTlsStream& operator=(const TTlsStream&) = delete;

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  socket_type& socket() noexcept { return socket_; }
  SSL* native_handle() noexcept { return ssl_; }

  // What waits when the time is up ends with beast::error::timeout, and so does
  // all that follows.
  void expires_after(std::chrono::steady_clock::duration limit);
  void expires_never();
  // Ends the connection at once: what waits ends with operation_aborted,
  // OpenSSL is not called again.
  void close();

  template <class Token>
  auto async_handshake(Token&& token) {
    return Run<void(error_code)>(THandshake{}, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return Run<void(error_code, std::size_t)>(TRead{FirstOf(buffers)}, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return Run<void(error_code, std::size_t)>(TWrite{Gather(buffers)}, std::forward<Token>(token));
  }

  // One try at sending close_notify (the peer's own is not waited for), then
  // the socket's teardown: sending is shut, what the peer still sends is read
  // until its end, and the socket is closed.
  template <class Handler>
  void async_shutdown(Handler&& handler) {
    StopTls();
    boost::beast::websocket::async_teardown(boost::beast::role_type::server, socket_, std::forward<Handler>(handler));
  }

  // Whether more data is about to be written right after this: small writes
  // then wait here and leave in one record with the next write that has none
  // following (larger ones wait in the kernel, MSG_MORE), so a burst of small
  // messages goes out in one record and one segment.
  void MoreFollows(bool more) noexcept { moreFollows_ = more; }
  bool MoreFollows() const noexcept { return moreFollows_; }

  // On: OpenSSL reads the socket in large pieces, many of a page's small records at once, while a large
  // message arrives. Off: its read buffer is the usual one again, which it lets go while idle.
  void ReadAhead(bool on) noexcept;

  // close_notify if it can go now, then no more OpenSSL calls: the socket is
  // the plain one's from here, so closing it (and a later descriptor of the
  // same number) is safe. What waits ends.
  void StopTls();

 private:
  // What one OpenSSL call came to.
  enum class TStep { Done, WantRead, WantWrite };
  struct TAttempt {
    TStep step = TStep::Done;
    error_code error;
    std::size_t bytes = 0;
  };
  // Which of the operations in progress waits, and for what.
  enum class TWaiter { Reader, Writer };

  struct THandshake {
    static constexpr TWaiter kWaiter = TWaiter::Reader;
    TAttempt operator()(TTlsStream& s) { return s.TryHandshake(); }
  };
  struct TRead {
    static constexpr TWaiter kWaiter = TWaiter::Reader;
    boost::asio::mutable_buffer buffer;
    TAttempt operator()(TTlsStream& s) { return s.TryRead(buffer); }
  };
  struct TWrite {
    static constexpr TWaiter kWaiter = TWaiter::Writer;
    // Small pieces are joined into one record here, for the time of this write
    // only. The joined bytes stay put on the heap while the operation moves from
    // wait to wait, so OpenSSL retries the same write.
    struct TBytes {
      boost::asio::const_buffer buffer;
      std::unique_ptr<char[]> joined;
    };
    TBytes bytes;
    TAttempt operator()(TTlsStream& s) { return s.TryWrite(bytes.buffer); }
  };
  // Joining more than this is not worth a copy: one record holds 16 KB.
  static constexpr std::size_t kJoinLimit = 16 * 1024;

  template <class Buffers>
  static boost::asio::mutable_buffer FirstOf(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
      if (boost::asio::buffer_size(*it) != 0) return *it;
    return {};
  }

  template <class Buffers>
  static TWrite::TBytes Gather(const Buffers& buffers) {
    TWrite::TBytes bytes;
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    while (it != end && boost::asio::buffer_size(*it) == 0) ++it;
    if (it == end) return bytes;
    bytes.buffer = *it;
    if (bytes.buffer.size() >= kJoinLimit || std::next(it) == end) return bytes;
    // A WebSocket frame comes as its header and its payload: one record for
    // both, not two.
    const std::size_t total = std::min(boost::asio::buffer_size(buffers), kJoinLimit);
    bytes.joined.reset(new char[total]);
    bytes.buffer = boost::asio::const_buffer(
        bytes.joined.get(), boost::asio::buffer_copy(boost::asio::mutable_buffer(bytes.joined.get(), total), buffers));
    return bytes;
  }

  // The steps of every operation: try, wait for the socket while OpenSSL needs
  // it, try again. What completes without waiting is posted, so a handler never
  // runs inside the call that started it.
  template <class Attempt>
  struct TOperation {
    TTlsStream& stream;
    Attempt attempt;
    bool waited = false;
    bool posted = false;
    TAttempt result;

    template <class Self>
    void operator()(Self& self, error_code error = {}) {
      if (posted) return Complete(self);
      if (waited) {
        stream.EndWait(Attempt::kWaiter);
        if (error && !stream.WokenByOther(error)) {
          result = TAttempt{TStep::Done, stream.Ended(error), 0};
          return Complete(self);
        }
      }
      result = stream.closed_ ? TAttempt{TStep::Done, stream.Ended(boost::asio::error::operation_aborted), 0}
                              : attempt(stream);
      if (result.step != TStep::Done) {
        waited = true;
        stream.BeginWait(Attempt::kWaiter, result.step);
        const auto direction = result.step == TStep::WantRead ? socket_type::wait_read : socket_type::wait_write;
        return stream.socket_.async_wait(direction, std::move(self));
      }
      if (!waited) {
        posted = true;
        return boost::asio::post(stream.get_executor(), std::move(self));
      }
      Complete(self);
    }

    template <class Self>
    void Complete(Self& self) {
      if constexpr (std::is_same_v<Attempt, THandshake>) {
        self.complete(result.error);
      } else {
        self.complete(result.error, result.bytes);
      }
    }
  };

  template <class Signature, class Attempt, class Token>
  auto Run(Attempt attempt, Token&& token) {
    return boost::asio::async_compose<Token, Signature>(TOperation<Attempt>{*this, std::move(attempt)}, token, socket_);
  }

  void SendCloseNotify();
  TAttempt TryHandshake();
  TAttempt TryRead(boost::asio::mutable_buffer buffer);
  TAttempt TryWrite(boost::asio::const_buffer buffer);
  TAttempt Outcome(int result, std::size_t bytes, int systemError);
  // The error an operation ends with once the socket is closed or the wait
  // failed.
  error_code Ended(const error_code& error) const;
  // A wait cut short while the stream goes on was cut short by the other
  // operation: try again.
  bool WokenByOther(const error_code& error) const;
  void BeginWait(TWaiter waiter, TStep step);
  void EndWait(TWaiter waiter);

  socket_type socket_;
  SSL* ssl_ = nullptr;
  boost::asio::steady_timer timer_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();  // the timer's handler may outlive the stream
  bool closed_ = false;
  bool expired_ = false;
  bool broken_ = false;  // OpenSSL reported a fatal error: no close_notify after it
  bool moreFollows_ = false;
  // Small writes held while more follows, and whether they are being sent with the write after them.
  std::string held_;
  bool heldSent_ = false;
  TStep readerWaits_ = TStep::Done;
  TStep writerWaits_ = TStep::Done;
  bool keepsBuffers_ = false;  // a large message arrives: OpenSSL's buffers stay between reads
};

// What Beast's WebSocket stream finds for its lowest layer and its teardown.
void beast_close_socket(TTlsStream& stream);
void teardown(boost::beast::role_type role, TTlsStream& stream, boost::system::error_code& error);

template <class Handler>
void async_teardown(boost::beast::role_type role, TTlsStream& stream, Handler&& handler) {
  stream.StopTls();
  boost::beast::websocket::async_teardown(role, stream.socket(), std::forward<Handler>(handler));
}

}  // namespace kestrane
