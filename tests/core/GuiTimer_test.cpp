#include "core/GuiTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fixtures/CountingGui.h"
#include "support/WaitUntil.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;

TEST(GuiTimer, TicksRepeatOnTheGuiThread) {
  TEventLoopGuiBridge gui;
  std::atomic<int> ticks{0};
  std::atomic<int> offThread{0};
  TGuiTimer timer(gui, 5ms, [&] {
    if (!gui.IsGuiThread()) ++offThread;
    ++ticks;
  });
  EXPECT_TRUE(test::WaitUntil([&] { return ticks >= 3; }));
  timer.Stop();
  EXPECT_EQ(offThread, 0);
}

TEST(GuiTimer, StoppedFromItsOwnTickTicksNoMore) {
  TEventLoopGuiBridge gui;
  int ticks = 0;  // GUI thread only
  std::unique_ptr<TGuiTimer> timer;
  gui.InvokeSync([&] {
    timer = std::make_unique<TGuiTimer>(gui, 1ms, [&] {
      if (++ticks == 2) timer.reset();  // released inside its own tick
    });
  });
  EXPECT_TRUE(test::WaitUntil([&] {
    bool gone = false;
    gui.InvokeSync([&] { gone = timer == nullptr; });
    return gone;
  }));
  gui.InvokeSync([] {});  // a tick queued before the release has run by now
  gui.InvokeSync([&] { EXPECT_EQ(ticks, 2); });
}

TEST(GuiTimer, ATickQueuedBeforeStopDoesNothing) {
  test::TCountingGui gui;
  std::atomic<bool> release{false};
  gui.Post([&] { test::WaitUntil([&] { return release.load(); }); });  // holds the GUI thread
  std::atomic<int> ticks{0};
  TGuiTimer timer(gui, 1ms, [&] { ++ticks; });
  ASSERT_TRUE(test::WaitUntil([&] { return gui.Posts() >= 2; }));  // a tick waits behind the held thread
  timer.Stop();
  release = true;
  gui.InvokeSync([] {});
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(gui.Posts(), 2);  // one tick queued at a time, however long the GUI thread was held
}

}  // namespace
}  // namespace kestrane
