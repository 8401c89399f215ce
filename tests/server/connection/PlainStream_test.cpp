// The plain connection's stream over loopback: a small write told that more follows waits in the stream
// and leaves with the next one in a single segment; what waits is never lost or put out of order.

#include "server/connection/PlainStream.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "support/UnsentBytes.h"
#include "support/WaitUntil.h"

namespace kestrane::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

class PlainStreamTest : public ::testing::Test {
 protected:
  PlainStreamTest() {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    peer_.connect(acceptor_.local_endpoint());
    tcp::socket accepted = acceptor_.accept();
    accepted.set_option(tcp::no_delay(true));  // as the server's connections are
    stream_.emplace(std::move(accepted));
    thread_ = std::thread([this] { io_.run(); });
  }
  ~PlainStreamTest() override {
    work_.reset();
    thread_.join();
  }

  // On the io thread: `first` told that more follows, then `second` told that nothing does. Returns what
  // the kernel held to send once the first write had completed; `done` is set when the second has.
  int WriteHeldThenNext(std::string first, std::string second) {
    first_ = std::move(first);
    second_ = std::move(second);
    std::promise<int> unsent;
    asio::post(io_, [&] {
      stream_->MoreFollows(true);
      asio::async_write(*stream_, asio::buffer(first_), [&](error_code, std::size_t) {
        unsent.set_value(UnsentBytes(stream_->socket().native_handle()));
        stream_->MoreFollows(false);
        asio::async_write(*stream_, asio::buffer(second_), [&](error_code error, std::size_t written) {
          secondWritten_.set_value(error ? 0 : written);
        });
      });
    });
    return unsent.get_future().get();
  }

  int Readable() {
    int bytes = -1;
    ::ioctl(peer_.native_handle(), FIONREAD, &bytes);
    return bytes;
  }

  std::string ReadExactly(std::size_t size) {
    std::string bytes(size, '\0');
    asio::read(peer_, asio::buffer(bytes));
    return bytes;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  tcp::acceptor acceptor_{io_};
  tcp::socket peer_{io_};
  std::optional<TPlainStream> stream_;
  std::thread thread_;
  std::string first_;
  std::string second_;
  std::promise<std::size_t> secondWritten_;
};

TEST_F(PlainStreamTest, ASmallWriteWithMoreFollowingLeavesInOneSegmentWithTheNext) {
  EXPECT_EQ(WriteHeldThenNext("answer", "end"), 0);
  EXPECT_EQ(secondWritten_.get_future().get(), 3u);  // the write reports its own bytes, not the held ones
  ASSERT_TRUE(WaitUntil([&] { return Readable() > 0; }));
  EXPECT_EQ(Readable(), 9);  // both at once
  EXPECT_EQ(ReadExactly(9), "answerend");
}

// Larger than the socket takes at once, so the held bytes and the write after them go out in parts.
TEST_F(PlainStreamTest, HeldBytesGoFirstBeforeAWriteTooLargeToJoin) {
  std::string large(8 << 20, '\0');
  std::mt19937 random(5);
  for (auto& c : large) c = static_cast<char>(random());
  auto read = std::async(std::launch::async, [&] { return ReadExactly(4 + large.size()); });
  WriteHeldThenNext("head", large);
  EXPECT_EQ(secondWritten_.get_future().get(), large.size());
  EXPECT_TRUE(read.get() == "head" + large);
}

}  // namespace
}  // namespace kestrane::test
