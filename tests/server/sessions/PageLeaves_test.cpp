// A page that leaves while work started for it is still held by a slow peer: the work is stopped, its
// outcome reaches nobody, and the page's connection is let go at once rather than when the peer gives up.

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "fixtures/net/LoopbackHttpServer.h"
#include "SessionPage.h"

namespace kestrane::test {
namespace {

constexpr const char* kLeavingId = "i1";

TEST(PageLeaves, AnIppExchangeHeldByASilentPrinterIsStoppedAndItsOutcomeDropped) {
  std::promise<void> taken;
  TLoopbackHttpServer printer([&](const TSeenRequest&, std::size_t) {
    taken.set_value();
    return TReply{200, std::string(64, '\x02'), {{"Content-Type", "application/ipp"}}, TReply::Kind::Stall};
  });
  TMiscSources misc;
  misc.ippTimeoutMs = 600000;  // the printer alone would hold the exchange for ten minutes
  TSessionPage page({}, misc);
  const std::string site = "127.0.0.1:" + std::to_string(printer.Port());
  page.Allow(site);
  page.Send(kLeavingId, "ipp_message", {{"device_uri", "ipp://" + site + "/ipp/print"}, {"ipp_message", {{"data", {1, 2}}}}});
  taken.get_future().wait();

  auto left = std::async(std::launch::async, [&] { page.Leave(); });
  ASSERT_EQ(left.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the page's teardown waits for the printer";
  EXPECT_TRUE(printer.WaitForEndedConnections(1, std::chrono::seconds(30))) << "the agent never hung up on the printer";
  page.Drain();
  EXPECT_TRUE(page.RepliesOf(kLeavingId).empty()) << "an outcome reached the page that left";
}

}  // namespace
}  // namespace kestrane::test
