// What a hostile page, or another local account, can try against the server: the memory of many text
// messages at once, more connections than the cap, and a connection made as another user. Each is
// refused, and another page is still answered afterwards.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <string>
#include <optional>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include "core/HTTPClient.h"
#include "core/UniqueFd.h"
#include "fixtures/net/ServerFixture.h"
#include "server/connection/HeldListener.h"
#include "server/support/OtherUser.h"

namespace kestrane::test {
namespace {

constexpr const char* kHostilePong = R"({ "id" : "p", "type" : "message", "data" : "pong" })";
constexpr int kCloseTooBig = 1009;
constexpr int kCloseRefused = 4403;

void ExpectAnswers(TWsClient& page) {
  page.WriteText(R"({"id":"p","type":"ping"})");
  EXPECT_EQ(page.ReadText(), kHostilePong);
  page.ReadText();  // the end of the request
}

class Hostile : public ServerFixture {};

// A TCP socket that is not connected yet; invalid when no descriptor is left.
TUniqueFd NewSocket() { return TUniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

bool ConnectTo(const TUniqueFd& socket, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// A connection that sends nothing at all: no TLS, no request.
TUniqueFd BareConnection(std::uint16_t port) {
  TUniqueFd socket = NewSocket();
  EXPECT_TRUE(socket.get() >= 0 && ConnectTo(socket, port));
  return socket;
}

// The server has closed this connection: a read sees its end (waits for it, when it comes later).
bool EndedByServer(const TUniqueFd& socket) {
  char byte = 0;
  return ::recv(socket.get(), &byte, 1, 0) <= 0;
}

// Still open: nothing to read and no end.
bool StillOpen(const TUniqueFd& socket) {
  char byte = 0;
  return ::recv(socket.get(), &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

int Notes(const std::vector<std::string>& errors, const char* text) {
  return static_cast<int>(std::count_if(errors.begin(), errors.end(),
                                        [&](const std::string& error) { return error.find(text) != std::string::npos; }));
}

// The soft descriptor limit of this test process, lowered for a while and put back on leaving.
class TLowDescriptorLimit {
 public:
  explicit TLowDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &original_);
    rlimit low = original_;
    low.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~TLowDescriptorLimit() { Restore(); }
  void Restore() { ::setrlimit(RLIMIT_NOFILE, &original_); }
  bool Ok() const { return ok_; }

 private:
  rlimit original_{};
  bool ok_ = false;
};

std::size_t OpenDescriptors() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

TEST_F(Hostile, RunningOutOfDescriptorsPausesAcceptingAndServingResumesOnceTheyAreBack) {
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, false);
  auto before = AcceptedPage(port, false);
  // Made while descriptors are plenty; connected once there are none left, so the server's accept of it
  // is the one that finds none.
  TUniqueFd last = NewSocket();
  ASSERT_GE(last.get(), 0);

  std::vector<TUniqueFd> flood;
  {
    // New descriptors take the lowest free numbers, so this leaves at most 64 free, wherever the open
    // ones are.
    TLowDescriptorLimit limit(static_cast<rlim_t>(OpenDescriptors() + 64));
    ASSERT_TRUE(limit.Ok());
    // Each connection takes one descriptor here and a few in the server, until this process has none.
    for (int i = 0; i < 200; ++i) {
      TUniqueFd socket = NewSocket();
      if (socket.get() < 0) break;
      if (!ConnectTo(socket, port)) break;
      flood.push_back(std::move(socket));
    }
    ASSERT_LT(flood.size(), 200u) << "the limit was never reached";
    ASSERT_TRUE(ConnectTo(last, port));
    EXPECT_TRUE(WaitUntil([&] { return Notes(Errors(), "no descriptor left") >= 1; }));
    // The page already connected is still served meanwhile.
    ExpectAnswers(*before);
    flood.clear();
  }
  // Once the flood has gone, new pages are served again, and the one noted shortage stays one.
  auto after = AcceptedPage(port, false);
  ExpectAnswers(*after);
  EXPECT_EQ(Notes(Errors(), "no descriptor left"), 1);
}

// Many pages connect at once under a low descriptor limit and speak only then: past the sockets the
// descriptors allow to keep, the oldest make room (rather than accepting pausing until their time is
// up), and the ones kept leave the descriptors their connections need, so the newest is served.
TEST_F(Hostile, PagesThatConnectAtOnceUnderALowDescriptorLimitAreServed) {
  const std::uint16_t port = FreePort();
  // The server reads the limit as it starts; half of what is left is taken by this side's sockets.
  TLowDescriptorLimit limit(static_cast<rlim_t>(2 * OpenDescriptors() + 64));
  ASSERT_TRUE(limit.Ok());
  auto server = StartServer(port, false);
  const std::size_t free = static_cast<std::size_t>(::getdtablesize()) - OpenDescriptors();
  std::vector<TUniqueFd> pages;
  for (std::size_t i = 0; i < free / 2 + 1; ++i) pages.push_back(BareConnection(port));
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: https://page.example\r\n\r\n";
  // Speaking only once the server has taken every one: kept, or closed to make room.
  const auto closed = [&] {
    return static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), [](const TUniqueFd& page) {
      pollfd ended{page.get(), POLLIN, 0};
      return ::poll(&ended, 1, 0) == 1;
    }));
  };
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() + closed() == pages.size(); }));
  EXPECT_GT(closed(), 0u) << "more were kept than the descriptors allow";
  EXPECT_FALSE(StillOpen(pages.front())) << "the oldest makes room first";
  EXPECT_TRUE(WaitUntil([&] { return Notes(Errors(), "closed to make room") == 1; }));
  std::vector<pollfd> kept;
  for (const auto& page : pages) {
    if (!StillOpen(page)) continue;
    ASSERT_EQ(::send(page.get(), upgrade.data(), upgrade.size(), MSG_NOSIGNAL), static_cast<ssize_t>(upgrade.size()));
    kept.push_back({page.get(), POLLIN, 0});
  }

  // All speaking at once, the oldest handshakes give way to the newest beyond their bound: a page that
  // gets an answer gets the upgrade.
  std::string head;
  while (head.empty() && !kept.empty()) {
    ASSERT_GT(::poll(kept.data(), kept.size(), 20000), 0) << "no page was served";
    for (auto page = kept.begin(); page != kept.end();) {
      char bytes[12] = {};
      if (page->revents == 0 || ::recv(page->fd, bytes, sizeof bytes, MSG_WAITALL) != sizeof bytes) {
        page = page->revents == 0 ? page + 1 : kept.erase(page);
        continue;
      }
      head.assign(bytes, sizeof bytes);
      break;
    }
  }
  EXPECT_EQ(head, "HTTP/1.1 101");
  pages.clear();
  limit.Restore();
  auto after = AcceptedPage(port, false);
  ExpectAnswers(*after);
}

