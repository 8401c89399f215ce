#include "devices/DeviceReader.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "LinkTestSupport.h"
#include "support/WaitUntil.h"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

class DeviceReaderTest : public ::testing::Test {
 protected:
  void Start(TDeviceReaderOptions options) {
    gui_.InvokeSync([&] {
      reader_ = std::make_unique<TDeviceReader>(
          pair_.near.get(), gui_, options, [this] { notes_.AddData(reader_->Take()); },
          [this] { notes_.AddClosed(); });
    });
  }
  void TearDown() override {
    gui_.InvokeSync([&] { reader_.reset(); });
  }

  TCountingGui gui_;
  TSocketPair pair_;
  TNotifications notes_;
  std::unique_ptr<TDeviceReader> reader_;
};

TEST_F(DeviceReaderTest, PiecesWithinTheWindowArriveInOneNotification) {
  // The window outlasts the test and the cap is the pieces' size: the burst is delivered when its last piece
  // has come, however slowly the writer runs.
  TDeviceReaderOptions options;
  options.window = std::chrono::hours(1);
  options.readSize = 18;
  options.byteCap = 18;
  Start(options);
  for (const char* piece : {"first ", "second ", "third"}) {
    WriteFully(pair_.far.get(), piece);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(notes_.WaitForBytes(18));
  EXPECT_EQ(notes_.Texts(), std::vector<std::string>{"first second third"});
}

TEST_F(DeviceReaderTest, SteadyStreamIsDeliveredWhileItLasts) {
  Start({});
  // The stream never pauses for as long as the window; it stops only once something was delivered.
  const auto giveUp = std::chrono::steady_clock::now() + kPatience;
  bool delivered = false;
  while (!delivered && std::chrono::steady_clock::now() < giveUp) {
    WriteFully(pair_.far.get(), "x");
    std::this_thread::sleep_for(5ms);
    delivered = !notes_.Texts().empty();
  }
  EXPECT_TRUE(delivered);
}

TEST_F(DeviceReaderTest, ByteCapDeliversAtOnceAndHoldsBackTheRest) {
  TDeviceReaderOptions options;
  options.readSize = 1024;
  options.byteCap = 4096;
  options.window = std::chrono::hours(1);
  Start(options);
  std::string data;
  for (int i = 0; i < 10000; ++i) data += static_cast<char>('a' + i % 26);
  WriteFully(pair_.far.get(), data);
  ASSERT_TRUE(notes_.WaitForBytes(8192));
  pair_.far.Reset();
  ASSERT_TRUE(notes_.WaitForClosed());
  EXPECT_EQ(notes_.Joined(), data);
  const auto texts = notes_.Texts();
  // Reading stops at the cap until the held bytes are taken: never more than one read beyond it.
  EXPECT_GE(texts.front().size(), 4096u);
  EXPECT_LT(texts.front().size(), 4096u + 1024u);
}

TEST_F(DeviceReaderTest, PeerCloseDeliversTheRestThenEndsReading) {
  TDeviceReaderOptions options;
  options.window = std::chrono::hours(1);
  Start(options);
  WriteFully(pair_.far.get(), "tail");
  pair_.far.Reset();
  ASSERT_TRUE(notes_.WaitForClosed());
  gui_.InvokeSync([&] {
    EXPECT_TRUE(reader_->Ended());
    EXPECT_EQ(reader_->ReadError(), 0);
  });
  EXPECT_EQ(notes_.Joined(), "tail");
  // One data and one closed notification: a closed peer is not read again and again.
  EXPECT_EQ(gui_.Posts(), 2);
  EXPECT_EQ(notes_.Closed(), 1);
}

TEST_F(DeviceReaderTest, NotificationQueuedBeforeStopReachesNobody) {
  TDeviceReaderOptions options;
  options.window = 1ms;
  Start(options);
  gui_.InvokeSync([&] {
    // The GUI thread is busy here, so the notification can only wait in the queue.
    WriteFully(pair_.far.get(), "late");
    ASSERT_TRUE(WaitUntil([&] { return gui_.Posts() != 0; }, kPatience));
    ASSERT_EQ(gui_.Posts(), 1);
    reader_.reset();
  });
  gui_.InvokeSync([] {});
  EXPECT_TRUE(notes_.Texts().empty());
}

TEST_F(DeviceReaderTest, StopWakesAReaderThatWaitsWithoutLimit) {
  Start({});
  gui_.InvokeSync([&] { reader_->Stop(); });
  EXPECT_EQ(gui_.Posts(), 0);
}

}  // namespace
}  // namespace kestrane::test
