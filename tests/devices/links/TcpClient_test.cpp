/*
 * Tests the TCP client link against a loopback listener. Every client call runs inside
 * gui_.InvokeSync, and the read and close callbacks record into notes_, which the test thread
 * waits on. A test opens with Connect(): it sets the port, runs Open, then accepts the peer end.
 * The held-wait suite calls the socket helpers directly and checks that a stop ends a connect or a
 * write that would otherwise wait 60 s, with ECANCELED.
 */
#include "devices/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <stop_token>

#include "LinkTestSupport.h"
#include "devices/SocketIo.h"
#include "support/WaitUntil.h"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

class TcpClientTest : public ::testing::Test {
 protected:
  // The read callback drains ReadData at once, so notes_ keeps each notification's bytes in
  // arrival order. The address is fixed here, but the port is set only once a test knows which
  // listener to use.
  TcpClientTest() : client_(std::make_unique<TTcpClient>(gui_)) {
    client_->SetAddress("127.0.0.1");
    client_->SetOnReadData([this] { notes_.AddData(client_->ReadData()); });
    client_->SetOnClosed([this] { notes_.AddClosed(); });
  }
  // The client is reset through InvokeSync, like all its other calls. Members are destroyed in
  // reverse order, so without this reset client_ would go first anyway, while notes_ and gui_ are
  // still alive for its callbacks.
  ~TcpClientTest() override {
    gui_.InvokeSync([&] { client_.reset(); });
  }
  void OnGui(const std::function<void()>& work) { gui_.InvokeSync(work); }
  // Open runs before Accept, and the accepted descriptor is the peer end of the connection the
  // client just made.
  TUniqueFd Connect() {
    client_->SetPort(listener_.Port());
    OnGui([&] { client_->Open(); });
    return listener_.Accept();
  }
  // Returns the EDeviceLink message from Open, or an empty string if Open did not throw. Either
  // way it checks that the client is not left open.
  std::string OpenError() {
    std::string message;
    OnGui([&] {
      try {
        client_->Open();
      } catch (const EDeviceLink& error) {
        message = error.what();
      }
      EXPECT_FALSE(client_->IsOpen());
    });
    return message;
  }

  TCountingGui gui_;
  TLoopbackListener listener_;
  TNotifications notes_;
  // Declared last, so it is built after the gui_ it is constructed with and destroyed before
  // notes_, which its callbacks write to.
  std::unique_ptr<TTcpClient> client_;
};

TEST_F(TcpClientTest, ExchangesBytesBothWays) {
  const TUniqueFd peer = Connect();
  int sent = -1;
  // Send returns 0 on success and an error code otherwise (see the last test).
  OnGui([&] { sent = client_->Send("hello"); });
  EXPECT_EQ(sent, 0);
  char got[5];
  // MSG_WAITALL keeps all five bytes in one recv even if they arrive in pieces.
  ASSERT_EQ(::recv(peer.get(), got, sizeof got, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(got, 5), "hello");
  WriteFully(peer.get(), "w\xC3\xB6rld");
  // "w\xC3\xB6rld" is six bytes, because the ö takes two.
  ASSERT_TRUE(notes_.WaitForBytes(6));
  EXPECT_EQ(notes_.Joined(), "w\xC3\xB6rld");
}

// The peer reads on another thread, so the socket buffers keep draining while the 8 MiB goes out.
// Close right after Send must not lose the tail. The i * 7 % 251 pattern makes bytes differ by
// position, so a dropped or repeated chunk breaks equality.
TEST_F(TcpClientTest, LargeSendArrivesWholeAfterShortSends) {
  const TUniqueFd peer = Connect();
  auto received = std::async(std::launch::async, [&] { return ReadToEnd(peer.get()); });
  std::string data(8 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  int sent = -1;
  OnGui([&] {
    sent = client_->Send(data);
    client_->Close();
  });
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(received.get() == data);
}

TEST_F(TcpClientTest, TextIsRepairedAcrossNotificationsAndAtTheEnd) {
  const TUniqueFd peer = Connect();
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"\xC3", ""},                                  // the start of a character waits for its rest
      {"\xA9 \xFF", "\xC3\xA9 \xEF\xBF\xBD"},       // completed; a byte that is no UTF-8 is replaced
      {"\xE2\x82", "\xEF\xBF\xBD"},                  // cut off by the peer's close
  };
  // Each step writes, then waits for notification i + 1. The last step also shuts the peer's write
  // side, so the client must turn the unfinished two-byte sequence into one replacement character
  // before its single close.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    WriteFully(peer.get(), steps[i].first);
    if (i + 1 == steps.size()) ::shutdown(peer.get(), SHUT_WR);
    ASSERT_TRUE(notes_.WaitForCount(i + 1));
    EXPECT_EQ(notes_.Texts()[i], steps[i].second) << "step " << i;
  }
  ASSERT_TRUE(notes_.WaitForClosed());
  EXPECT_EQ(notes_.Closed(), 1);
}

