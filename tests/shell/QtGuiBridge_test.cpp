#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/QtGuiBridge.h"
#include "shell/QtTestApplication.h"

namespace kestrane {
namespace {

using test::RunEventsUntil;

class EWorkFailed : public Exception {
 public:
  using Exception::Exception;
};

TEST(QtGuiBridgeTest, InvokeSyncRunsOnTheGuiThreadAndWaits) {
  TQtGuiBridge bridge;
  const auto gui = std::this_thread::get_id();
  std::atomic<bool> finished = false;
  std::thread::id ranOn;
  bool sawGuiThread = false;
  int result = 0;
  std::thread worker([&] {
    bridge.InvokeSync([&] {
      ranOn = std::this_thread::get_id();
      sawGuiThread = bridge.IsGuiThread();
      result = 42;
    });
    EXPECT_EQ(result, 42);  // the work is done before InvokeSync returns
    EXPECT_FALSE(bridge.IsGuiThread());
    finished = true;
  });
  ASSERT_TRUE(RunEventsUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(ranOn, gui);
  EXPECT_TRUE(sawGuiThread);
}

TEST(QtGuiBridgeTest, InvokeSyncCarriesTheExceptionBack) {
  TQtGuiBridge bridge;
  std::atomic<bool> finished = false;
  std::string caught;
  std::thread worker([&] {
    try {
      bridge.InvokeSync([] { throw EWorkFailed("printer gone"); });
    } catch (const EWorkFailed& error) {
      caught = error.what();
    }
    finished = true;
  });
  ASSERT_TRUE(RunEventsUntil([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(caught, "printer gone");

  // On the GUI thread the work runs inline, without the event loop, and its exception passes straight on.
  bool ran = false;
  bridge.InvokeSync([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_THROW(bridge.InvokeSync([] { throw EWorkFailed("inline"); }), EWorkFailed);
}

TEST(QtGuiBridgeTest, WorkRunsInTheOrderHandedOver) {
  std::vector<std::string> failures;
  TQtGuiBridge bridge([&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      failures.emplace_back(e.what());
    }
  });
  std::vector<int> order;
  std::atomic<bool> finished = false;
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) {
      if (i % 5 == 4) {
        bridge.InvokeSync([&order, i] { order.push_back(i); });
      } else {
        bridge.Post([&order, i] { order.push_back(i); });
      }
    }
    bridge.Post([] { throw EWorkFailed("posted failure"); });
    bridge.Post([&] { finished = true; });
  });
  ASSERT_TRUE(RunEventsUntil([&] { return finished.load(); }));
  worker.join();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(failures, std::vector<std::string>{"posted failure"});
}

// Each piece handed over only once the one before it has run, as a page's requests come: the GUI thread
// takes most of them while it stays awake after the last, without a delivery of their own, and none is
// left behind.
TEST(QtGuiBridgeTest, WorkHandedOverRightAfterWorkRunsEveryTime) {
  TQtGuiBridge bridge;
  constexpr int kPieces = 500;
  std::vector<int> order;
  std::atomic<int> ran = 0;
  std::thread worker([&] {
    for (int i = 0; i < kPieces; ++i) {
      bridge.Post([&order, &ran, i] {
        order.push_back(i);
        ran.store(i + 1, std::memory_order_release);
      });
      while (ran.load(std::memory_order_acquire) != i + 1) std::this_thread::yield();
    }
  });
  const bool all = RunEventsUntil([&] { return ran.load() == kPieces; });
  if (!all) bridge.Stop();
  worker.join();
  ASSERT_TRUE(all) << ran.load() << " of " << kPieces;
  std::vector<int> expected(kPieces);
  for (int i = 0; i < kPieces; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, expected);
}

// Work that waits in an event loop of its own (a dialog's) while more is handed over: the later work
// still runs, inside that loop, as it did before the GUI thread looked out for work itself.
TEST(QtGuiBridgeTest, WorkHandedOverWhileEarlierWorkWaitsInItsOwnEventLoopRunsMeanwhile) {
  TQtGuiBridge bridge;
  std::vector<std::string> steps;
  std::atomic<bool> waiting = false;
  std::atomic<bool> done = false;
  bridge.Post([&] {
    steps.emplace_back("dialog opens");
    QEventLoop dialog;
    QTimer giveUp;
    QObject::connect(&giveUp, &QTimer::timeout, &dialog, &QEventLoop::quit);
    giveUp.start(20000);  // only keeps a broken bridge from hanging the run
    bridge.Post([&] {
      steps.emplace_back("posted on the GUI thread");
      waiting = true;
    });
    std::thread other([&] {
      while (!waiting) std::this_thread::yield();
      bridge.Post([&] {
        steps.emplace_back("posted from another thread");
        dialog.quit();
      });
    });
    dialog.exec();
    other.join();
    steps.emplace_back("dialog closes");
    done = true;
  });
  ASSERT_TRUE(RunEventsUntil([&] { return done.load(); }));
  EXPECT_EQ(steps, (std::vector<std::string>{"dialog opens", "posted on the GUI thread", "posted from another thread",
                                             "dialog closes"}));
}

TEST(QtGuiBridgeTest, StopReleasesWaitersAndRefusesNewWork) {
  TQtGuiBridge bridge;
  std::atomic<bool> queued = false;
  std::atomic<bool> stopped = false;
  bool ran = false;
  std::thread worker([&] {
    // The GUI thread does not run events here, so this waits until Stop.
    queued = true;
    EXPECT_THROW(bridge.InvokeSync([&] { ran = true; }), EGuiBridgeStopped);
    stopped = true;
  });
  while (!queued) std::this_thread::yield();
  // Give the worker the chance to be waiting; Stop must release it either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bridge.Stop();
  worker.join();
  EXPECT_TRUE(stopped);

  std::thread late([&] { EXPECT_THROW(bridge.InvokeSync([&] { ran = true; }), EGuiBridgeStopped); });
  late.join();
  bridge.Post([&] { ran = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kestrane
