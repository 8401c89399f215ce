#pragma once
// The plain connection's stream: Beast's TCP stream, with the one thing TTlsStream has that it lacks. A
// write can say that more data follows right after it: a small one then waits here and leaves with the
// next write in one system call and one segment (a larger one waits in the kernel, MSG_MORE), so a
// request's answer and its end reach the page together and wake it once, not twice.

#include <sys/socket.h>

#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace kestrane {

class TPlainStream : public boost::beast::tcp_stream {
 public:
  using boost::beast::tcp_stream::tcp_stream;

  // Only while more follows, or while held bytes go out, is the write the socket's own; the others keep
  // the stream's time-out.
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    const std::size_t size = boost::asio::buffer_size(buffers);
    if (moreFollows_ && held_.size() + size <= kHoldLimit) {
      const std::size_t at = held_.size();
      held_.resize(at + size);
      boost::asio::buffer_copy(boost::asio::buffer(held_.data() + at, size), buffers);
      // Done at once, but never inside the call that started it.
      return boost::asio::post(get_executor(), [handler = std::forward<Handler>(handler), size]() mutable {
        handler(boost::system::error_code{}, size);
      });
    }
    if (!held_.empty()) {
      const std::size_t heldSize = held_.size();
      return boost::asio::async_write(
          socket(), boost::beast::buffers_cat(boost::asio::buffer(held_), buffers),
          [this, heldSize, handler = std::forward<Handler>(handler)](boost::system::error_code error,
                                                                      std::size_t written) mutable {
            held_.clear();
            handler(error, written > heldSize ? written - heldSize : 0);
          });
    }
    if (!moreFollows_) return boost::beast::tcp_stream::async_write_some(buffers, std::forward<Handler>(handler));
    socket().async_send(buffers, MSG_MORE, std::forward<Handler>(handler));
  }

  void MoreFollows(bool more) noexcept { moreFollows_ = more; }

 private:
  // Holding more than this is not worth a copy.
  static constexpr std::size_t kHoldLimit = 16 * 1024;

  bool moreFollows_ = false;
  std::string held_;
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
