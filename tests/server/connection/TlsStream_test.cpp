// The server's own TLS stream against asio's ssl::stream as the peer, both real
// OpenSSL over loopback: bytes both ways at once arrive exactly, each way a
// peer ends shows as it should, and a silent peer is ended by the stream's
// time-out.

#include "server/connection/TlsStream.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <future>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "fixtures/net/ServerFixture.h"
#include "server/connection/TlsContext.h"
#include "support/UnsentBytes.h"

namespace kestrane::test {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// A TTlsStream on its own io thread for the connection one client makes.
class TlsStreamTest : public ::testing::Test {
 protected:
  TlsStreamTest() : pki_(MakeTestPki(dir_.path())), context_(MakeServerTlsContext(*pki_.server)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    client_.set_verify_mode(asio::ssl::verify_peer);
    client_.add_certificate_authority(asio::buffer(pki_.caPem));
  }

  ~TlsStreamTest() override {
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }

 public:
  // Connects the peer's TCP side and gives the server's stream to start (run on
  // the io thread).
  void Accept(tcp::socket& peer, std::function<void(TTlsStream&)> start) {
    peer.connect(acceptor_.local_endpoint());
    tcp::socket accepted = acceptor_.accept();
    server_.emplace(std::move(accepted), *context_);
    asio::post(io_, [this, start = std::move(start)] { start(*server_); });
    thread_ = std::thread([this] { io_.run(); });
  }

 protected:
  // What the server's handlers saw, once its io thread has run them.
  template <class T>
  T OnIoThread(std::function<T()> read) {
    std::promise<T> result;
    asio::post(io_, [&] { result.set_value(read()); });
    return result.get_future().get();
  }

  TempDir dir_;
  TTestPki pki_;
  std::shared_ptr<asio::ssl::context> context_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  tcp::acceptor acceptor_{io_};
  std::optional<TTlsStream> server_;
  std::thread thread_;
  asio::ssl::context client_{asio::ssl::context::tls_client};
};

// Echoes what it reads while it goes on reading: a read and a write are often
// in progress at once.
struct TEcho {
  TTlsStream& stream;
  std::vector<char> chunk = std::vector<char>(64 * 1024);
  std::string pending;
  std::string writing;
  error_code end;

