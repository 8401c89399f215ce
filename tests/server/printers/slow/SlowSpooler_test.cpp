#include <gtest/gtest.h>

#include <cups/cups.h>

#include <csignal>
#include <cstdlib>

#include "core/Json.h"
#include "fixtures/net/ServerFixture.h"
#include "platform/cups/HostileSpooler.h"
#include "server/printers/PrinterInfoHandler.h"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

// The spooler is a print server that answers only when the test lets it.
struct SlowSpoolerTest : ServerFixture {
  TGate answer;
  THostileSpooler spooler{[this](THostileSpooler& peer, int fd, int) {
    if (answer.WaitOpen(30s)) peer.Send(fd, SmallIppAnswer());
  }};

  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  SlowSpoolerTest() {
    for (TMessageType type : {TMessageType::printers_list, TMessageType::printers_complete_list,
                              TMessageType::refresh_printers})
      factories_->RegisterClass<TInfoPrintersHandler>(type);
    setenv("CUPS_SERVER", spooler.Address().c_str(), 1);
    cupsSetServer(nullptr);
  }
  ~SlowSpoolerTest() override {
    answer.Open();
    unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }
};

// A page's question to the spooler waits beside the GUI thread: another page is answered meanwhile.
TEST_F(SlowSpoolerTest, APrinterQueryWaitingForTheSpoolerHoldsNoOtherPage) {
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, false);
  auto asking = AcceptedPage(port, false);
  auto other = AcceptedPage(port, false);
  for (const char* type : {"printers_list", "printers_complete_list"}) {
    SCOPED_TRACE(type);
    const int before = spooler.Requests();
    asking->WriteText(WriteJsonLine(Json{{"id", type}, {"type", type}}));
    ASSERT_TRUE(WaitUntil([&] { return spooler.Requests() > before; })) << "the question did not reach the spooler";

    const auto asked = std::chrono::steady_clock::now();
    other->WriteText(WriteJsonLine(Json{{"id", "refresh"}, {"type", "refresh_printers"}}));
    const Json reply = Json::parse(other->ReadText());
    // A bound only: the spooler's question lasts up to the exchange's 30 s, the other page takes moments.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "the other page waited for the spooler";
    EXPECT_EQ(reply["id"], "refresh");
    EXPECT_EQ(reply["data"], kErrWatcherNotRunning);
    EXPECT_TRUE(Json::parse(other->ReadText()).value("last", false));

    answer.Open();
    Json last;
    do last = Json::parse(asking->ReadText());
    while (!last.value("last", false));
    EXPECT_EQ(last["id"], type);
    std::lock_guard closed(answer.lock);
    answer.open = false;
  }
}

}  // namespace
}  // namespace kestrane::test
