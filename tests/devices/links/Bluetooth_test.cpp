/*
 * Tests the Bluetooth link: address parsing and formatting, clamping of page-supplied sizes and
 * timeouts, the error text when the kernel has no Bluetooth sockets, and TBTDevice driven through
 * an injected RFCOMM connector. The fixture's connector hands over one end of a socket pair and
 * records each call. The device's read and close events go into TNotifications. Open, Send, Close
 * and the device's destruction all run on the counting GUI thread through InvokeSync.
 */
#include "devices/Bluetooth.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "LinkTestSupport.h"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

// The name becomes the test's name; the text is parsed, and number is what it should give.
struct TAddressCase {
  const char* name;
  const char* text;
  std::uint64_t number;  // 0: not an address
};

class BluetoothAddressTest : public ::testing::TestWithParam<TAddressCase> {};

TEST_P(BluetoothAddressTest, ParsesAndFormatsBack) {
  const auto& row = GetParam();
  EXPECT_EQ(ParseBluetoothAddress(row.text), row.number);
  // Formatting always yields upper case, so the text is upper-cased before comparing; invalid rows
  // have nothing to format.
  if (row.number != 0) {
    std::string upper = row.text;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(FormatBluetoothAddress(row.number), upper);
  }
}

INSTANTIATE_TEST_SUITE_P(Addresses, BluetoothAddressTest,
                         ::testing::Values(TAddressCase{"upper", "AB:CD:EF:12:34:56", 0xABCDEF123456},
                                           TAddressCase{"lower", "ab:cd:ef:12:34:56", 0xABCDEF123456},
                                           TAddressCase{"smallest", "00:00:00:00:00:01", 1},
                                           TAddressCase{"fiveGroups", "AB:CD:EF:12:34", 0},
                                           TAddressCase{"notHex", "AB:CD:EF:12:34:XY", 0},
                                           TAddressCase{"groupAbove255", "100:00:00:00:00:00", 0},
                                           TAddressCase{"emptyGroup", "AB:CD::12:34:56", 0},
                                           TAddressCase{"sevenGroups", "AB:CD:EF:12:34:56:78", 0},
                                           TAddressCase{"empty", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PageSuppliedSizes, AreClamped) {
  const std::vector<std::pair<std::int64_t, int>> buffers = {
      {0, 1024}, {-5, 1024}, {1, 1}, {4096, 4096}, {1024 * 1024, 1024 * 1024}, {1LL << 40, 1024 * 1024}};
  for (const auto& [asked, kept] : buffers) EXPECT_EQ(ClampReceiveBufferSize(asked, 1024), kept) << asked;
  const std::vector<std::pair<std::int64_t, int>> timeouts = {
      {-1, -1}, {-1000, -1}, {0, 0}, {1000, 1000}, {60000, 60000}, {1LL << 40, 60000}};
  for (const auto& [asked, kept] : timeouts) EXPECT_EQ(ClampTimeout(asked), kept) << asked;
}

TEST(BluetoothKernel, SocketFailureNamesTheStepAndErrno) {
  const TUniqueFd probe(::socket(AF_BLUETOOTH, SOCK_STREAM, 3 /* RFCOMM */));
  // errno is read at once, before any other call can overwrite it; the device's message must show
  // the same number.
  const int kernelError = errno;
  // A working socket means real Bluetooth is present, so the failing path cannot be reached.
  if (probe) GTEST_SKIP() << "this machine has Bluetooth; the test does not reach for a real device";
  TEventLoopGuiBridge gui;
  TBTDevice device(gui);
  device.SetAddress("AB:CD:EF:12:34:56");
  device.SetChannel(1);
  try {
    device.Open();
    FAIL() << "opened";
  } catch (const EDeviceLink& error) {
    EXPECT_EQ(std::string(error.what()),
              "Could not connect to `AB:CD:EF:12:34:56` Channel `1` - Error at Socket: " + std::to_string(kernelError));
  }
  EXPECT_FALSE(device.IsOpen());
}

// The device end of an RFCOMM channel is one end of a socket pair; the test holds the other.
class BTDeviceTest : public ::testing::Test {
 protected:
  // Each call moves pair_.near into the connection, so every further Open needs a fresh pair.
  BTDeviceTest()
      : device_(std::make_unique<TBTDevice>(gui_, [this](std::uint64_t address, int channel,
                                                          std::chrono::milliseconds limit, const std::stop_token&) {
          calls_.push_back({address, channel, limit});
          TRfcommConnection connection;
          connection.socket = std::move(pair_.near);
          return connection;
        })) {
    device_->SetAddress("AB:CD:EF:12:34:56");
    device_->SetChannel(3);
    // ReadData is taken inside the data callback, so each notification records exactly the text it
    // carried.
    device_->SetOnReadData([this] { notes_.AddData(device_->ReadData()); });
    device_->SetOnClosed([this] { notes_.AddClosed(); });
  }
  // The device is destroyed on the GUI thread, where its callbacks run.
  ~BTDeviceTest() override {
    gui_.InvokeSync([&] { device_.reset(); });
  }
  // Runs Open on the GUI thread; an empty string means it succeeded.
  std::string OpenError() {
    std::string message;
    gui_.InvokeSync([&] {
      try {
        device_->Open();
      } catch (const EDeviceLink& error) {
        message = error.what();
      }
    });
    return message;
  }

  struct TCall {
    std::uint64_t address;
    int channel;
    std::chrono::milliseconds limit;
  };
  TCountingGui gui_;
  TSocketPair pair_;
  TNotifications notes_;
  std::vector<TCall> calls_;
  std::unique_ptr<TBTDevice> device_;
};

TEST_F(BTDeviceTest, RefusesBadTargetsBeforeConnecting) {
  // An all-zero address counts as invalid, and channels 0 and 31 fail at Connect with 22 (EINVAL
  // on Linux); none of these rows reaches the connector, as the final check shows.
  const std::vector<std::tuple<std::string, int, std::string>> rows = {
      {"AB:CD:EF:12:34", 3, "Invalid Address `AB:CD:EF:12:34` Channel `3`"},
      {"AB:CD:EF:12:34:XY", 3, "Invalid Address `AB:CD:EF:12:34:XY` Channel `3`"},
      {"00:00:00:00:00:00", 3, "Invalid Address `00:00:00:00:00:00` Channel `3`"},
      {"AB:CD:EF:12:34:56", 0, "Could not connect to `AB:CD:EF:12:34:56` Channel `0` - Error at Connect: 22"},
      {"AB:CD:EF:12:34:56", 31, "Could not connect to `AB:CD:EF:12:34:56` Channel `31` - Error at Connect: 22"},
  };
  for (const auto& [address, channel, message] : rows) {
    device_->SetAddress(address);
    device_->SetChannel(channel);
    EXPECT_EQ(OpenError(), message);
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(BTDeviceTest, ConnectsToTheParsedAddressWithinItsBoundedTimeOut) {
  const std::vector<std::pair<std::int64_t, std::chrono::milliseconds>> rows = {
      {-1, 60000ms}, {0, 60000ms}, {5000, 5000ms}, {1LL << 33, 60000ms}};
  for (const auto& [timeout, limit] : rows) {
    // The previous Open consumed pair_.near.
    pair_ = TSocketPair();
    device_->SetTimeout(timeout);
    EXPECT_EQ(OpenError(), "");
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.back().address, 0xABCDEF123456u);
    EXPECT_EQ(calls_.back().channel, 3);
    EXPECT_EQ(calls_.back().limit, limit) << timeout;
  }
}

TEST_F(BTDeviceTest, ExchangesBytesAndReportsThePeerClosing) {
  ASSERT_EQ(OpenError(), "");
  const TUniqueFd far = std::move(pair_.far);
  int sent = -1;
  // Send returns 0 on success; the text is 7 bytes because ü takes two bytes in UTF-8.
  gui_.InvokeSync([&] { sent = device_->Send("Z\xC3\xBCrich"); });
  EXPECT_EQ(sent, 0);
  char got[7];
  ASSERT_EQ(::recv(far.get(), got, sizeof got, MSG_WAITALL), 7);
  EXPECT_EQ(std::string(got, 7), "Z\xC3\xBCrich");

  // The data is written before the shutdown, so it must arrive as one data notification, followed
  // by exactly one closed notification.
  WriteFully(far.get(), "status: ok\r\n");
  ::shutdown(far.get(), SHUT_RDWR);
  ASSERT_TRUE(notes_.WaitForClosed());
  EXPECT_EQ(notes_.Joined(), "status: ok\r\n");
  EXPECT_EQ(notes_.Closed(), 1);
}

// Before Open, SendBytes throws the not-open message; after the peer's end is closed, it throws
// EPIPE with the Send step named.
TEST_F(BTDeviceTest, SendFailuresRaise) {
  gui_.InvokeSync([&] {
    try {
      device_->SendBytes("x");
      FAIL() << "sent on a link never opened";
    } catch (const EDeviceLink& error) {
      EXPECT_STREQ(error.what(), "Bluetooth comm is not open.");
    }
  });
  ASSERT_EQ(OpenError(), "");
  pair_.far.Reset();
  gui_.InvokeSync([&] {
    try {
      device_->SendBytes("x");
      FAIL() << "sent to a closed peer";
    } catch (const EDeviceLink& error) {
      EXPECT_EQ(std::string(error.what()), "Error at Send: " + std::to_string(EPIPE));
    }
  });
}

// Timeout -1 leaves the reader waiting with no limit; Close must still return, and no notification
// may be queued, as Posts() of 0 shows.
TEST_F(BTDeviceTest, CloseReturnsWhileTheReaderWaitsWithoutLimit) {
  device_->SetTimeout(-1);
  ASSERT_EQ(OpenError(), "");
  gui_.InvokeSync([&] {
    device_->Close();
    EXPECT_FALSE(device_->IsOpen());
  });
  EXPECT_EQ(gui_.Posts(), 0);
}

}  // namespace
}  // namespace kestrane::test