// Threads of this process, the server's among them.
std::size_t ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  return 0;
}

// Sockets that say nothing wait without a thread of their own, and go when the handshake time has passed.
TEST_F(Hostile, SilentSocketsCostNoThreadAndGoAfterTheHandshakeTime) {
  const std::uint16_t port = FreePort();
  auto options = Options(port, true);
  options.Limits.HandshakeSeconds = 1;
  auto server = StartServer(port, true, &options);
  const std::size_t threadsBefore = ThreadCount();
  std::vector<TUniqueFd> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(BareConnection(port));
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == silent.size(); }));
  EXPECT_LT(ThreadCount(), threadsBefore + 8);

  auto page = AcceptedPage(port, true);
  ExpectAnswers(*page);
  for (const auto& socket : silent) EXPECT_TRUE(EndedByServer(socket));
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
  ExpectAnswers(*page);
}

TEST_F(Hostile, IdleSocketsAtTheCapGiveWayToAPageOldestFirst) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    const std::uint16_t port = FreePort();
    auto options = Options(port, tls);
    options.Limits.MaxConnections = 3;
    auto server = StartServer(port, tls, &options);
    std::vector<TUniqueFd> idle;
    for (int i = 0; i < 3; ++i) {
      idle.push_back(BareConnection(port));
      ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == idle.size(); }));
    }
    auto page = AcceptedPage(port, tls);
    ExpectAnswers(*page);
    EXPECT_TRUE(EndedByServer(idle[0]));
    EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 3; }));
    EXPECT_TRUE(StillOpen(idle[1]));
    EXPECT_TRUE(StillOpen(idle[2]));

    // Pages themselves are never ended for another: with only pages at the cap, one more is answered 503.
    auto second = AcceptedPage(port, tls);
    auto third = AcceptedPage(port, tls);
    EXPECT_TRUE(EndedByServer(idle[1]));
    EXPECT_TRUE(EndedByServer(idle[2]));
    THTTPClientOptions client;
    client.Headers.push_back("Origin: https://page.example");
    client.TrustedCAPem = pki_.caPem;
    EXPECT_EQ(HTTPClient(client).Get(fmt::format("{}://127.0.0.1:{}/", tls ? "https" : "http", port), "", nullptr), 503);
    ExpectAnswers(*page);
  }
}

