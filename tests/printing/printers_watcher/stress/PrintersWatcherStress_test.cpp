/*
 * Four threads keep subscribing and unsubscribing on a started watcher with 20 ms poll intervals.
 * Meanwhile the main thread adds a queue, makes it the default and deletes it, twenty times. The
 * test checks that no callback runs after its Unsubscribe has returned and its owner has been
 * marked dead, and that events were delivered at all. Even-numbered threads also add a second
 * subscription that unsubscribes itself from inside its own callback. Thread 3 also forces list
 * refreshes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "fixtures/CupsTestServer.h"
#include "printing/watchers/PrintersWatcher.h"

namespace kestrane {
namespace {

// One subscription's owner: it is gone as soon as Unsubscribe returns.
struct TOwner {
  std::atomic<bool> alive{true};
  std::atomic<int> calls{0};
};

TEST(PrintersWatcherStress, SubscriptionsComeAndGoWhileQueuesChurn) {
  test::TCupsTestServer server;
  TPrintersWatcherSources sources = TPrintersWatcherSources::Spooler();
  sources.PollInterval = std::chrono::milliseconds(20);
  sources.DefaultPollInterval = std::chrono::milliseconds(20);
  TPrintersWatcher watcher(nullptr, sources);
  watcher.Start();

  std::atomic<bool> churning{true};
  std::atomic<int> lateCalls{0};
  std::atomic<int> delivered{0};
  const std::uint32_t masks[] = {1, 0xFFFFFFFA, 4, 7};

  std::vector<std::thread> pages;
  for (int p = 0; p < 4; ++p) {
    pages.emplace_back([&, p] {
      const std::uint32_t mask = masks[p];
      while (churning) {
        auto owner = std::make_unique<TOwner>();
        TOwner* raw = owner.get();
        const auto token = watcher.Subscribe(mask, [&, raw](std::uint32_t, const TExtendedInfoPrinter& update, bool) {
          // A call counts as late only after alive was cleared, which happens after
          // Unsubscribe(token) has returned.
          if (!raw->alive) ++lateCalls;
          ++raw->calls;
          ++delivered;
          (void)update.ToJSON();
        });
        ASSERT_NE(token, 0u);
        // One page in two gives up its subscription from inside its own callback.
        std::atomic<TPrintersWatcher::TToken> inner{0};
        if (p % 2 == 0)
          inner = watcher.Subscribe(mask | 2, [&watcher, &inner](std::uint32_t, const TExtendedInfoPrinter&, bool) {
            watcher.Unsubscribe(inner.load());
          });
        if (p == 3) watcher.RefreshPrinters();
        std::this_thread::yield();
        watcher.Unsubscribe(token);
        owner->alive = false;
        if (inner != 0) watcher.Unsubscribe(inner);
        owner.reset();
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    // Queue names cycle through churn0 to churn2 across the 20 rounds.
    const std::string name = "churn" + std::to_string(round % 3);
    server.AddPdfQueue(name);
    server.WriteLpoptions("Default " + name + "\n");
    server.DeleteQueue(name);
  }
  churning = false;
  for (auto& page : pages) page.join();
  EXPECT_EQ(lateCalls.load(), 0);
  // At least one delivery must happen, so a zero late-call count is not just the result of no
  // calls at all.
  EXPECT_GT(delivered.load(), 0);
}

}  // namespace
}  // namespace kestrane
