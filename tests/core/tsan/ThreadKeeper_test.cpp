// Threads handed to the keeper are joined by it: each as it ends while the keeper lives, the rest by its
// destructor, and the wait for them is bounded.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/ThreadKeeper.h"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

TEST(ThreadKeeper, JoinsEachThreadOnceItEndsAndTheWaitForOneStillRunningIsBounded) {
  TThreadKeeper keeper;
  std::vector<std::promise<void>> releases(3);
  for (auto& release : releases) keeper.Keep(std::thread([released = release.get_future()] { released.wait(); }));
  EXPECT_EQ(keeper.Count(), 3u);
  releases[0].set_value();
  releases[1].set_value();
  // The first two end; the third, still running, holds the wait until its bound.
  EXPECT_FALSE(keeper.WaitAll(50ms));
  releases[2].set_value();
  EXPECT_TRUE(keeper.WaitAll(30s));
  EXPECT_EQ(keeper.Count(), 0u);
  keeper.Keep(std::thread());  // nothing to join is not kept
  EXPECT_EQ(keeper.Count(), 0u);
}

TEST(ThreadKeeper, ItsEndJoinsTheThreadsStillRunning) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> release;
  std::thread releaser;
  {
    TThreadKeeper keeper;
    keeper.Keep(std::thread([released = release.get_future(), ended] {
      released.wait();
      *ended = true;
    }));
    releaser = std::thread([&release] { release.set_value(); });
  }
  EXPECT_TRUE(*ended) << "the keeper ended before the thread it keeps";
  releaser.join();
}

}  // namespace
}  // namespace kestrane::test