TEST_F(Hostile, AtTheCapTheLocalUserHoldingMostIdleSocketsGivesWayFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "sockets of a second uid need root";
  const std::uint16_t port = FreePort();
  auto options = Options(port, false);
  options.Limits.MaxConnections = 3;
  auto server = StartServer(port, false, &options);
  // The oldest idle socket is this user's; the other user holds more of them.
  TUniqueFd own = BareConnection(port);
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
  std::vector<TUniqueFd> others;
  {
    TAsOtherUser as;
    ASSERT_TRUE(as.Ok());
    for (int i = 0; i < 2; ++i) {
      others.push_back(BareConnection(port));
      ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == others.size() + 1; }));
    }
  }
  auto page = AcceptedPage(port, false);
  ExpectAnswers(*page);
  EXPECT_TRUE(EndedByServer(others[0]));
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 3; }));
  EXPECT_TRUE(StillOpen(own));
  EXPECT_TRUE(StillOpen(others[1]));
}

// The server has closed this socket (its data, if any, may still wait to be read).
bool ClosedByServer(const TUniqueFd& socket) {
  pollfd ended{socket.get(), POLLRDHUP, 0};
  return ::poll(&ended, 1, 0) == 1;
}

std::size_t ClosedCount(const std::vector<TUniqueFd>& sockets) {
  return static_cast<std::size_t>(std::count_if(sockets.begin(), sockets.end(), ClosedByServer));
}

// Sockets that never speak, from this or another local account, more than the connection cap or the
// descriptors allow to keep: the account keeping the most gives up its oldest, so a new page is greeted
// while all of them stay open, long before their handshake time would have ended them.
struct TSilentFloodCase {
  const char* name;
  bool tls;
  bool otherAccount;
  bool lowDescriptors;  // else the connection cap bounds them
};

class SilentFlood : public ServerFixture, public ::testing::WithParamInterface<TSilentFloodCase> {};

