// The running agent against hostile pages: each attack is refused as it should be, nothing reaches a
// device or a terminal, and a well-behaved page is still served the whole time.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "core/ConfigManager.h"
#include "core/EventLog.h"
#include "core/HTTPClient.h"
#include "core/UniqueFd.h"
#include "fixtures/TcpSink.h"
#include "fixtures/net/ServerFixture.h"
#include "printing/jobparser/JobBodies.h"
#include "server/sites/SiteLists.h"
#include "server/support/OtherUser.h"
#include "shell/AgentMachine.h"
#include "support/BackgroundProcess.h"
#include "support/Listening.h"

namespace kestrane::test {
namespace {

const std::filesystem::path kAgent = KESTRANE_AGENT;
constexpr const char* kSite = "https://hostile.example";
constexpr int kCap = 1024;  // the agent's own connection cap

// One agent for the suite, with its one-time install done and the hostile site allowed: what an allowed
// page can do is what is tried here.
class HostileAgent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine_ = new TAgentMachine;
    spooler_ = new ScopedEnv("CUPS_SERVER", (machine_->Root() / "no-cupsd.sock").string());
    machine_->InstallVault();
    port_ = FreePort();
    TConfigStore(machine_->UserData()).SetString("Port", std::to_string(port_));
    WriteSiteList(machine_->UserData() / "allow_list", {"hostile.example"});
    agent_ = new TBackgroundProcess(kAgent, {}, machine_->Root() / "agent.log");
    ASSERT_TRUE(WaitUntil([] { return !agent_->Running() || Listening(port_); })) << ReadFile(agent_->Log());
    ca_ = ReadFile(machine_->CACopy());
  }
  static void TearDownTestSuite() {
    delete agent_;
    delete spooler_;
    delete machine_;
  }
  void TearDown() override {
    // Whatever a case tried, the agent is alive and another page is served.
    ASSERT_TRUE(agent_->Running()) << ReadFile(agent_->Log());
    auto page = Page();
    ExpectServed(*page);
  }

  static TWsClientOptions PageOptions(const std::string& path = "/") {
    TWsClientOptions options;
    options.origin = kSite;
    options.trustedCaPem = &ca_;
    options.path = path;
    return options;
  }
  // A page that was let in.
  static std::unique_ptr<TWsClient> Page() {
    auto page = std::make_unique<TWsClient>(port_, PageOptions());
    page->Connect();
    EXPECT_NE(page->ReadText().find("CONNECTED"), std::string::npos);
    return page;
  }
  // A request type the agent does not know is answered, not ignored: the page is served.
  static void ExpectServed(TWsClient& page) {
    page.WriteText(R"({"id":"served01","type":"no_such_request"})");
    EXPECT_NE(page.ReadText().find("served01"), std::string::npos);
  }
  static bool EventSays(const std::string& text) {
    for (const TEventEntry& entry : TEventLog::ReadEntries(machine_->EventStore()))
      if (entry.message.find(text) != std::string::npos) return true;
    return false;
  }
  // The job's replies up to its last one.
  static std::string JobReplies(TWsClient& page) {
    std::string all;
    while (all.find("\"last\" : true") == std::string::npos) all += page.ReadText() + "\n";
    return all;
  }

  static inline TAgentMachine* machine_ = nullptr;
  static inline ScopedEnv* spooler_ = nullptr;
  static inline TBackgroundProcess* agent_ = nullptr;
  static inline std::uint16_t port_ = 0;
  static inline std::string ca_;
};

TEST_F(HostileAgent, DeeplyNestedJsonEndsOnlyThatPage) {
  auto page = Page();
  page->WriteText(std::string(1 << 20, '[') + std::string(1 << 20, ']'));
  EXPECT_NE(page->WaitClose(), TWsClient::kTimedOut);
}

TEST_F(HostileAgent, UnfinishedTextFromManyPagesIsCutAtTheBudget) {
  // Five pages with 60 MB each would hold 300 MB; the budget holds four of them.
  std::vector<std::unique_ptr<TWsClient>> pages;
  for (int i = 0; i < 5; ++i) pages.push_back(Page());
  const std::string chunk(1 << 20, ' ');
  std::atomic<int> cut{0};
  std::vector<std::thread> senders;
  for (auto& page : pages) {
    senders.emplace_back([&, client = page.get()] {
      try {
        for (int i = 0; i < 60; ++i) client->WriteSome(chunk, false, false);
      } catch (const std::exception&) {
      }
    });
  }
  for (auto& sender : senders) sender.join();
  // Meanwhile other pages are served.
  auto other = Page();
  ExpectServed(*other);
  // Each page finishes its message: the ones that were held are answered, the ones cut short find the
  // close instead (a page cut short is still drained, so its writes went through).
  std::vector<std::thread> finishers;
  for (auto& page : pages)
    finishers.emplace_back([&, client = page.get()] {
      try {
        client->WriteSome(R"({"id":"big00001","type":"no_such_request"})", true, false);
        if (client->ReadText().find("big00001") == std::string::npos) ++cut;
      } catch (const std::exception&) {
        ++cut;
      }
    });
  for (auto& finisher : finishers) finisher.join();
  EXPECT_GE(cut.load(), 1);
  EXPECT_LT(cut.load(), 5) << "pages within the budget are kept";
}

TEST_F(HostileAgent, AJobThatWouldFloodThePrinterIsRefusedBeforeAnyByte) {
  TTcpSink sink;
  struct TCase {
    const char* header;
    std::string printer;
    const char* refusal;
  };
  const TCase cases[] = {
      {R"(PCTAGS={"copies":1000000000}|)", fmt::format(R"({{"type": 4, "ip": "127.0.0.1", "port": {}}})", sink.Port()),
       "Copies must not be more than 9999"},
  };
  auto page = Page();
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = fmt::format("hostile{}", ++n);
    page->WriteFragments({std::string("cpj\x02", 4) + Body(c.header, "x", c.printer) + std::string(2, '\0') + id});
    const std::string replies = JobReplies(*page);
    EXPECT_NE(replies.find(c.refusal), std::string::npos) << replies;
  }
  EXPECT_EQ(sink.FinishedConnections(), 0) << "nothing was sent to the printer";
}

TEST_F(HostileAgent, SocketsThatSayNothingDoNotKeepARealPageOut) {
  // Sockets that never say anything fill the connection cap; at the cap one of them gives way, so a
  // real page still gets in and is served.
  std::vector<TUniqueFd> idle;
  for (int i = 0; i < kCap; ++i) {
    TUniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    idle.push_back(std::move(fd));
  }
  auto page = Page();
  page->WriteText(R"({"id": "ping1", "type": "ping"})");
  EXPECT_NE(page->ReadText().find("ping1"), std::string::npos);
  idle.clear();
}

TEST_F(HostileAgent, AnotherLocalUserIsRefusedButMayReadTheInformationPaths) {
  if (::geteuid() != 0) GTEST_SKIP() << "a socket of a second uid needs root";
  TWsClient page(port_, PageOptions());
  TWsClient info(port_, PageOptions("/getInstances"));
  {
    TAsOtherUser other;
    ASSERT_TRUE(other.Ok());
    page.Connect();
    info.Connect();
  }
  EXPECT_EQ(page.WaitClose(), 4403);
  EXPECT_NE(info.ReadText().find("\"instances\""), std::string::npos);
  EXPECT_TRUE(WaitUntil([] { return EventSays(fmt::format("A page of another local user (uid {})", kOtherUid)); }));
}

}  // namespace
}  // namespace kestrane::test