  void Start() {
    stream.async_handshake([this](error_code error) {
      if (error) {
        end = error;
        return;
      }
      Read();
    });
  }
  void Read() {
    stream.async_read_some(asio::buffer(chunk), [this](error_code error, std::size_t count) {
      if (error) {
        end = error;
        // The peer's close_notify is answered with this
        // side's, as the peer waits for it.
        if (error == asio::error::eof) stream.async_shutdown([](error_code) {});
        return;
      }
      pending.append(chunk.data(), count);
      Write();
      Read();
    });
  }
  void Write() {
    if (!writing.empty() || pending.empty()) return;
    writing = std::move(pending);
    pending.clear();
    asio::async_write(stream, asio::buffer(writing), [this](error_code error, std::size_t) {
      writing.clear();
      if (!error) Write();
    });
  }
};

// The peer shakes hands with an echo on the server's side.
void StartEcho(TlsStreamTest& test, asio::ssl::stream<tcp::socket>& peer, std::optional<TEcho>& echo) {
  test.Accept(peer.next_layer(), [&](TTlsStream& stream) { echo.emplace(TEcho{stream}).Start(); });
  peer.handshake(asio::ssl::stream_base::client);
}

TEST_F(TlsStreamTest, EchoesLargeBytesBothWaysAtOnceExactly) {
  asio::io_context peerIo;
  asio::ssl::stream<tcp::socket> peer(peerIo, client_);
  std::optional<TEcho> echo;
  StartEcho(*this, peer, echo);

  std::string sent(12 << 20, '\0');
  std::mt19937 random(7);
  for (auto& c : sent) c = static_cast<char>(random());
  std::string received(sent.size(), '\0');
  // The peer writes and reads at the same time, so neither side's socket buffer
  // holds anything up.
  error_code writeError, readError;
  asio::async_write(peer, asio::buffer(sent), [&](error_code error, std::size_t) { writeError = error; });
  asio::async_read(peer, asio::buffer(received), [&](error_code error, std::size_t) { readError = error; });
  peerIo.run();
  EXPECT_FALSE(writeError) << writeError.message();
  EXPECT_FALSE(readError) << readError.message();
  EXPECT_TRUE(received == sent);

  // A peer that says close_notify ends the server's read with eof, and gets the
  // server's in return.
  error_code shutdownError;
  peer.shutdown(shutdownError);
  EXPECT_TRUE(!shutdownError || shutdownError == asio::error::eof) << shutdownError.message();
  EXPECT_TRUE(WaitUntil([&] { return OnIoThread<bool>([&] { return echo->end == asio::error::eof; }); }));
}

TEST_F(TlsStreamTest, APeerLeavingWithoutCloseNotifyReadsAsTruncated) {
  asio::io_context peerIo;
  asio::ssl::stream<tcp::socket> peer(peerIo, client_);
  std::optional<TEcho> echo;
  StartEcho(*this, peer, echo);
  asio::write(peer, asio::buffer(std::string("hello")));
  std::string back(5, '\0');
  asio::read(peer, asio::buffer(back));
  EXPECT_EQ(back, "hello");
  peer.next_layer().close();
  EXPECT_TRUE(WaitUntil([&] {
    return OnIoThread<bool>([&] { return echo->end == asio::ssl::error::stream_truncated; });
  })) << OnIoThread<std::string>([&] { return echo->end.message(); });
}

TEST_F(TlsStreamTest, ASilentPeerIsEndedByTheTimeOut) {
  tcp::socket peer(io_);
  std::atomic<bool> done{false};
  error_code handshakeError;
  Accept(peer, [&](TTlsStream& stream) {
    stream.expires_after(std::chrono::milliseconds(200));
    stream.async_handshake([&](error_code error) {
      handshakeError = error;
      done = true;
    });
  });
  // Half a record header, then nothing.
  asio::write(peer, asio::buffer(std::string("\x16\x03", 2)));
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  EXPECT_EQ(OnIoThread<error_code>([&] { return handshakeError; }), boost::beast::error::timeout);
  // The server's side is closed: the peer reads its end.
  char byte = 0;
  error_code readError;
  peer.read_some(asio::buffer(&byte, 1), readError);
  EXPECT_TRUE(readError == asio::error::eof || readError == asio::error::connection_reset) << readError.message();
}

TEST_F(TlsStreamTest, CompletionsRunAfterTheCallThatStartedThem) {
  asio::io_context peerIo;
  asio::ssl::stream<tcp::socket> peer(peerIo, client_);
  std::promise<void> handshaken;
  Accept(peer.next_layer(),
         [&](TTlsStream& stream) { stream.async_handshake([&](error_code) { handshaken.set_value(); }); });
  peer.handshake(asio::ssl::stream_base::client);
  handshaken.get_future().get();
  // Both bytes come in one record: the second read finds its byte in OpenSSL
  // and completes without waiting, yet still after the call that started it has
  // returned.
  asio::write(peer, asio::buffer(std::string("ab")));
  struct TSeen {
    char first = 0;
    char second = 0;
    std::string order;
  };
  auto seen = std::make_shared<TSeen>();
  std::promise<std::string> order;
  asio::post(io_, [&, seen] {
    server_->async_read_some(asio::buffer(&seen->first, 1), [&, seen](error_code, std::size_t) {
      seen->order += "read1 ";
      server_->async_read_some(asio::buffer(&seen->second, 1), [&, seen](error_code, std::size_t) {
        seen->order += std::string("read2 ") + seen->first + seen->second;
        order.set_value(seen->order);
      });
      seen->order += "started2 ";
    });
  });
  EXPECT_EQ(order.get_future().get(), "read1 started2 read2 ab");
}

// The server writes one piece told that more follows, then the next; the peer counts the records of
// application data it reads.
class HeldWrites : public TlsStreamTest {
 protected:
  void SetUp() override {
    std::promise<void> handshaken;
    Accept(peer_.next_layer(), [&](TTlsStream& stream) {
      // As the server's connections are: what the kernel holds is then only what the stream told it to.
      stream.socket().set_option(tcp::no_delay(true));
      stream.async_handshake([&](error_code) { handshaken.set_value(); });
    });
    peer_.handshake(asio::ssl::stream_base::client);
    handshaken.get_future().get();
    SSL_set_msg_callback_arg(peer_.native_handle(), &records_);
    SSL_set_msg_callback(peer_.native_handle(), [](int write, int, int type, const void* buf, size_t len, SSL* ssl, void* arg) {
      const auto* bytes = static_cast<const unsigned char*>(buf);
      if (write != 0 || len == 0 || bytes[0] != SSL3_RT_APPLICATION_DATA) return;
      // TLS 1.3 hides the type inside the record; TLS 1.2 shows it in the header.
      const bool tls13 = SSL_version(ssl) == TLS1_3_VERSION;
      if (type == (tls13 ? SSL3_RT_INNER_CONTENT_TYPE : SSL3_RT_HEADER)) ++*static_cast<int*>(arg);
    });
  }

