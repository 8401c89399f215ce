// How a connection's end shows in the debug log: a peer that breaks off a step leaves one line naming
// that step; a peer that simply leaves leaves none. And the listener's shutdown while pages leave.

#include <gtest/gtest.h>

#include <future>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "fixtures/net/ServerFixture.h"

namespace kestrane::test {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Takes what is written to std::clog (where the debug log goes) while it exists; any thread may write.
class TClogCapture : public std::streambuf {
 public:
  TClogCapture() : previous_(std::clog.rdbuf(this)) {}
  ~TClogCapture() override { std::clog.rdbuf(previous_); }

  // The captured lines that mention `part`.
  std::vector<std::string> Lines(const std::string& part) {
    std::lock_guard guard(lock_);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text_.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text_.substr(start, end - start);
      if (line.find(part) != std::string::npos) lines.push_back(std::move(line));
    }
    return lines;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard guard(lock_);
    text_.push_back(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    std::lock_guard guard(lock_);
    text_.append(data, static_cast<std::size_t>(count));
    return count;
  }

 private:
  std::streambuf* previous_;
  std::mutex lock_;
  std::string text_;
};

// Close: the WebSocket close handshake (a raw socket just closes); Drop: the TCP socket closes under
// whatever runs on it, TLS without its close_notify.
enum class TPeerEnd { Reset, Close, Drop };

struct TEndCase {
  const char* name;
  bool tls;
  bool upgrade;          // a WebSocket page that got its greeting, else a raw socket
  std::string sent;      // raw socket: what it sends before it ends
  TPeerEnd end;
  const char* step;      // the step the log line names; null: no line at all
};

class ConnectionEnd : public ServerFixture, public ::testing::WithParamInterface<TEndCase> {};

void EndSocket(tcp::socket& socket, TPeerEnd end) {
  boost::system::error_code ignored;
  if (end == TPeerEnd::Reset) socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);  // with linger 0 the kernel sends a reset instead of a FIN
}

TEST_P(ConnectionEnd, LogsTheStepAPeerBrokeOffAndNothingForAPlainLeave) {
  const auto& row = GetParam();
  TClogCapture log;
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, row.tls);
  asio::io_context io;
  const auto upgrade = [&](auto& page) {
    page.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.set("Origin", "https://page.example"); }));
    page.handshake("127.0.0.1", "/");
    boost::beast::flat_buffer greeting;
    page.read(greeting);
    ASSERT_EQ(server->ConnectionCount(), 1u);
    if (row.end == TPeerEnd::Close) {
      page.close(websocket::close_code::normal);
    } else {
      EndSocket(boost::beast::get_lowest_layer(page), row.end);
    }
  };
  if (row.upgrade && row.tls) {
    asio::ssl::context trust(asio::ssl::context::tls_client);
    trust.add_certificate_authority(asio::buffer(pki_.caPem));
    trust.set_verify_mode(asio::ssl::verify_peer);
    websocket::stream<asio::ssl::stream<tcp::socket>> page(io, trust);
    boost::beast::get_lowest_layer(page).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    page.next_layer().handshake(asio::ssl::stream_base::client);
    upgrade(page);
  } else if (row.upgrade) {
    websocket::stream<tcp::socket> page(io);
    page.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    upgrade(page);
  } else {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    if (!row.sent.empty()) asio::write(socket, asio::buffer(row.sent));
    // The connection waits for the rest of its step (the handshake limit is seconds away).
    ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
    EndSocket(socket, row.end);
  }
  // The line is written before the connection leaves the listener's list.
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }));
  const auto lines = log.Lines("Connection from 127.0.0.1:");
  if (row.step == nullptr) {
    EXPECT_TRUE(lines.empty()) << lines.front();
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find(std::string("the ") + row.step + " failed:"), std::string::npos) << lines.front();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ConnectionEnd,
    ::testing::Values(
        TEndCase{"tls_reset_mid_handshake", true, false, std::string("\x16\x03\x01", 3), TPeerEnd::Reset, "TLS handshake"},
        TEndCase{"tls_left_before_handshake", true, false, "", TPeerEnd::Close, nullptr},
        TEndCase{"reset_mid_request", false, false, "GET / HTTP/1.1\r\nHost: x\r\n", TPeerEnd::Reset, "request read"},
        TEndCase{"left_before_request", false, false, "", TPeerEnd::Close, nullptr},
        TEndCase{"page_reset", false, true, "", TPeerEnd::Reset, "message read"},
        TEndCase{"page_closed", false, true, "", TPeerEnd::Close, nullptr},
        TEndCase{"tls_page_reset", true, true, "", TPeerEnd::Reset, "message read"},
        TEndCase{"tls_page_closed", true, true, "", TPeerEnd::Close, nullptr},
        TEndCase{"tls_page_left_without_close_notify", true, true, "", TPeerEnd::Drop, nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

struct TSilentCase {
  const char* name;
  bool tls;
  bool tlsHandshake;  // the peer finishes the TLS handshake before it goes silent
  std::string sent;   // what it sends (inside TLS when it shook hands) before it goes silent
  const char* step;
};

class SilentPeer : public ServerFixture, public ::testing::WithParamInterface<TSilentCase> {};

// A peer that starts a step and then says nothing is ended by the handshake limit, with a line.
TEST_P(SilentPeer, IsEndedByTheHandshakeLimit) {
  const auto& row = GetParam();
  TClogCapture log;
  const std::uint16_t port = FreePort();
  auto options = Options(port, row.tls);
  options.Limits.HandshakeSeconds = 1;
  auto server = StartServer(port, row.tls, &options);
  asio::io_context io;
  asio::ssl::context trust(asio::ssl::context::tls_client);
  trust.add_certificate_authority(asio::buffer(pki_.caPem));
  asio::ssl::stream<tcp::socket> peer(io, trust);
  peer.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  if (row.tlsHandshake) {
    peer.handshake(asio::ssl::stream_base::client);
    asio::write(peer, asio::buffer(row.sent));
  } else {
    asio::write(peer.next_layer(), asio::buffer(row.sent));
  }
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }, std::chrono::seconds(10)));
  const auto lines = log.Lines("Connection from 127.0.0.1:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines.front().find(std::string("the ") + row.step + " failed:"), std::string::npos) << lines.front();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SilentPeer,
    ::testing::Values(TSilentCase{"tls_mid_handshake", true, false, std::string("\x16\x03\x01", 3), "TLS handshake"},
                      TSilentCase{"tls_mid_request", true, true, "GET / HTTP/1.1\r\nHost: x\r\n", "request read"},
                      TSilentCase{"mid_request", false, false, "GET / HTTP/1.1\r\nHost: x\r\n", "request read"}),
    [](const auto& p) { return std::string(p.param.name); });

