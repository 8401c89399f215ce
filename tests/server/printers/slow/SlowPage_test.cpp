#include <gtest/gtest.h>

#include "core/Json.h"
#include "fixtures/net/ServerFixture.h"
#include "printing/watchers/PrintersWatcher.h"
#include "server/printers/PrinterInfoHandler.h"

namespace kestrane::test {
namespace {

// Pages over the real server and its bounded send queues; the watcher is never started, so every event
// is a refresh dispatched on the test thread.
struct SlowPageTest : ServerFixture {
  std::shared_ptr<TPrintersWatcher> watcher = std::make_shared<TPrintersWatcher>(nullptr);

  SlowPageTest() { factories_->RegisterClass<TInfoPrintersHandler>(TMessageType::on_printer_modification); }

  // A page subscribed to printer changes under `id`, with its "OK" read.
  std::unique_ptr<TWsClient> SubscribedPage(std::uint16_t port, const std::string& id) {
    const std::size_t before = tray_->Managers().size();
    auto page = AcceptedPage(port, false);
    EXPECT_TRUE(WaitUntil([&] { return tray_->Managers().size() == before + 1; }));
    tray_->Managers().back().lock()->PrintersWatcher = watcher;
    page->WriteText(WriteJsonLine(Json{{"id", id}, {"type", "on_printer_modification"}}));
    EXPECT_EQ(Json::parse(page->ReadText())["data"], (Json{{"result", "OK"}}));
    // The handler sends "OK" before it subscribes, both on the GUI thread: once that thread has run
    // one more call, the subscription is in place and a refresh reaches the page.
    bridge_.InvokeSync([] {});
    return page;
  }
};

TEST_F(SlowPageTest, APageThatStopsReadingIsDroppedInsteadOfHoldingUpTheWatcher) {
  const std::uint16_t port = FreePort();
  TServerOptions options = Options(port, false);
  options.Limits.MaxQueuedMessages = 64;
  options.Limits.MaxQueuedBytes = 64 * 1024;
  auto server = StartServer(port, false, &options);

  auto slow = SubscribedPage(port, "slow");
  // Far more than the socket buffers hold: with blocking sends this loop would never end.
  for (int i = 0; i < 200000; ++i) watcher->RefreshPrinters();
  EXPECT_NE(slow->WaitClose(), TWsClient::kTimedOut);

  // The watcher still serves the pages that read.
  auto reader = SubscribedPage(port, "reader");
  watcher->RefreshPrinters();
  const Json event = Json::parse(reader->ReadText());
  EXPECT_EQ(event["id"], "reader");
  EXPECT_EQ(event["data"]["update"], (Json{{"Parameters", "Printers_List_Refreshed"}}));
}

}  // namespace
}  // namespace kestrane::test
