/*
 * Runs the listening server through ServerFixture. The cases cover binding a free port and
 * recording its own entry, falling back when the port is taken and registering with the instance
 * that holds it, and binding again over a TIME_WAIT socket. They also cover refusing registration
 * requests that fail the header, origin, user or port checks, and shutting down while connections
 * are open, both while the GUI thread is busy and when the GUI thread itself shuts down.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "core/HTTPClient.h"
#include "fixtures/net/ServerFixture.h"

namespace kestrane::test {
namespace {

using Listener = ServerFixture;

TEST_F(Listener, FreePortIsBoundAndRecordsItsOwnInstance) {
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, true);
  EXPECT_EQ(server->BoundPort(), port);
  // Status changes are waited for before the whole sequence is compared, since they may not all be
  // in at this point.
  EXPECT_TRUE(WaitUntil([&] { return Statuses().size() >= 2; }));
  EXPECT_EQ(Statuses(), (std::vector<TServerStatus>{ssWaitingPort, ssListening}));
  EXPECT_EQ(WriteJsonLine(server->GetInstancesJSON()),
            WriteJsonLine(Json{{"instances", Json::array({Json{{"user", CurrentUserName()}, {"port", port}}})}}));
  EXPECT_FALSE(server->Registered());
  EXPECT_TRUE(Errors().empty());
}

TEST_F(Listener, TakenPortFallsBackAndRegistersWithTheInstanceOnIt) {
  const std::uint16_t port = FreePort();
  auto primary = StartServer(port, true);
  auto second = StartServer(port, true);
  ASSERT_NE(second->BoundPort(), port);
  ASSERT_NE(second->BoundPort(), 0);
  EXPECT_TRUE(WaitUntil([&] { return second->Registered(); }));
  EXPECT_TRUE(WaitUntil([&] { return !Errors().empty(); }));
  // The failed bind on the requested port is reported as an error even though the server keeps
  // running on its fallback port.
  EXPECT_EQ(Errors().front(), kErrBindDefaultPort);
  // The second instance runs as the same user, so its entry replaces the first one's port.
  EXPECT_EQ(WriteJsonLine(primary->GetInstancesJSON()),
            WriteJsonLine(Json{{"instances", Json::array({Json{{"user", CurrentUserName()}, {"port", second->BoundPort()}}})}}));
  // And it keeps no registry entry of its own.
  EXPECT_EQ(WriteJsonLine(second->GetInstancesJSON()), "{ \"instances\" : [] }");
}

// Whether a connection from the local port waits in TIME_WAIT (state 06 in the kernel's table).
bool InTimeWait(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The kernel prints ports as four upper-case hex digits after a colon, e.g. 28503 appears as
  // ':6F57'.
  const std::string local = fmt::format(":{:04X}", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, localAddress, remote, state;
    fields >> slot >> localAddress >> remote >> state;
    // Only the local address column is matched, so the lingering socket must be on this side of
    // the port; the length check requires an address before the ':port' suffix.
    if (localAddress.size() > local.size() && localAddress.ends_with(local) && state == "06") return true;
  }
  return false;
}

TEST_F(Listener, RestartBindsTheSamePortDespiteTimeWait) {
  const std::uint16_t port = FreePort();
  for (int round = 0; round < 2; ++round) {
    if (round > 0) {
      EXPECT_TRUE(InTimeWait(port));
    }
    auto server = StartServer(port, false);
    EXPECT_EQ(server->BoundPort(), port) << "round " << round;
    // The server ends this connection itself, so its side of it waits in TIME_WAIT afterwards.
    tray_->blocked.insert("https://page.example");
    TWsClient client(port, ClientOptions(false));
    client.Connect();
    EXPECT_EQ(client.WaitClose(), kCloseRefused);
  }
  EXPECT_TRUE(Errors().empty()) << Errors().front();
}

struct TRegistrationCase {
  const char* name;
  const char* query;  // after the path
  bool ourHeader;
  const char* origin;
  bool userIsUs;  // else the claimed user is another account
  int status;     // the answer, 0 when the connection just ends
  // Whether an entry with port 40001 should appear in the registry afterwards.
  bool recorded;
};

class Registration : public ServerFixture, public ::testing::WithParamInterface<TRegistrationCase> {};

TEST_P(Registration, OnlyTheUsersOwnAgentIsRecorded) {
  const auto& row = GetParam();
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, true);
  const std::string user = row.userIsUs ? CurrentUserName() : "nobody";
  THTTPClientOptions client;
  client.TrustedCAPem = pki_.caPem;
  // The rows vary the registration header and the Origin header; rows without the header or with
  // an Origin expect 403.
  if (row.ourHeader) client.Headers.push_back(std::string(kRegistrationHeader) + ": 1");
  if (row.origin != nullptr) client.Headers.push_back(std::string("Origin: ") + row.origin);
  // Each row's query has one '{}' slot, which receives the percent-encoded user name.
  const std::string query = fmt::format(fmt::runtime(row.query), PercentEncode(user));
  const int status = HTTPClient(client).Get(fmt::format("https://localhost:{}/setLMRQInstance", port), query, nullptr);
  EXPECT_EQ(status, row.status);
  const Json instances = server->GetInstancesJSON()["instances"];
  bool recorded = false;
  // Port 40001 picks out the requested entry, because the server's own entry carries the free port
  // chosen above.
  for (const auto& entry : instances) recorded = recorded || entry["port"] == 40001;
  EXPECT_EQ(recorded, row.recorded) << WriteJsonLine(instances);
}

// Rows with a bad port or the wrong field order expect status 0, meaning the server ends the
// connection without an answer.
INSTANTIATE_TEST_SUITE_P(
    Requests, Registration,
    ::testing::Values(
        // Our own uid, but a name that is not in the registry yet: the peer's uid must be the claimed user's.
        TRegistrationCase{"foreign_user_refused", "?user={}&port=40001", true, nullptr, false, 403, false},
        TRegistrationCase{"without_our_header", "?user={}&port=40001", false, nullptr, true, 403, false},
        TRegistrationCase{"from_a_page", "?user={}&port=40001", true, "https://evil.example", true, 403, false},
        TRegistrationCase{"port_zero", "?user={}&port=0", true, nullptr, true, 0, false},
        TRegistrationCase{"port_too_large", "?user={}&port=70000", true, nullptr, true, 0, false},
        TRegistrationCase{"port_first", "?port=40001&user={}", true, nullptr, true, 0, false},
        TRegistrationCase{"port_not_a_number", "?user={}&port=12ab", true, nullptr, true, 0, false},
        TRegistrationCase{"no_port", "?user={}", true, nullptr, true, 0, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Listener, RegistrationOfTheSameUserReplacesItsPort) {
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, false);
  THTTPClientOptions client;
  client.Headers.push_back(std::string(kRegistrationHeader) + ": 1");
  for (const int registered : {40001, 40002}) {
    EXPECT_EQ(HTTPClient(client).Get(fmt::format("http://localhost:{}", port), RegistrationQuery(CurrentUserName(), registered), nullptr), 204);
  }
  // The second registration replaced the first and also the server's own entry, since all three
  // carry the current user name.
  EXPECT_EQ(WriteJsonLine(server->GetInstancesJSON()),
            WriteJsonLine(Json{{"instances", Json::array({Json{{"user", CurrentUserName()}, {"port", 40002}}})}}));
}

TEST_F(Listener, ShutdownEndsOpenConnectionsAlsoOneInsideAGuiCall) {
  const std::uint16_t port = FreePort();
  TGate inside;
  // The factory blocks on gate_, which this test does not open, so the first request holds the GUI
  // thread for up to a second while the shutdown runs.
  factories_->Register(TMessageType::fonts_list, [this, &inside](TSubscriberManager&, TMessageType, const std::string&, Json) -> std::shared_ptr<TSubscriber> {
    inside.Open();
    gate_.WaitOpen(std::chrono::seconds(1));  // holds the GUI thread like a slow request would
    throw std::runtime_error("not reached by the test");
  });
  auto server = StartServer(port, false);
  std::vector<std::unique_ptr<TWsClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<TWsClient>(port, ClientOptions(false)));
    clients.back()->Connect();
    EXPECT_NE(clients.back()->ReadText().find("CONNECTED"), std::string::npos);
  }
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 3; }));
  // Posts counts calls handed to the GUI thread; this baseline lets the test wait for exactly the
  // two fonts_list requests below.
  const int handedOver = bridge_.Posts();
  clients[0]->WriteText(R"({"id":"1","type":"fonts_list"})");
  ASSERT_TRUE(inside.WaitOpen(std::chrono::seconds(20)));
  clients[1]->WriteText(R"({"id":"2","type":"fonts_list"})");  // queued behind the first on the GUI thread
  // Both requests must be handed over before the reset, so the shutdown meets one call that is
  // running and one that is queued.
  ASSERT_TRUE(WaitUntil([&] { return bridge_.Posts() >= handedOver + 2; }));
  server.reset();
  // Every client must see its connection closed rather than time out, and every subscriber manager
  // the tray saw must be gone.
  for (auto& client : clients) EXPECT_NE(client->WaitClose(), TWsClient::kTimedOut);
  for (const auto& manager : tray_->Managers()) EXPECT_TRUE(manager.expired());
}

TEST_F(Listener, ShutdownOnTheGuiThreadDoesNotWaitForItself) {
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, false);
  auto page = AcceptedPage(port, false);
  auto& client = *page;
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 1; }));
  // The reset runs inside a synchronous GUI call, so a shutdown that waited for queued GUI calls
  // would wait on the very thread it is blocking.
  bridge_.InvokeSync([&] {
    // A message arrives while the GUI thread is busy here; its call can only run after we return.
    const int handedOver = bridge_.Posts();
    client.WriteText(R"({"id":"1","type":"ping"})");
    ASSERT_TRUE(WaitUntil([&] { return bridge_.Posts() > handedOver; }));
    server.reset();
  });
  EXPECT_EQ(server, nullptr);
}

}  // namespace
}  // namespace kestrane::test
