#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/ConfigManager.h"
#include "core/CoreTestSupport.h"

namespace kestrane {
namespace {

// The GUI thread and the listening thread use the store at once: every read must see a whole
// document, and no write may be lost.
TEST(ConfigStoreConcurrency, ParallelWritersAndReadersLoseNothing) {
  test::TempFolder temp;
  TConfigStore store(temp.path());
  store.SetString("ProxyPass", "steady-secret");
  constexpr int Writers = 4;
  constexpr int Rounds = 25;
  std::atomic<int> badReads{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < Writers; ++w) {
    threads.emplace_back([&store, w] {
      for (int round = 0; round < Rounds; ++round) store.SetString("Key" + std::to_string(w), std::to_string(round));
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (writing) {
        if (store.GetString("ProxyPass", "") != "steady-secret") ++badReads;
        if (store.GetInteger("Key0", 0) >= Rounds) ++badReads;
      }
    });
  }
  for (int w = 0; w < Writers; ++w) threads[static_cast<std::size_t>(w)].join();
  writing = false;
  for (std::size_t t = Writers; t < threads.size(); ++t) threads[t].join();

  EXPECT_EQ(badReads, 0);
  TConfigStore reopened(temp.path());
  for (int w = 0; w < Writers; ++w) EXPECT_EQ(reopened.GetInteger("Key" + std::to_string(w), -1), Rounds - 1);
  EXPECT_EQ(reopened.GetString("ProxyPass", ""), "steady-secret");
}

}  // namespace
}  // namespace kestrane
