#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include "core/GuiBridge.h"

namespace kestrane {
namespace {

TEST(EventLoopGuiBridge, InvokeSyncRunsOnTheLoopThreadAndWaits) {
  TEventLoopGuiBridge bridge;
  bool onGui = false;
  int value = 0;
  bridge.InvokeSync([&] {
    onGui = bridge.IsGuiThread();
    value = 7;
  });
  EXPECT_TRUE(onGui);
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(bridge.IsGuiThread());
}

TEST(EventLoopGuiBridge, CarriesTheExceptionBackToTheCaller) {
  TEventLoopGuiBridge bridge;
  EXPECT_THROW(bridge.InvokeSync([] { throw std::invalid_argument("bad"); }), std::invalid_argument);
  int after = 0;
  bridge.InvokeSync([&] { after = 1; });  // the loop survived
  EXPECT_EQ(after, 1);
}

TEST(EventLoopGuiBridge, NestedInvokeSyncRunsInline) {
  TEventLoopGuiBridge bridge;
  std::vector<int> order;
  bridge.InvokeSync([&] {
    order.push_back(1);
    bridge.InvokeSync([&] { order.push_back(2); });
    order.push_back(3);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoopGuiBridge, PostedWorkRunsInOrderBeforeALaterSyncCall) {
  TEventLoopGuiBridge bridge;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) bridge.Post([&order, i] { order.push_back(i); });
  bridge.InvokeSync([&] { order.push_back(99); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 99}));
}

// The loop takes a whole burst at once: work queued while it is busy still runs in order, a failing
// item does not take the rest of its burst with it, and work queued by the burst runs after it.
TEST(EventLoopGuiBridge, ABurstQueuedWhileBusyRunsInOrderPastFailures) {
  TEventLoopGuiBridge bridge;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<int> order;
  bridge.Post([released] { released.wait(); });  // holds the loop while the burst is queued
  for (int i = 0; i < 6; ++i) {
    bridge.Post([&order, &bridge, i] {
      order.push_back(i);
      if (i == 1) bridge.Post([&order] { order.push_back(100); });
      if (i % 2 == 0) throw std::runtime_error("posted work failed");
    });
  }
  auto sync = std::async(std::launch::async, [&] {
    EXPECT_THROW(bridge.InvokeSync([] { throw std::invalid_argument("bad"); }), std::invalid_argument);
  });
  release.set_value();
  sync.get();
  bridge.InvokeSync([&] { order.push_back(99); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 100, 99}));
}

TEST(EventLoopGuiBridge, StopRunsTheQueuedBurstFirst) {
  std::vector<int> order;
  {
    TEventLoopGuiBridge bridge;
    std::promise<void> release;
    auto released = release.get_future().share();
    bridge.Post([released] { released.wait(); });
    for (int i = 0; i < 3; ++i) bridge.Post([&order, i] { order.push_back(i); });
    release.set_value();
  }  // the destructor stops the loop
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(EventLoopGuiBridge, AfterStopSyncCallsFailInsteadOfHanging) {
  TEventLoopGuiBridge bridge;
  bridge.Stop();
  EXPECT_THROW(bridge.InvokeSync([] {}), EGuiBridgeStopped);
  bridge.Post([] {});  // dropped, no crash
}

}  // namespace
}  // namespace kestrane