TEST_P(SilentFlood, NeverKeepsANewPageOut) {
  const auto& row = GetParam();
  if (row.otherAccount && ::geteuid() != 0) GTEST_SKIP() << "sockets of a second uid need root";
  std::optional<TLowDescriptorLimit> limit;
  if (row.lowDescriptors) {
    limit.emplace(static_cast<rlim_t>(OpenDescriptors() + 768));
    ASSERT_TRUE(limit->Ok());
  }
  const std::uint16_t port = FreePort();
  auto options = Options(port, row.tls);
  options.Limits.HandshakeSeconds = 600;
  if (!row.lowDescriptors) options.Limits.MaxConnections = 128;
  auto server = StartServer(port, row.tls, &options);
  // Past what is kept (a quarter of the descriptors, or the cap) by a good margin.
  const std::size_t flood = row.lowDescriptors ? static_cast<std::size_t>(::getdtablesize()) / 4 + 128 : 384;
  std::vector<TUniqueFd> silent;
  {
    std::optional<TAsOtherUser> as;
    if (row.otherAccount) {
      as.emplace();
      ASSERT_TRUE(as->Ok());
    }
    for (std::size_t i = 0; i < flood; ++i) silent.push_back(BareConnection(port));
  }
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() + ClosedCount(silent) == silent.size(); }));
  EXPECT_TRUE(ClosedByServer(silent.front())) << "the oldest makes room first";
  EXPECT_FALSE(ClosedByServer(silent.back()));
  if (row.lowDescriptors) {
    EXPECT_TRUE(WaitUntil([&] { return Notes(Errors(), "closed to make room") == 1; }));
  }

  auto page = AcceptedPage(port, row.tls);
  ExpectAnswers(*page);
  EXPECT_LT(ClosedCount(silent), silent.size()) << "the flood is still there";
  silent.clear();
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
  ExpectAnswers(*page);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentFlood,
                         ::testing::Values(TSilentFloodCase{"AtTheCap", false, false, false},
                                           TSilentFloodCase{"AnotherAccountAtTheCap", true, true, false},
                                           TSilentFloodCase{"LowDescriptors", true, false, true},
                                           TSilentFloodCase{"AnotherAccountLowDescriptors", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first flight of a TLS handshake, a full ClientHello, as a client that then says nothing more sends it.
std::string ClientHello() {
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl.get(), in, out);  // the SSL owns both
  SSL_set_connect_state(ssl.get());
  SSL_do_handshake(ssl.get());  // waits for the server's answer, with the hello written
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(out, &bytes);
  return std::string(bytes, static_cast<std::size_t>(size));
}

// Handshakes begun and never finished, many times the bound: the oldest give way, or the later ones
// wait their turn, so a new page's handshake starts at once and is greeted, the threads they take stay
// bounded, and all is given back once they leave.
class HalfOpenHandshakes : public ServerFixture, public ::testing::WithParamInterface<bool> {};

// `count` connections, each sending a ClientHello and then nothing, from this account or the other one;
// `each` is called after each.
void OpenHalfOpen(std::uint16_t port, std::size_t count, bool otherAccount, std::vector<TUniqueFd>& into,
                  const std::function<void()>& each = {}) {
  const std::string hello = ClientHello();
  ASSERT_FALSE(hello.empty());
  std::optional<TAsOtherUser> as;
  if (otherAccount) {
    as.emplace();
    ASSERT_TRUE(as->Ok());
  }
  for (std::size_t i = 0; i < count; ++i) {
    into.push_back(BareConnection(port));
    ASSERT_EQ(::send(into.back().get(), hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    if (each) each();
  }
}

// The server has sent something on this connection, or ended it: its handshake was begun.
bool Heard(const TUniqueFd& socket) {
  pollfd readable{socket.get(), POLLIN, 0};
  return ::poll(&readable, 1, 0) == 1;
}

TEST_P(HalfOpenHandshakes, AreBoundedAndKeepNoPageOut) {
  const bool otherAccount = GetParam();
  if (otherAccount && ::geteuid() != 0) GTEST_SKIP() << "sockets of a second uid need root";
  const std::uint16_t port = FreePort();
  auto options = Options(port, true);
  options.Limits.HandshakeSeconds = 600;
  auto server = StartServer(port, true, &options);
  const std::size_t threadsBefore = ThreadCount();
  const std::size_t flood = 3 * server->HandshakeLimit();
  std::vector<TUniqueFd> halfOpen;
  std::size_t mostThreads = 0;
  ASSERT_NO_FATAL_FAILURE(OpenHalfOpen(port, flood, otherAccount, halfOpen,
                                       [&] { mostThreads = std::max(mostThreads, ThreadCount()); }));
  // Each one is held (under way, or waiting its turn) or was ended to make room.
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() + ClosedCount(halfOpen) == flood; }));
  EXPECT_FALSE(ClosedByServer(halfOpen.back()));

  auto page = AcceptedPage(port, true);
  ExpectAnswers(*page);
  EXPECT_LE(Notes(Errors(), "ended to make room"), 1) << "once per burst";
  // Threads that are ending may still be counted; they never grow with the flood.
  EXPECT_LT(mostThreads, threadsBefore + 2 * server->HandshakeLimit());
  halfOpen.clear();
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore + 2; }));
  ExpectAnswers(*page);
}

// The flood is already in the port's queue when the page connects (the listener is held until then):
// the page's handshake starts before theirs, and no more of theirs begin than one peer may have under
// way, rather than every one of them (a thread and a server key operation apiece) going first.
TEST_P(HalfOpenHandshakes, QueuedBeforeAPageDoNotGoBeforeIt) {
  const bool otherAccount = GetParam();
  if (otherAccount && ::geteuid() != 0) GTEST_SKIP() << "sockets of a second uid need root";
  const std::uint16_t port = FreePort();
  auto options = Options(port, true);
  options.Limits.HandshakeSeconds = 600;
  TWsClient page(port, ClientOptions(true));
  std::future<std::string> greeting;  // joined before the page goes, once the listener has been let go
  std::unique_ptr<THTTPSServerListeningThread> server;
  THeldCertificate held(options);
  server = StartServer(port, true, &options);
  ASSERT_TRUE(WaitUntil([&] { return held.Asked(); }));
  const std::size_t threadsBefore = ThreadCount();

  // Fewer than the sockets kept at a low descriptor limit (a quarter of 1,024), so none is closed for room.
  const std::size_t flood = 4 * server->HandshakeLimit();
  std::vector<TUniqueFd> halfOpen;
  ASSERT_NO_FATAL_FAILURE(OpenHalfOpen(port, flood, otherAccount, halfOpen));
  greeting = std::async(std::launch::async, [&page] {
    page.Connect();
    return page.ReadText();
  });
  ASSERT_TRUE(WaitUntil([&] { return EstablishedTo(port) >= static_cast<int>(2 * (flood + 1)); }));
  held.Release();
  ASSERT_EQ(greeting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(greeting.get().find("CONNECTED"), std::string::npos);
  ExpectAnswers(page);
  const auto heard = static_cast<std::size_t>(std::count_if(halfOpen.begin(), halfOpen.end(), Heard));
  EXPECT_LE(heard, server->PeerHandshakeLimit());
  EXPECT_LE(ThreadCount(), threadsBefore + server->HandshakeLimit() + 2);

  halfOpen.clear();
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
  ExpectAnswers(page);
}

INSTANTIATE_TEST_SUITE_P(Accounts, HalfOpenHandshakes, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "AnotherAccount" : "ThisAccount"); });

