#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "core/GuiBridge.h"

namespace kestrane {
namespace {

// Threads hand work over, most of it waiting for its turn: the loop runs dry, goes to sleep and is
// woken again thousands of times. A wake-up lost while the loop is on its way to sleep leaves a waiting
// caller hanging (alone, with nobody else to wake the loop); with several threads at once, each
// thread's work still runs in the order it was handed over.
class EventLoopGuiBridgeConcurrency : public ::testing::TestWithParam<int> {};

TEST_P(EventLoopGuiBridgeConcurrency, HandOversAreNeitherLostNorReordered) {
  TEventLoopGuiBridge bridge;
  const int kThreads = GetParam();
  constexpr int kCalls = 5000;
  std::vector<std::vector<int>> ran(static_cast<std::size_t>(kThreads));  // written on the loop's thread only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&bridge, &mine = ran[t]] {
      for (int i = 0; i < kCalls; ++i) {
        if (i % 3 == 0)
          bridge.Post([&mine, i] { mine.push_back(i); });
        else
          bridge.InvokeSync([&mine, i] { mine.push_back(i); });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  bridge.InvokeSync([] {});  // the last posts have run
  std::vector<int> expected(kCalls);
  std::iota(expected.begin(), expected.end(), 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ran[t], expected) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Threads, EventLoopGuiBridgeConcurrency, ::testing::Values(1, 4),
                         [](const auto& p) { return std::to_string(p.param) + "_threads"; });

}  // namespace
}  // namespace kestrane
