// The tcp and bt sessions: TCP against loopback servers the test runs, Bluetooth over a socket pair
// handed to the RFCOMM seam, and the kernel's own answer where this machine has no Bluetooth.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <future>
#include <thread>

#include "core/AppIdentity.h"
#include "server/sessions/BTHandler.h"
#include "server/sessions/TcpHandler.h"
#include "SessionPage.h"

namespace kestrane::test {
namespace {

constexpr const char* kId = "t1";
constexpr const char* kDevice = "AB:CD:EF:12:34:56";

std::string SiteOf(const TLoopbackListener& listener) { return "127.0.0.1:" + std::to_string(listener.Port()); }

// Holds a connect or a write beside the GUI thread until the test lets it go.
struct TGate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  void Open() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
  void WaitOpen() {
    std::unique_lock guard(lock);
    changed.wait(guard, [this] { return open; });
  }
};

class LinkSessions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

// --- refusals -----------------------------------------------------------------------------------

struct TRefusalCase {
  const char* name;
  const char* type;
  Json data;
  std::string error;
};

void PrintTo(const TRefusalCase& row, std::ostream* out) { *out << row.name; }

class SessionRefusals : public LinkSessions, public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(SessionRefusals, AnswerWithTheirTextAndEndTheRequest) {
  bool connected = false;
  TDeviceSessionOptions options;
  options.rfcommConnector = RefusingConnector(connected);
  TSessionPage page(options);
  page.Allow("127.0.0.1:9100");
  page.Allow("localhost:9100");
  page.Allow(kDevice);
  page.Allow("127.0.0.1:9101", false);
  page.Send(kId, GetParam().type, GetParam().data);
  EXPECT_EQ(page.Replies(), (std::vector<Json>{ErrorReply(kId, GetParam().error), LastReply(kId)}));
  EXPECT_EQ(page.LiveSessions(), 0u);
  EXPECT_FALSE(connected);
}

const std::string kTcpRefused = "Cannot connect to `127.0.0.1:9102` because it's not in the allow list.";

INSTANTIATE_TEST_SUITE_P(
    Tcp, SessionRefusals,
    ::testing::Values(
        TRefusalCase{"PortZero", "tcp", {{"address", "127.0.0.1"}, {"port", 0}}, kErrTcpParameters},
        TRefusalCase{"NoPort", "tcp", {{"address", "127.0.0.1"}}, kErrTcpParameters},
        TRefusalCase{"PortAsText", "tcp", {{"address", "127.0.0.1"}, {"port", "9100"}}, kErrTcpParameters},
        TRefusalCase{"PortBeyondTcp", "tcp", {{"address", "127.0.0.1"}, {"port", 75636}}, kErrTcpParameters},
        TRefusalCase{"NoAddress", "tcp", {{"port", 9100}}, kErrTcpParameters},
        // Each would be checked as the allowed 127.0.0.1:9100 or localhost:9100 and connected to as
        // something else.
        TRefusalCase{"UserPart", "tcp", {{"address", "evil@127.0.0.1"}, {"port", 9100}}, kErrTcpParameters},
        TRefusalCase{"Scheme", "tcp", {{"address", "http://localhost"}, {"port", 9100}}, kErrTcpParameters},
        TRefusalCase{"SecondPortAndPath", "tcp", {{"address", "127.0.0.1:9100/"}, {"port", 22}}, kErrTcpParameters},
        TRefusalCase{"Fragment", "tcp", {{"address", "localhost#"}, {"port", 9100}}, kErrTcpParameters},
        TRefusalCase{"NotAllowed", "tcp", {{"address", "127.0.0.1"}, {"port", 9102}}, kTcpRefused},
        TRefusalCase{"Blocked", "tcp", {{"address", "127.0.0.1"}, {"port", 9101}},
                     "Cannot connect to `127.0.0.1:9101` because it's not in the allow list."},
        TRefusalCase{"AllowedHostOtherPort", "tcp", {{"address", "localhost"}, {"port", 9102}},
                     "Cannot connect to `localhost:9102` because it's not in the allow list."}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Bluetooth, SessionRefusals,
    ::testing::Values(
        TRefusalCase{"NegativeChannel", "bt", {{"address", kDevice}, {"channel", -1}}, kErrBtParameters},
        TRefusalCase{"ChannelBeyondRfcomm", "bt", {{"address", kDevice}, {"channel", 31}}, kErrBtParameters},
        TRefusalCase{"NoAddress", "bt", {{"channel", 1}}, kErrBtParameters},
        TRefusalCase{"NotAllowed", "bt", {{"address", "AB:CD:EF:12:34:57"}},
                     "Cannot connect to Bluetooth device (AB:CD:EF:12:34:57) because it's not in the allow list."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkSessions, TheQuorvaneEditionRefusesEverySession) {
  const std::string saved = ProductName;
  ProductName = "Quorvane Desk";
  TSessionPage page;
  page.Allow(kDevice);
  for (const char* type : {"tcp", "bt"}) {
    page.Send(type, type, {{"address", kDevice}, {"port", 1}});
  }
  ProductName = saved;
  EXPECT_EQ(page.Replies(), (std::vector<Json>{ErrorReply("tcp", kErrQuorvane), LastReply("tcp"),
                                               ErrorReply("bt", kErrQuorvane), LastReply("bt")}));
}

// A connect that fails is not answered: it ends the page's connection, with the link's text in the
// event store.
TEST_F(LinkSessions, ARefusedConnectEndsTheConnection) {
  TLoopbackListener server;
  const std::string site = SiteOf(server);
  const int port = server.Port();
  server.Reset();  // nothing listens on the port any more
  TSessionPage page;
  page.Allow(site);
  page.Send(kId, "tcp", {{"address", "127.0.0.1"}, {"port", port}});
  ASSERT_TRUE(WaitUntil([&] { return page.Ended(); }));
  EXPECT_TRUE(page.Replies().empty());
  EXPECT_NE(page.Events().find("Could not connect to `" + site + "` - Error: 111"), std::string::npos);
}

TEST(SessionConnectTimeout, IsTheRequestsBoundedOrTheBound) {
  const std::pair<std::int64_t, int> rows[] = {{-5, 10000}, {-1, 10000}, {0, 10000}, {1, 1},
                                               {1000, 1000}, {10000, 10000}, {60000, 10000}, {INT64_MAX, 10000}};
  for (const auto& [requested, limit] : rows) EXPECT_EQ(SessionConnectTimeout(requested), limit) << requested;
}

// --- session bounds -----------------------------------------------------------------------------

// What a page was told about request `id`, in order, once it has been told anything: a connect is
// answered from beside the GUI thread, after Send has returned.
std::vector<Json> RepliesTo(TSessionPage& page, const std::string& id) {
  std::vector<Json> replies;
  WaitUntil([&] {
    replies.clear();
    for (const auto& reply : page.Replies())
      if (reply.value("id", "") == id) replies.push_back(reply);
    return !replies.empty();
  });
  return replies;
}

TEST_F(LinkSessions, APageAndAllPagesTogetherOpenAtMostTheirShareOfSessions) {
  TLoopbackListener server(16);  // connections wait in its queue: the sessions are open all the same
  TDeviceSessionOptions options;
  options.sessionSlots = std::make_shared<TSessionSlots>(2, 3);
  TSessionPage first(options);
  TSessionPage second(options);
  second.Allow(SiteOf(server));  // both pages read the same data folder, the one set last
  const Json data{{"address", "127.0.0.1"}, {"port", server.Port()}};
  const std::string tooMany = "Too many device sessions are open: at most 2 for one page and 3 in all.";
  const auto connected = [](const std::string& id) { return std::vector<Json>{MessageReply(id, {{"result", "Connected"}})}; };
  const auto refused = [&](const std::string& id) { return std::vector<Json>{ErrorReply(id, tooMany), LastReply(id)}; };

  for (const char* id : {"a1", "a2", "a3"}) first.Send(id, "tcp", data);
  EXPECT_EQ(RepliesTo(first, "a1"), connected("a1"));
  EXPECT_EQ(RepliesTo(first, "a2"), connected("a2"));
  EXPECT_EQ(RepliesTo(first, "a3"), refused("a3")) << "the page's own share";
  for (const char* id : {"b1", "b2"}) second.Send(id, "tcp", data);
  EXPECT_EQ(RepliesTo(second, "b1"), connected("b1"));
  EXPECT_EQ(RepliesTo(second, "b2"), refused("b2")) << "the share of all pages";

  // A session that ends gives its place back, to any page.
  first.Send("a1", "tcp", {{"close", true}});
  second.Send("b3", "tcp", data);
  EXPECT_EQ(RepliesTo(second, "b3"), connected("b3"));
  // So does a page that goes away with its sessions open.
  first.Close();
  TSessionPage third(options);
  third.Allow(SiteOf(server));
  for (const char* id : {"c1", "c2"}) third.Send(id, "tcp", data);
  EXPECT_EQ(RepliesTo(third, "c1"), connected("c1"));
  EXPECT_EQ(RepliesTo(third, "c2"), refused("c2"));
}

// --- TCP relay ----------------------------------------------------------------------------------

class TcpRelay : public LinkSessions {
 protected:
  void Connect(const Json& extra = Json::object()) {
    page.Allow(SiteOf(server));
    Json data{{"address", "127.0.0.1"}, {"port", server.Port()}};
    for (const auto& [key, value] : extra.items()) data[key] = value;
    auto accepted = std::async(std::launch::async, [&] { return server.Accept(); });
    page.Send(kId, "tcp", data);
    peer = accepted.get();
    ASSERT_TRUE(peer);
    ASSERT_EQ(page.WaitForReplies(1), std::vector<Json>{MessageReply(kId, {{"result", "Connected"}})});
  }
  std::string Joined(std::size_t first) {
    std::string all;
    const auto replies = page.Replies();
    for (std::size_t i = first; i < replies.size(); ++i)
      if (replies[i]["data"].is_object()) all += replies[i]["data"].value("data", "");
    return all;
  }

  TLoopbackListener server;
  TSessionPage page;
  TUniqueFd peer;
};

TEST_F(TcpRelay, SendsTextAndRelaysWhatTheDeviceAnswers) {
  Connect();
  page.Send(kId, "tcp", {{"data", "PING \xC3\xA9\r\n"}});
  char got[64];
  std::string received;
  while (received.size() < 9) {
    const auto n = ::recv(peer.get(), got, sizeof got, 0);
    ASSERT_GT(n, 0);
    received.append(got, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(received, "PING \xC3\xA9\r\n");
  WriteFully(peer.get(), "PONG \xC3");  // a character split between two sends
  ASSERT_TRUE(WaitUntil([&] { return Joined(1) == "PONG "; }));
  WriteFully(peer.get(), "\xA9");
  ASSERT_TRUE(WaitUntil([&] { return Joined(1) == "PONG \xC3\xA9"; }));
  page.Send(kId, "tcp", {{"close", true}, {"data", "not sent"}});
  EXPECT_EQ(page.Replies().back(), LastReply(kId));
  EXPECT_EQ(ReadToEnd(peer.get()), "");  // closed without the data
}

// Text for the device can be as large as a message: it goes from the page's message to the device
// without a copy on the GUI thread.
TEST_F(TcpRelay, LargeTextReachesTheDeviceWithoutACopyOnTheGuiThread) {
  Connect();
  std::string text(8 << 20, 'd');
  text.back() = 'e';
  EXPECT_EQ(page.SendCountingCopies(kId, "tcp", {{"data", text}}, text.size()), 0u);
  std::string received(text.size(), '\0');
  std::size_t got = 0;
  while (got < received.size()) {
    const auto n = ::recv(peer.get(), received.data() + got, received.size() - got, 0);
    ASSERT_GT(n, 0);
    got += static_cast<std::size_t>(n);
  }
  EXPECT_TRUE(received == text);
}

TEST_F(TcpRelay, AnEmptyDataFollowUpSendsNothingAndIsNotAnswered) {
  Connect({{"receive_buffer_size", 1 << 30}, {"timeout", -7}});  // clamped, not refused
  page.Send(kId, "tcp", {{"data", ""}});
  page.Send(kId, "tcp", {{"something", "else"}});
  EXPECT_EQ(page.Replies().size(), 1u);
  page.Close();
  EXPECT_EQ(ReadToEnd(peer.get()), "");
}

TEST_F(TcpRelay, ADeviceThatClosesEndsTheRequestAfterItsLastBytes) {
  Connect();
  WriteFully(peer.get(), "bye");
  peer.Reset();
  const auto replies = page.WaitForReplies(4);
  ASSERT_GE(replies.size(), 4u);
  EXPECT_EQ(Joined(1), "bye");
  EXPECT_EQ(replies[replies.size() - 2], ErrorReply(kId, kErrDeviceClosed));
  EXPECT_EQ(replies.back(), LastReply(kId));
  EXPECT_EQ(page.LiveSessions(), 0u);
}

// The page goes away while the device is sending: the session ends on the connection's thread, and the
// input already on its way to the GUI thread reaches nobody.
TEST_F(TcpRelay, ThePageGoingAwayWhileTheDeviceSendsClosesTheLink) {
  Connect();
  std::atomic<bool> sending{true};
  std::thread device([&] {
    const std::string chunk(4096, 'x');
    while (sending && ::send(peer.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return page.Replies().size() > 1; }));
  page.Close();
  page.Drain();
  // The link is closed (reset, as the device's bytes were left unread).
  ASSERT_TRUE(WaitUntil([&] {
    char byte;
    const auto got = ::recv(peer.get(), &byte, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }));
  sending = false;
  ::shutdown(peer.get(), SHUT_RDWR);
  device.join();
}

// --- Bluetooth relay ----------------------------------------------------------------------------

struct TBluetoothAllowCase {
  const char* name;
  const char* listed;
  const char* asked;
};

void PrintTo(const TBluetoothAllowCase& row, std::ostream* out) { *out << row.name; }

class BluetoothRelay : public LinkSessions, public ::testing::WithParamInterface<TBluetoothAllowCase> {};

TEST_P(BluetoothRelay, RelaysOverTheChannelOfAnAllowedDevice) {
  TSocketPair pair;
  std::uint64_t address = 0;
  int channel = 0;
  TDeviceSessionOptions options;
  options.rfcommConnector = [&](std::uint64_t a, int c, std::chrono::milliseconds, const std::stop_token&) {
    address = a;
    channel = c;
    return TRfcommConnection{std::move(pair.near), "", 0};
  };
  TSessionPage page(options);
  page.Allow(GetParam().listed);
  page.Send(kId, "bt", {{"address", GetParam().asked}, {"channel", 5}});
  ASSERT_EQ(page.WaitForReplies(1), std::vector<Json>{MessageReply(kId, {{"result", "Connected"}})});
  EXPECT_EQ(address, 0xABCDEF123456u);
  EXPECT_EQ(channel, 5);

  page.Send(kId, "bt", {{"data", "status?"}});
  char got[16];
  ASSERT_EQ(::recv(pair.far.get(), got, sizeof got, 0), 7);
  EXPECT_EQ(std::string(got, 7), "status?");
  WriteFully(pair.far.get(), "ready");
  EXPECT_EQ(page.WaitForReplies(2).back(), MessageReply(kId, {{"data", "ready"}}));

  pair.far.Reset();
  EXPECT_EQ(page.WaitForReplies(4),
            (std::vector<Json>{MessageReply(kId, {{"result", "Connected"}}), MessageReply(kId, {{"data", "ready"}}),
                               ErrorReply(kId, kErrDeviceClosed), LastReply(kId)}));
}

INSTANTIATE_TEST_SUITE_P(Table, BluetoothRelay,
                         ::testing::Values(TBluetoothAllowCase{"UpperCaseBoth", kDevice, kDevice},
                                           TBluetoothAllowCase{"ListedUpperAskedLower", kDevice, "ab:cd:ef:12:34:56"},
                                           TBluetoothAllowCase{"ListedLowerAskedUpper", "ab:cd:ef:12:34:56", kDevice}),
                         [](const auto& info) { return std::string(info.param.name); });

// Channel 0 passes the parameters and is refused by the link, like any channel RFCOMM lacks; a connect
// that fails ends the page's connection, with the link's text in the event store.
TEST_F(LinkSessions, BluetoothChannelZeroReachesTheLink) {
  TSessionPage page;
  page.Allow(kDevice);
  page.Send(kId, "bt", {{"address", kDevice}, {"channel", 0}});
  ASSERT_TRUE(WaitUntil([&] { return page.Ended(); }));
  EXPECT_TRUE(page.Replies().empty());
  EXPECT_NE(page.Events().find("Could not connect to `AB:CD:EF:12:34:56` Channel `0` - Error at Connect: 22"),
            std::string::npos);
}

// The radio's connect runs beside the GUI thread: while it waits, the page's other requests are
// answered, and the session says "Connected" once the radio has connected.
TEST_F(LinkSessions, ABluetoothConnectHoldsNoOtherRequest) {
  TSocketPair pair;
  TGate radio;
  std::promise<void> reached;
  TDeviceSessionOptions options;
  options.rfcommConnector = [&](std::uint64_t, int, std::chrono::milliseconds, const std::stop_token&) {
    reached.set_value();
    radio.WaitOpen();
    return TRfcommConnection{std::move(pair.near), "", 0};
  };
  TSessionPage page(options);
  struct TOpenAtEnd {
    TGate& gate;
    ~TOpenAtEnd() { gate.Open(); }  // before the page goes: a failed expectation still lets the connect end
  } openAtEnd{radio};
  page.Allow(kDevice);
  page.Send(kId, "bt", {{"address", kDevice}, {"channel", 5}});
  reached.get_future().wait();
  page.Send("p1", "ping", Json::object());
  EXPECT_TRUE(JsonBool(page.WaitForLast("p1").back(), "last"));
  EXPECT_TRUE(page.RepliesOf(kId).empty());
  radio.Open();
  ASSERT_TRUE(WaitUntil([&] { return !page.RepliesOf(kId).empty(); }));
  EXPECT_EQ(page.RepliesOf(kId), std::vector<Json>{MessageReply(kId, {{"result", "Connected"}})});
}

TEST_F(LinkSessions, BluetoothOnThisKernelFailsAtTheSocket) {
  const TUniqueFd probe(::socket(AF_BLUETOOTH, SOCK_STREAM, 3 /* RFCOMM */));
  const int kernelError = errno;
  if (probe) GTEST_SKIP() << "this machine has Bluetooth; the test does not reach for a real device";
  TSessionPage page;
  page.Allow(kDevice);
  page.Send(kId, "bt", {{"address", kDevice}});
  ASSERT_TRUE(WaitUntil([&] { return page.Ended(); }));
  EXPECT_TRUE(page.Replies().empty());
  EXPECT_NE(page.Events().find("Could not connect to `AB:CD:EF:12:34:56` Channel `1` - Error at Socket: " +
                               std::to_string(kernelError)),
            std::string::npos);
}

}  // namespace
}  // namespace kestrane::test
