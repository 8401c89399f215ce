#pragma once
// The plain connection's stream: Beast's TCP stream, with the one thing TTlsStream has that it lacks. A
// write can say that more data follows right after it: a small one then waits here and leaves with the
// next write in one system call and one segment (a larger one waits in the kernel, MSG_MORE), so a
// request's answer and its end reach the page together and wake it once, not twice.
// While a large message arrives, reads can also be taken from the socket in large pieces: a page sends
// its message in frames of a few KB, and Beast reads each frame's header and its payload apart, two
// system calls (and often two waits) for every few KB.

#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <memory>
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

  // On: a read smaller than kAheadBytes is served from a buffer that one large read of the socket fills.
  // Off: the buffer goes once what it holds has been read, so an idle page keeps none.
  void ReadAhead(bool on) {
    readAhead_ = on;
    if (!on && aheadFrom_ == aheadTo_) ahead_.reset();
  }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    if (aheadFrom_ != aheadTo_) return Hand(std::forward<Handler>(handler), TakeAhead(buffers));
    if (!readAhead_ || boost::asio::buffer_size(buffers) >= kAheadBytes)
      return boost::beast::tcp_stream::async_read_some(buffers, std::forward<Handler>(handler));
    if (!ahead_) ahead_ = std::make_unique<char[]>(kAheadBytes);
    boost::beast::tcp_stream::async_read_some(
        boost::asio::buffer(ahead_.get(), kAheadBytes),
        [this, buffers, handler = std::forward<Handler>(handler)](boost::system::error_code error,
                                                                  std::size_t got) mutable {
          aheadFrom_ = 0;
          aheadTo_ = got;
          if (got == 0) return handler(error, 0);
          handler(boost::system::error_code{}, TakeAhead(buffers));
        });
  }

 private:
  // Holding more than this is not worth a copy.
  static constexpr std::size_t kHoldLimit = 16 * 1024;
  static constexpr std::size_t kAheadBytes = 64 * 1024;
  static constexpr int kMaxNested = 8;

  // Bytes already read ahead go to the reader at once, inside the call that asked for them: a page's
  // small frames come as a header and a piece of payload per read, and a posted completion cost a pass
  // of the event loop (and an epoll_wait) for every few KB. Only so many such reads nest; the next is
  // posted, so a page's frames of a byte or two cannot pile up the stack.
  template <class Handler>
  void Hand(Handler&& handler, std::size_t taken) {
    if (nested_ < kMaxNested) {
      ++nested_;
      handler(boost::system::error_code{}, taken);
      --nested_;
      return;
    }
    boost::asio::post(get_executor(), [handler = std::forward<Handler>(handler), taken]() mutable {
      handler(boost::system::error_code{}, taken);
    });
  }

  template <class Buffers>
  std::size_t TakeAhead(const Buffers& buffers) {
    const std::size_t taken =
        boost::asio::buffer_copy(buffers, boost::asio::buffer(ahead_.get() + aheadFrom_, aheadTo_ - aheadFrom_));
    aheadFrom_ += taken;
    if (aheadFrom_ == aheadTo_) {
      aheadFrom_ = aheadTo_ = 0;
      if (!readAhead_) ahead_.reset();
    }
    return taken;
  }

  bool moreFollows_ = false;
  std::string held_;
  bool readAhead_ = false;
  std::unique_ptr<char[]> ahead_;
  std::size_t aheadFrom_ = 0;  // what of ahead_ is still to be read
  std::size_t aheadTo_ = 0;
  int nested_ = 0;  // reads handed over inside the call of another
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