TEST_F(Hostile, TextHeldAcrossConnectionsIsBoundedAndGivenBack) {
  const std::uint16_t port = FreePort();
  auto options = Options(port, false);
  options.Limits.MaxTextMessage = 1 << 20;
  options.Limits.MaxTextTotal = 512 << 10;
  auto server = StartServer(port, false, &options);

  // One page holds most of the budget with a message it does not finish yet (JSON may start with spaces).
  auto holder = AcceptedPage(port, false);
  holder->WriteSome(std::string(300 << 10, ' '), false, false);
  ASSERT_TRUE(WaitUntil([&] { return server->HeldTextBytes() >= (256 << 10); }));

  // A second one, within its own message limit, would take the total past the budget.
  auto greedy = AcceptedPage(port, false);
  greedy->WriteSome(std::string(200 << 10, ' '), false, false);
  EXPECT_EQ(greedy->WaitClose(), kCloseTooBig);

  // Small messages stay outside the budget, so other pages are still served.
  auto other = AcceptedPage(port, false);
  ExpectAnswers(*other);
  // The finished large message gives its bytes back, and a large one fits again.
  holder->WriteSome(R"({"id":"p","type":"ping"})", true, false);
  EXPECT_EQ(holder->ReadText(), kHostilePong);
  EXPECT_TRUE(WaitUntil([&] { return server->HeldTextBytes() == 0; }));
  other->WriteText(fmt::format(R"({{"id":"p","type":"ping","pad":"{}"}})", std::string(400 << 10, 'x')));
  EXPECT_EQ(other->ReadText(), kHostilePong);
  other->ReadText();
  holder.reset();
  other.reset();
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0 && server->HeldTextBytes() == 0; }));
}

// Replies of either kind (device data goes out as text) that pages do not read are held only up to the
// budget shared by all pages: past it the page is let go, its bytes come back, and a reading page is
// still served.
class UnreadReplies : public ServerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UnreadReplies, TakeNoMoreThanTheSharedBudget) {
  const bool binary = GetParam();
  const std::uint16_t port = FreePort();
  auto options = Options(port, false);
  options.Limits.MaxQueuedBytes = 256 << 20;  // far above what is sent: only the shared budget can end a page
  options.Limits.MaxQueuedTotal = 2 << 20;
  options.Limits.QueuedOutsideBudget = 64 << 10;
  auto server = StartServer(port, false, &options);
  auto idle = AcceptedPage(port, false);
  auto other = AcceptedPage(port, false);
  auto reading = AcceptedPage(port, false);
  // The greeting leaves before the tray has recorded the page's dispatcher.
  ASSERT_TRUE(WaitUntil([&] { return tray_->Managers().size() == 3; }));
  auto managers = tray_->Managers();

  const std::vector<std::uint8_t> chunk(128 << 10, 'd');
  const Json text = std::string(chunk.begin(), chunk.end());
  std::size_t mostHeld = 0;
  for (std::size_t page = 0; page < 2; ++page) {
    const auto manager = managers[page].lock();
    ASSERT_TRUE(manager);
    // Far more than the kernel's socket buffers take: the rest can only wait in the agent.
    for (int i = 0; i < 400; ++i) {
      if (binary)
        manager->SendBinary("flood001", chunk);
      else
        manager->SendMessage("flood001", &text);
      mostHeld = std::max(mostHeld, server->HeldReplyBytes());
    }
  }
  EXPECT_LE(mostHeld, options.Limits.MaxQueuedTotal);
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; })) << "both pages that do not read are let go";
  EXPECT_TRUE(WaitUntil([&] { return server->HeldReplyBytes() == 0; }));
  ExpectAnswers(*reading);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadReplies, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Binary" : "Text"; });

