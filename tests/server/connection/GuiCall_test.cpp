#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/GuiBridge.h"
#include "server/connection/GuiCall.h"
#include "support/WaitUntil.h"

namespace kestrane::test {
namespace {

// A connection's io thread: outcomes of its GUI calls arrive here.
class TIoThread {
 public:
  TIoThread() : guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~TIoThread() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  boost::asio::io_context& Io() { return io_; }
  bool IsIoThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Calls made back to back from the io thread, as a page's messages are: each runs on the GUI thread, and
// the outcomes come back to the io thread in order, a failure as the exception it was.
TEST(GuiCall, OutcomesComeBackInOrderOnTheIoThread) {
  TEventLoopGuiBridge bridge;
  TIoThread io;
  TGuiCall call(bridge, io.Io());
  std::vector<std::string> seen;  // io thread only
  std::atomic<int> outcomes{0};
  std::atomic<bool> allOnGui{true};
  std::atomic<bool> allOnIo{true};
  std::promise<void> queued;
  boost::asio::post(io.Io(), [&] {
    for (int i = 0; i < 20; ++i) {
      call.Call(
          [&, i] {
            if (!bridge.IsGuiThread()) allOnGui = false;
            if (i % 5 == 4) throw std::runtime_error("failed " + std::to_string(i));
          },
          [&, i](std::exception_ptr failure) {
            if (!io.IsIoThread()) allOnIo = false;
            std::string text = std::to_string(i);
            try {
              if (failure) std::rethrow_exception(failure);
            } catch (const std::runtime_error& error) {
              text += std::string(":") + error.what();
            }
            seen.push_back(text);
            ++outcomes;
          });
    }
    queued.set_value();
  });
  queued.get_future().wait();
  ASSERT_TRUE(WaitUntil([&] { return outcomes == 20; }));
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i % 5 == 4 ? std::to_string(i) + ":failed " + std::to_string(i) : std::to_string(i));
  std::promise<std::vector<std::string>> copy;
  boost::asio::post(io.Io(), [&] { copy.set_value(seen); });
  EXPECT_EQ(copy.get_future().get(), expected);
  EXPECT_TRUE(allOnGui);
  EXPECT_TRUE(allOnIo);
}

// Cancel returns only once the running work has ended; neither its outcome nor the queued call's is
// delivered, and the queued work never starts.
TEST(GuiCall, CancelWaitsForRunningWorkAndDropsTheRest) {
  TEventLoopGuiBridge bridge;
  TIoThread io;
  auto call = std::make_unique<TGuiCall>(bridge, io.Io());
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> workEnded{false};
  std::atomic<bool> secondRan{false};
  std::atomic<int> delivered{0};
  call->Call(
      [&, released] {
        entered.set_value();
        released.wait();
        workEnded = true;
      },
      [&](std::exception_ptr) { ++delivered; });
  call->Call([&] { secondRan = true; }, [&](std::exception_ptr) { ++delivered; });
  entered.get_future().wait();
  auto cancel = std::async(std::launch::async, [&] {
    call->Cancel();
    return workEnded.load();
  });
  EXPECT_EQ(cancel.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // still waiting
  release.set_value();
  EXPECT_TRUE(cancel.get());  // returned after the work had ended
  bridge.InvokeSync([] {});   // the queued call has had its turn
  std::promise<void> drained;
  boost::asio::post(io.Io(), [&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_FALSE(secondRan);
  EXPECT_EQ(delivered, 0);
  call.reset();
}

// Work the bridge throws away unrun completes as EGuiBridgeStopped, so the connection does not wait.
TEST(GuiCall, WorkDroppedByAStoppedBridgeCompletesAsStopped) {
  TEventLoopGuiBridge bridge;
  TIoThread io;
  TGuiCall call(bridge, io.Io());
  bridge.Stop();
  std::promise<std::exception_ptr> outcome;
  call.Call([] {}, [&](std::exception_ptr failure) { outcome.set_value(failure); });
  auto failure = outcome.get_future().get();
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), EGuiBridgeStopped);
}

}  // namespace
}  // namespace kestrane::test
