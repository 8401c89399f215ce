#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "server/support/DispatcherHarness.h"

namespace kestrane {
namespace {

using test::DispatcherHarness;

// Watcher threads reply while the GUI thread delivers follow-ups and another thread ends the request:
// every frame stays whole, each thread's order is kept, there is one last reply, and nothing of the
// finished handler follows it.
TEST(DispatcherConcurrency, RepliesFollowUpsAndFinishRace) {
  for (int round = 0; round < 20; ++round) {
    DispatcherHarness harness;
    harness.Text(R"({"id": "c", "type": "serial"})");
    std::shared_ptr<TSubscriber> handler = harness.Last();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        for (int n = 0; n < kPerThread; ++n) handler->SendMessage(Json{{"t", t}, {"n", n}}, false);
      });
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      std::this_thread::yield();
      handler->Finish();
    });
    go = true;
    for (int i = 0; i < 30; ++i) harness.Text(R"({"id": "c", "type": "serial", "data": "{\"f\": )" + std::to_string(i) + "}\"}");
    for (auto& thread : threads) thread.join();
    std::weak_ptr<TSubscriber> weak = handler;
    handler.reset();
    EXPECT_TRUE(weak.expired());

    int lasts = 0;
    bool afterLast = false;
    std::map<int, int> next;
    for (const auto& text : harness.connection->Texts()) {
      const Json reply = Json::parse(text);  // whole and valid
      ASSERT_EQ(reply["id"], "c");
      if (reply.contains("last")) {
        ++lasts;
        afterLast = true;
        continue;
      }
      if (reply["type"] != "message" || !reply["data"].contains("t")) continue;
      EXPECT_FALSE(afterLast) << "the finished handler sent after its last reply: " << text;
      const int t = reply["data"]["t"];
      const int n = reply["data"]["n"];
      EXPECT_EQ(n, next[t]) << "thread " << t << " out of order";
      next[t] = n + 1;
    }
    EXPECT_EQ(lasts, 1);
  }
}

// The connection goes away while threads are still replying: after the detach returns nothing more
// reaches the connection, and handlers still in use are released when their last user lets go.
TEST(DispatcherConcurrency, DetachWhileRepliesAreInFlight) {
  for (int round = 0; round < 20; ++round) {
    DispatcherHarness harness;
    harness.Text(R"({"id": "d", "type": "serial"})");
    std::shared_ptr<TSubscriber> handler = harness.Last();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int n = 0; n < 200; ++n) handler->SendMessage(Json{{"n", n}}, n == 199);
      });
    go = true;
    harness.manager->Destroy();
    const auto frozen = harness.connection->Frames().size();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(harness.connection->Frames().size(), frozen);
    std::weak_ptr<TSubscriber> weak = handler;
    handler.reset();
    EXPECT_TRUE(weak.expired());
  }
}

}  // namespace
}  // namespace kestrane