TEST_F(TcpClientTest, LinkClosedInsideItsOwnNotificationStopsCleanly) {
  // Closing from inside its own read notification must leave exactly one notification and a closed
  // link.
  client_->SetOnReadData([this] {
    notes_.AddData(client_->ReadData());
    client_->Close();
  });
  const TUniqueFd peer = Connect();
  WriteFully(peer.get(), "bye");
  ASSERT_TRUE(notes_.WaitForCount(1));
  OnGui([&] { EXPECT_FALSE(client_->IsOpen()); });
  EXPECT_EQ(notes_.Texts(), std::vector<std::string>{"bye"});
}

TEST_F(TcpClientTest, RefusedPortNamesAddressPortAndErrno) {
  // The port is read before the listener is reset, so nothing listens on it when Open tries.
  const int port = listener_.Port();
  listener_.Reset();
  client_->SetPort(port);
  EXPECT_EQ(OpenError(), "Could not connect to `127.0.0.1:" + std::to_string(port) + "` - Error: 111");
}

TEST_F(TcpClientTest, PortsOutsideTheRangeAreRefusedBeforeConnecting) {
  // 0, -1 and 65536 each fail in Open, and the message still carries the bad port as given.
  for (const int port : {0, -1, 65536}) {
    client_->SetPort(port);
    EXPECT_EQ(OpenError(), "Could not connect to `127.0.0.1:" + std::to_string(port) + "` - Error: 22");
  }
}

TEST_F(TcpClientTest, ConnectGivesUpAtItsTimeOut) {
  // A listener that never accepts: once its queue is full the kernel drops further handshakes.
  TLoopbackListener full(0);
  const std::vector<TUniqueFd> queued = FillListenQueue(full);
  ASSERT_FALSE(queued.empty());
  // The 300 ms time-out is what ends this Open, since the full queue never answers the handshake.
  client_->SetPort(full.Port());
  client_->SetTimeout(300);
  EXPECT_EQ(OpenError(), "Could not connect to `127.0.0.1:" + std::to_string(full.Port()) + "` - Error: 110");
}

// The waits of a link on a silent peer, each with a bound far beyond the test: a stop ends them at once
// with ECANCELED (the page that wanted them has gone).
struct THeldWait {
  // Returns an errno-style code. The stop token is the only thing expected to end it within the
  // test.
  std::function<int(const std::stop_token&)> wait;
  std::function<bool()> held;  // true once the wait is on the peer
};
struct THeldWaitCase {
  const char* name;
  // Builds a fresh wait for each run, so the listener or socket pair belongs to that run alone.
  std::function<THeldWait()> make;
};

void PrintTo(const THeldWaitCase& row, std::ostream* out) { *out << row.name; }

// A listener whose queue is full: the kernel drops the handshake and the connect knocks again and again.
THeldWait ConnectToAFullQueue() {
  // Both lambdas share the full-queue listener through this pointer, so it lives as long as the
  // returned THeldWait.
  auto full = std::make_shared<TFullQueue>();
  return {[full](const std::stop_token& stop) {
            TUniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_in address = Loopback(full->listener.Port());
            return ConnectWithin(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address, 60s, stop);
          },
          [full] { return full->Filled() && full->Knocked(); }};
}

// A peer that takes nothing: the write fills both socket buffers and waits for room.
THeldWait WriteToAPeerThatDoesNotRead() {
  auto pair = std::make_shared<TSocketPair>();
  ::fcntl(pair->near.get(), F_SETFL, ::fcntl(pair->near.get(), F_GETFL) | O_NONBLOCK);
  return {[pair](const std::stop_token& stop) {
            return WriteAll(pair->near.get(), std::string(16 << 20, 'x'), TWriteKind::Socket, 60s, stop);
          },
          [pair] {
            int waiting = 0;
            // Bytes queued at the far end show that the write has begun.
            return ::ioctl(pair->far.get(), FIONREAD, &waiting) == 0 && waiting > 0;
          }};
}

class StoppedWait : public ::testing::TestWithParam<THeldWaitCase> {};

TEST_P(StoppedWait, EndsAtTheStopWithECANCELED) {
  const THeldWait held = GetParam().make();
  std::stop_source stop;
  auto waited = std::async(std::launch::async, [&] { return held.wait(stop.get_token()); });
  ASSERT_TRUE(WaitUntil(held.held)) << "the wait never reached the peer";
  // wait_for(0s) checks that the wait is still running; if not, its code is printed.
  ASSERT_EQ(waited.wait_for(0s), std::future_status::timeout) << "the wait ended by itself: " << waited.get();
  stop.request_stop();
  EXPECT_EQ(waited.get(), ECANCELED);
}

const THeldWaitCase kHeldWaits[] = {
    {"ConnectToAListenerWhoseQueueIsFull", ConnectToAFullQueue},
    {"WriteToAPeerThatDoesNotRead", WriteToAPeerThatDoesNotRead},
};

// Names each test after its row, e.g.
// SocketIo/StoppedWait.EndsAtTheStopWithECANCELED/WriteToAPeerThatDoesNotRead.
INSTANTIATE_TEST_SUITE_P(SocketIo, StoppedWait, ::testing::ValuesIn(kHeldWaits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TcpClientTest, SendWithoutConnectionReturnsTheCode) {
  int sent = 0;
  // Send before any Open returns EBADF as its code.
  OnGui([&] { sent = client_->Send("x"); });
  EXPECT_EQ(sent, EBADF);
}

}  // namespace
}  // namespace kestrane::test