  // On the io thread: `first` told that more follows, then `second` (none if empty) told that nothing
  // does, then `after`. Returns what the kernel held to send once the first write had completed.
  int WriteHeldThenNext(std::string first, std::string second, std::function<void(TTlsStream&)> after = {}) {
    first_ = std::move(first);
    second_ = std::move(second);
    std::promise<int> unsent;
    asio::post(io_, [&, after] {
      server_->MoreFollows(true);
      asio::async_write(*server_, asio::buffer(first_), [&, after](error_code, std::size_t) {
        unsent.set_value(UnsentBytes(server_->socket().native_handle()));
        server_->MoreFollows(false);
        if (second_.empty()) {
          if (after) after(*server_);
          return;
        }
        asio::async_write(*server_, asio::buffer(second_), [&, after](error_code, std::size_t) {
          if (after) after(*server_);
        });
      });
    });
    return unsent.get_future().get();
  }

  std::string ReadExactly(std::size_t size) {
    std::string bytes(size, '\0');
    asio::read(peer_, asio::buffer(bytes));
    return bytes;
  }

  asio::io_context peerIo_;
  asio::ssl::stream<tcp::socket> peer_{peerIo_, client_};
  int records_ = 0;
  std::string first_;
  std::string second_;
};

// A request's answer and its end: the answer waits in the stream, not even in the kernel, and both
// leave in one record.
TEST_F(HeldWrites, ASmallWriteWithMoreFollowingLeavesInOneRecordWithTheNext) {
  EXPECT_EQ(WriteHeldThenNext("answer", "end"), 0);
  EXPECT_EQ(ReadExactly(9), "answerend");
  EXPECT_EQ(records_, 1);
}

// What waits is never lost or put out of order: not before a write too large to join, nor before the
// stream's end.
TEST_F(HeldWrites, HeldBytesGoFirstBeforeALargeWriteAndBeforeTheEnd) {
  std::string large(100 * 1024, '\0');
  std::mt19937 random(11);
  for (auto& c : large) c = static_cast<char>(random());
  WriteHeldThenNext("head", large);
  EXPECT_EQ(ReadExactly(4 + large.size()), "head" + large);

  WriteHeldThenNext("last words", "", [](TTlsStream& stream) { stream.async_shutdown([](error_code) {}); });
  EXPECT_EQ(ReadExactly(10), "last words");
  char byte = 0;
  error_code end;
  peer_.read_some(asio::buffer(&byte, 1), end);
  EXPECT_EQ(end, asio::error::eof) << end.message();
}

}  // namespace
}  // namespace kestrane::test