class ConnectionCap : public ServerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectionCap, OnePastTheCapIsAnswered503AndNotedOncePerBurst) {
  const bool tls = GetParam();
  const std::uint16_t port = FreePort();
  auto options = Options(port, tls);
  options.Limits.MaxConnections = 3;
  auto server = StartServer(port, tls, &options);
  std::vector<std::unique_ptr<TWsClient>> pages;
  for (int i = 0; i < 3; ++i) pages.push_back(AcceptedPage(port, tls));

  THTTPClientOptions client;
  client.Headers.push_back("Origin: https://page.example");
  client.TrustedCAPem = pki_.caPem;
  const std::string url = fmt::format("{}://127.0.0.1:{}/", tls ? "https" : "http", port);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(HTTPClient(client).Get(url, "", nullptr), 503);
  const auto notes = [&] {
    int count = 0;
    for (const auto& text : Errors()) count += text.find("pages are connected already") != std::string::npos;
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return notes() >= 1; }));
  EXPECT_EQ(notes(), 1);

  // The pages already there go on; once one leaves, a new page gets in.
  ExpectAnswers(*pages[0]);
  pages.pop_back();
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 2; }));
  auto late = AcceptedPage(port, tls);
  ExpectAnswers(*late);
  // A new burst is noted again.
  EXPECT_EQ(HTTPClient(client).Get(url, "", nullptr), 503);
  EXPECT_TRUE(WaitUntil([&] { return notes() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Schemes, ConnectionCap, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

struct TPeerCase {
  const char* name;
  const char* path;
  int closeCode;       // 0: accepted
  const char* answer;  // a text the page receives first (substring), or null
};

const TPeerCase kPeerCases[] = {
    {"PageIsRefused", "/", kCloseRefused, nullptr},
    {"ClientAppInfoStaysOpen", "/getClientAppInfo", 1000, "\"os\""},
    {"InstancesStayOpen", "/getInstances", 1000, "\"instances\""},
};

class PeerUser : public ServerFixture, public ::testing::WithParamInterface<std::tuple<TPeerCase, bool>> {
 protected:
  // A page of another user, either as a second uid really owns the socket (root only) or, for any
  // user, by a server that belongs to a uid other than the test's.
  void Run(const TPeerCase& c, bool realUid) {
    const std::uint16_t port = FreePort();
    auto options = Options(port, false);
    if (!realUid) options.OwnUid = ::getuid() + 1;
    auto server = StartServer(port, false, &options);

    auto page = std::make_unique<TWsClient>(port, [&] {
      auto o = ClientOptions(false);
      o.path = c.path;
      return o;
    }());
    {
      std::optional<TAsOtherUser> as;
      if (realUid) {
        as.emplace();
        ASSERT_TRUE(as->Ok());
      }
      page->Connect();
    }
    if (c.answer != nullptr) {
      EXPECT_NE(page->ReadText().find(c.answer), std::string::npos);
    }
    EXPECT_EQ(page->WaitClose(), c.closeCode);
    const auto noted = [&] {
      const auto errors = Errors();
      return std::any_of(errors.begin(), errors.end(), [](const std::string& text) {
        return text.find("A page of another local user") != std::string::npos;
      });
    };
    if (c.closeCode == kCloseRefused) {
      EXPECT_TRUE(WaitUntil(noted));
      EXPECT_TRUE(tray_->Origins().empty()) << "the tray was never asked";
    } else {
      EXPECT_FALSE(noted());
    }

    // The owner's own page is served as before (with the stand-in uid the owner is the other one).
    if (realUid) {
      auto own = AcceptedPage(port, false);
      ExpectAnswers(*own);
    }
  }
};

TEST_P(PeerUser, AnotherLocalUserReachesOnlyTheInformationPaths) {
  const auto& [c, realUid] = GetParam();
  if (realUid && ::geteuid() != 0) GTEST_SKIP() << "a socket of a second uid needs root; the stand-in case covers the rule";
  Run(c, realUid);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerUser, ::testing::Combine(::testing::ValuesIn(kPeerCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_SecondUid" : "_StandIn");
                         });

}  // namespace
}  // namespace kestrane::test