struct TMidMessageCase {
  const char* name;
  bool tls;
  bool binary;
};

class SilentMidMessage : public ServerFixture, public ::testing::WithParamInterface<TMidMessageCase> {};

// A page that starts a message and then sends nothing more is let go by the idle limit, with a line,
// though the WebSocket's own idle timer is off while a message arrives.
TEST_P(SilentMidMessage, IsEndedByTheIdleLimit) {
  const auto& row = GetParam();
  TClogCapture log;
  const std::uint16_t port = FreePort();
  auto options = Options(port, row.tls);
  options.Limits.IdleSeconds = 1;
  auto server = StartServer(port, row.tls, &options);
  TWsClient page(port, ClientOptions(row.tls));
  page.Connect();
  ASSERT_NE(page.ReadText().find("CONNECTED"), std::string::npos);
  page.WriteSome(row.binary ? std::string("cpj\x02", 4) + std::string(200 * 1024, 'x') : R"({"type":"ping","id":")",
                 false, row.binary);
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }, std::chrono::seconds(10)));
  const auto lines = log.Lines("Connection from 127.0.0.1:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines.front().find("the message read failed:"), std::string::npos) << lines.front();
}

INSTANTIATE_TEST_SUITE_P(Pages, SilentMidMessage,
                         ::testing::Values(TMidMessageCase{"binary_ws", false, true},
                                           TMidMessageCase{"binary_wss", true, true},
                                           TMidMessageCase{"text_ws", false, false},
                                           TMidMessageCase{"text_wss", true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

using ListenerShutdown = ServerFixture;

// Pages that leave while the listener shuts down end their connections from both sides at once; the
// shutdown still returns, and only after every connection (and its dispatcher) is gone.
TEST_F(ListenerShutdown, ReturnsOnceEveryConnectionHasEndedWhilePagesLeave) {
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, false);
  std::vector<std::unique_ptr<TWsClient>> pages;
  for (int i = 0; i < 6; ++i) pages.push_back(AcceptedPage(port, false));
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == pages.size(); }));
  auto leaving = std::async(std::launch::async, [&] {
    for (std::size_t i = 0; i < pages.size(); i += 2) {
      try {
        pages[i]->Close();
      } catch (const std::exception&) {
        // the server may have ended this one first
      }
    }
  });
  auto shutdown = std::async(std::launch::async, [&] { server.reset(); });
  ASSERT_EQ(shutdown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  leaving.get();
  ASSERT_EQ(tray_->Managers().size(), pages.size());
  for (const auto& manager : tray_->Managers()) EXPECT_TRUE(manager.expired());
}

}  // namespace
}  // namespace kestrane::test
