/*
 * Checks how the server admits WebSocket pages while their origin is being screened, and how it
 * finds the owner of a loopback peer. One test holds 48 connecting pages inside the screen
 * callback and shows another page is still answered, over ws and wss. A table of screen results
 * and tray block lists shows when the tray's decision runs and whether a page connects or is
 * closed with 4403. A last test asks LoopbackPeerUidOfSocket about a live and an absent peer over
 * IPv4 and IPv6.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "fixtures/net/ServerFixture.h"
#include "server/connection/PeerCredentials.h"

namespace kestrane::test {
namespace {

// The two frames a ping with id 1 gets back: a message carrying pong, then one marked last.
const char* const kPong = R"({ "id" : "1", "type" : "message", "data" : "pong" })";
const char* const kLast = R"({ "id" : "1", "type" : "message", "last" : true })";
const char* const kCrowdOrigin = "https://crowd.example";

// Counts the pages being screened and holds them until opened.
struct TScreenGate {
  std::mutex lock;
  std::condition_variable changed;
  int arrived = 0;
  bool open = false;

  // Runs on the thread screening a page: counts the arrival, wakes WaitArrived, then blocks until
  // Open and allows the page.
  TOriginScreen Hold() {
    std::unique_lock guard(lock);
    ++arrived;
    changed.notify_all();
    changed.wait(guard, [this] { return open; });
    return TOriginScreen::Allowed;
  }
  // False when fewer than count pages arrived within 30 seconds.
  bool WaitArrived(int count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [&] { return arrived >= count; });
  }
  void Open() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
};

class Admission : public ServerFixture, public ::testing::WithParamInterface<bool> {};

// Many pages are being admitted, each held where the site lists are read; another page is served all
// the while, since none of that waits on the GUI thread.
TEST_P(Admission, PagesBeingScreenedHoldNoOtherPage) {
  constexpr int kCrowd = 48;
  const bool tls = GetParam();
  auto gate = std::make_shared<TScreenGate>();
  // Only the crowd's origin waits at the gate; every other origin, the probe's included, is
  // allowed at once.
  tray_->screen = [gate](const std::string& origin) {
    return origin == kCrowdOrigin ? gate->Hold() : TOriginScreen::Allowed;
  };
  struct TOpener {
    std::shared_ptr<TScreenGate> gate;
    ~TOpener() { gate->Open(); }  // a failed expectation still lets the held pages go
  } opener{gate};
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, tls);
  auto probe = AcceptedPage(port, tls);

  auto crowdOptions = ClientOptions(tls);
  crowdOptions.origin = kCrowdOrigin;
  std::vector<std::unique_ptr<TWsClient>> crowd;
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<TWsClient>(port, crowdOptions));
    crowd.back()->Connect();
  }
  // All 48 screenings are now blocked in Hold at the same time.
  ASSERT_TRUE(gate->WaitArrived(kCrowd));

  probe->WriteText(R"({"id":"1","type":"ping"})");
  EXPECT_EQ(probe->ReadText(), kPong);
  EXPECT_EQ(probe->ReadText(), kLast);
  // No crowd origin may reach the tray while its screening is still held.
  for (const auto& origin : tray_->Origins()) EXPECT_NE(origin, kCrowdOrigin) << "decided before its screening ended";

  gate->Open();
  for (auto& page : crowd) {
    // Once the gate opens, each held page finishes admission and then answers a ping like any
    // other.
    EXPECT_NE(page->ReadText().find("CONNECTED"), std::string::npos);
    page->WriteText(R"({"id":"1","type":"ping"})");
    EXPECT_EQ(page->ReadText(), kPong);
    EXPECT_EQ(page->ReadText(), kLast);
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, Admission, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

struct TScreenCase {
  const char* name;
  TOriginScreen screen;
  bool blockedByTray;
  bool connected;     // else refused with 4403
  bool reachesTray;   // the GUI thread's decision ran
};

// With Allowed the page connects although the tray blocks its origin, yet the tray's decision
// still runs; with Decide the tray's block list settles it; Refused stops before the tray.
const TScreenCase kScreenCases[] = {
    {"RefusedNeverReachesTheGuiThread", TOriginScreen::Refused, false, false, false},
    {"AllowedNeedsNoSecondLook", TOriginScreen::Allowed, true, true, true},
    {"UndecidedIsDecidedByTheTray", TOriginScreen::Decide, true, false, true},
    {"UndecidedAndAcceptedByTheTray", TOriginScreen::Decide, false, true, true},
};

class Screening : public ServerFixture, public ::testing::WithParamInterface<TScreenCase> {};

TEST_P(Screening, DecidesWhatTheScreenLeftOpen) {
  const auto& row = GetParam();
  tray_->screen = [screen = row.screen](const std::string&) { return screen; };
  // The client's origin is the one the tray's block list is checked against.
  if (row.blockedByTray) tray_->blocked.insert(*ClientOptions(true).origin);
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, true);
  TWsClient page(port, ClientOptions(true));
  page.Connect();
  if (row.connected) {
    EXPECT_NE(page.ReadText().find("CONNECTED"), std::string::npos);
  } else {
    EXPECT_EQ(page.WaitClose(), 4403);
  }
  EXPECT_EQ(!tray_->Origins().empty(), row.reachesTray);
}

INSTANTIATE_TEST_SUITE_P(Cases, Screening, ::testing::ValuesIn(kScreenCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The owner of a loopback peer comes from the kernel's answer for that one socket.
class PeerOwner : public ::testing::TestWithParam<const char*> {};

TEST_P(PeerOwner, IsTheUserOfTheConnectingSocket) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context io;
  const auto address = ip::make_address(GetParam());
  ip::tcp::acceptor acceptor(io, ip::tcp::endpoint(address, 0));
  ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  ip::tcp::socket served = acceptor.accept();
  // The client socket belongs to this process, so the kernel reports the test's own uid.
  EXPECT_EQ(LoopbackPeerUidOfSocket(served.remote_endpoint(), served.local_endpoint()), ::getuid());
  // No socket connects from port 1 to the served endpoint, so the lookup finds no owner.
  const ip::tcp::endpoint gone(address, 1);
  EXPECT_EQ(LoopbackPeerUidOfSocket(gone, served.local_endpoint()), std::nullopt);
}

// Names the cases by index: the first address is IPv4, the second IPv6.
INSTANTIATE_TEST_SUITE_P(Families, PeerOwner, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.index == 0 ? "v4" : "v6"); });

}  // namespace
}  // namespace kestrane::test
