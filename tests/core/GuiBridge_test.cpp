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

TEST(EventLoopGuiBridge, AfterStopSyncCallsFailInsteadOfHanging) {
  TEventLoopGuiBridge bridge;
  bridge.Stop();
  EXPECT_THROW(bridge.InvokeSync([] {}), EGuiBridgeStopped);
  bridge.Post([] {});  // dropped, no crash
}

}  // namespace
}  // namespace kestrane
