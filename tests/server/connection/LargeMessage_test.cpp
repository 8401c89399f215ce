// A page's large text message costs its own connection's thread: it is read there, and its replies carry
// its request id without the GUI thread writing it out per reply. Another page is served meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "fixtures/net/ServerFixture.h"

namespace kestrane::test {
namespace {

constexpr const char* kLargeOrigin = "https://large.example";

// Holds the page's reading where it happens, and notes whether that was the GUI thread.
struct TReadHold {
  std::mutex lock;
  std::condition_variable changed;
  bool arrived = false;
  bool open = false;
  std::atomic<bool> onGui{false};

  void Hold(bool gui) {
    onGui = gui;
    std::unique_lock guard(lock);
    arrived = true;
    changed.notify_all();
    changed.wait(guard, [this] { return open; });
  }
  bool WaitArrived() {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(30), [this] { return arrived; });
  }
  void Open() {
    std::lock_guard guard(lock);
    open = true;
    changed.notify_all();
  }
};

class LargeMessage : public ServerFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // The fixture's server, with the large page's reading held at `hold`.
  std::unique_ptr<THTTPSServerListeningThread> StartHeld(std::uint16_t port, bool tls, std::shared_ptr<TReadHold> hold) {
    auto server = std::make_unique<THTTPSServerListeningThread>(Options(port, tls));
    server->OnAcceptOrigin = [this, hold](const std::string& origin, THTTPSServerThread& connection) {
      if (!tray_->ClientConnect(origin, connection)) return false;
      if (origin != kLargeOrigin) return true;
      connection.OnTextRead = [this, hold, read = connection.OnTextRead](std::string text) {
        hold->Hold(bridge_.IsGuiThread());
        return read(std::move(text));
      };
      return true;
    };
    server->Start();
    const auto* raw = server.get();
    EXPECT_TRUE(WaitUntil([raw] { return raw->Status() == ssListening; }));
    return server;
  }
};

TEST_P(LargeMessage, AHugeRequestIdIsReadOffTheGuiThreadWhileAnotherPageIsAnswered) {
  const bool tls = GetParam();
  auto hold = std::make_shared<TReadHold>();
  struct TOpener {
    std::shared_ptr<TReadHold> hold;
    ~TOpener() { hold->Open(); }  // a failed expectation still lets the held page go
  } opener{hold};
  const std::uint16_t port = FreePort();
  auto server = StartHeld(port, tls, hold);
  auto options = ClientOptions(tls);
  options.origin = kLargeOrigin;
  TWsClient large(port, options);
  large.Connect();
  EXPECT_NE(large.ReadText().find("CONNECTED"), std::string::npos);
  auto other = AcceptedPage(port, tls);

  const std::string id(4 << 20, 'i');
  large.WriteText(R"({"id":")" + id + R"(","type":"ping"})");
  ASSERT_TRUE(hold->WaitArrived());
  other->WriteText(R"({"id":"1","type":"ping"})");
  EXPECT_EQ(other->ReadText(), R"({ "id" : "1", "type" : "message", "data" : "pong" })");
  EXPECT_EQ(other->ReadText(), R"({ "id" : "1", "type" : "message", "last" : true })");
  EXPECT_FALSE(hold->onGui);

  hold->Open();
  EXPECT_EQ(large.ReadText(), R"({ "id" : ")" + id + R"(", "type" : "message", "data" : "pong" })");
  EXPECT_EQ(large.ReadText(), R"({ "id" : ")" + id + R"(", "type" : "message", "last" : true })");
}

INSTANTIATE_TEST_SUITE_P(Schemes, LargeMessage, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "wss" : "ws"; });

}  // namespace
}  // namespace kestrane::test
