#pragma once
// The plain connection's stream: Beast's TCP stream, with the one thing TTlsStream has that it lacks. A
// write can say that more data follows right after it (MSG_MORE), so the kernel holds it and sends it
// with the next one: a request's answer and its end leave in one segment, and the page is woken once for
// both, not once for each.

#include <sys/socket.h>

#include <utility>

#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace kestrane {

class TPlainStream : public boost::beast::tcp_stream {
 public:
  using boost::beast::tcp_stream::tcp_stream;

  // Only while more follows is the write the socket's own; the others keep the stream's time-out.
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    if (!moreFollows_) return boost::beast::tcp_stream::async_write_some(buffers, std::forward<Handler>(handler));
    socket().async_send(buffers, MSG_MORE, std::forward<Handler>(handler));
  }

  void MoreFollows(bool more) noexcept { moreFollows_ = more; }

 private:
  bool moreFollows_ = false;
};

// What Beast's WebSocket stream finds for its teardown: the TCP stream's own.
inline void teardown(boost::beast::role_type role, TPlainStream& stream, boost::system::error_code& error) {
  boost::beast::teardown(role, static_cast<boost::beast::tcp_stream&>(stream), error);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, TPlainStream& stream, Handler&& handler) {
  boost::beast::async_teardown(role, static_cast<boost::beast::tcp_stream&>(stream), std::forward<Handler>(handler));
}

}  // namespace kestrane
