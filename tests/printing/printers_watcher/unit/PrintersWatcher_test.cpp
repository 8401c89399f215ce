/*
 * Exercises TPrintersWatcher dispatch through RefreshPrinters. The tests fix the delivery order
 * across masks and what Subscribe returns for an empty callback. They also check how unsubscribing
 * during a dispatch takes effect, both from inside a callback and from another thread, and that a
 * throwing callback does not stop delivery to later ones. The last test checks the JSON that
 * DescribeChangedPrinter builds from a spooler printer record.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "printing/watchers/PrinterChangeInfo.h"
#include "printing/watchers/PrintersWatcher.h"
#include "printing/printers_watcher/PrinterEventRecorder.h"

namespace kestrane {
namespace {

using test::TPrinterEvents;

// Never started: the list refresh runs on the calling thread and needs no spooler.
struct PrintersWatcherTest : ::testing::Test {
  TPrintersWatcher watcher{nullptr};
  TPrinterEvents events;

  std::vector<std::string> Tags() {
    std::vector<std::string> tags;
    for (const auto& e : events.All()) tags.push_back(e.Tag);
    return tags;
  }
};

TEST_F(PrintersWatcherTest, ARefreshReachesTheMasksWithTheChangeBitInSubscriptionOrder) {
  const struct {
    const char* tag;
    std::uint32_t mask;
  } subscribers[] = {{"creation", 1}, {"modification", 0xFFFFFFFA}, {"deletion", 4},
                     {"tray", 7},     {"set", 2},                   {"modification again", 0xFFFFFFFA}};
  for (const auto& s : subscribers) ASSERT_NE(watcher.Subscribe(s.mask, events.Callback(s.tag)), 0u);
  // Only masks with bit 2 receive the refresh. Creation (1) and deletion (4) lack it and get
  // nothing. The second 0xFFFFFFFA subscriber shares the first's mask, so it is called right after
  // the first one and before tray.
  watcher.RefreshPrinters();
  // Masks in the order of their first subscription, callbacks of one mask in subscription order.
  EXPECT_EQ(Tags(), (std::vector<std::string>{"modification", "modification again", "tray", "set"}));
  for (const auto& e : events.All()) {
    EXPECT_EQ(e.Flags, PRINTER_CHANGE_SET_PRINTER);
    EXPECT_TRUE(test::IsListRefresh(e)) << e.Update.dump();
  }
}

TEST_F(PrintersWatcherTest, AnEmptyCallbackIsNoSubscription) { EXPECT_EQ(watcher.Subscribe(2, nullptr), 0u); }

TEST_F(PrintersWatcherTest, UnsubscribingInsideACallbackSkipsTheEntryForTheRestOfTheDispatch) {
  TPrintersWatcher::TToken first = 0, second = 0, third = 0;
  auto record = events.Callback("first");
  first = watcher.Subscribe(2, [&](std::uint32_t flags, const TExtendedInfoPrinter& update, bool last) {
    record(flags, update, last);
    // First removes second before second's turn comes, then removes itself.
    watcher.Unsubscribe(second);
    watcher.Unsubscribe(first);
    // Subscribing from a callback takes the same lock again; the new entry waits for the next event.
    if (third == 0) third = watcher.Subscribe(2, events.Callback("third"));
  });
  second = watcher.Subscribe(2, events.Callback("second"));
  watcher.RefreshPrinters();
  EXPECT_EQ(Tags(), std::vector<std::string>{"first"});
  // On the next refresh, first and second are gone, and third, added during the first dispatch, is
  // the only one called.
  watcher.RefreshPrinters();
  EXPECT_EQ(Tags(), (std::vector<std::string>{"first", "third"}));
}

TEST_F(PrintersWatcherTest, UnsubscribingFromAnotherThreadWaitsForTheCallbackInFlight) {
  std::atomic<int> step{0};
  std::atomic<bool> unsubscribed{false};
  std::atomic<bool> calledAfterUnsubscribe{false};
  std::atomic<bool> finishedBeforeUnsubscribeReturned{false};
  const auto token = watcher.Subscribe(2, [&](std::uint32_t, const TExtendedInfoPrinter&, bool) {
    if (unsubscribed) calledAfterUnsubscribe = true;
    // The handshake works in steps. Step 1 tells the main thread that the callback has started.
    // The other thread sets step 2 just before calling Unsubscribe, which releases the spin below.
    step = 1;
    while (step.load() < 2) std::this_thread::yield();
    // Let the other thread reach Unsubscribe while we are still inside.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    // This stays true only if Unsubscribe is still blocked when the callback is about to return.
    finishedBeforeUnsubscribeReturned = !unsubscribed.load();
  });
  std::thread dispatcher([&] { watcher.RefreshPrinters(); });
  while (step.load() < 1) std::this_thread::yield();
  std::thread other([&] {
    step = 2;
    watcher.Unsubscribe(token);
    unsubscribed = true;
  });
  other.join();
  dispatcher.join();
  EXPECT_TRUE(finishedBeforeUnsubscribeReturned);
  watcher.RefreshPrinters();
  // The refresh after unsubscribing must not reach the removed callback.
  EXPECT_FALSE(calledAfterUnsubscribe);
}

TEST_F(PrintersWatcherTest, AFailingCallbackDoesNotKeepTheEventFromTheOthers) {
  // RefreshPrinters must not let the exception out, or the test itself would fail on it.
  watcher.Subscribe(2, [](std::uint32_t, const TExtendedInfoPrinter&, bool) { throw std::runtime_error("broken page"); });
  watcher.Subscribe(2, events.Callback("after"));
  watcher.RefreshPrinters();
  EXPECT_EQ(Tags(), std::vector<std::string>{"after"});
}

TEST(ChangedPrinterDescription, WorkingOfflineIsTheQueueRefusingJobsNotThePrinterPrinting) {
  const struct {
    int state;
    bool accepting;
    bool workOffline;
    const char* status;
  } cases[] = {
      {4, true, false, "PRINTING"},
      {3, false, true, ""},
      {5, true, false, "PAUSED"},
  };
  // WorkOffline follows Accepting alone, not State. An empty expected status matches any Status,
  // because find("") returns 0.
  for (const auto& c : cases) {
    TSpoolerPrinter printer;
    printer.Name = "desk";
    printer.State = c.state;
    printer.Accepting = c.accepting;
    printer.MakeAndModel = "Desk Laser";
    printer.DeviceUri = "socket://127.0.0.1:9100";
    const Json json = DescribeChangedPrinter(printer).ToJSON();
    SCOPED_TRACE(json.dump());
    EXPECT_EQ(json["Name"], "desk");
    EXPECT_EQ(json["DriverName"], "Desk Laser");
    EXPECT_EQ(json["PortName"], "socket://127.0.0.1:9100");
    EXPECT_EQ(json["WorkOffline"], c.workOffline);
    EXPECT_NE(json["Status"].get<std::string>().find(c.status), std::string::npos);
    EXPECT_FALSE(json.contains("IsDefault"));
  }
}

}  // namespace
}  // namespace kestrane
