// What a hostile page, or another local account, can try against the server: the memory of many text
// messages at once, more connections than the cap, and a connection made as another user. Each is
// refused, and another page is still answered afterwards.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "core/HTTPClient.h"
#include "fixtures/net/ServerFixture.h"
#include "server/support/OtherUser.h"

namespace kestrane::test {
namespace {

constexpr const char* kPong = R"({ "id" : "p", "type" : "message", "data" : "pong" })";
constexpr int kCloseTooBig = 1009;
constexpr int kCloseRefused = 4403;

void ExpectAnswers(TWsClient& page) {
  page.WriteText(R"({"id":"p","type":"ping"})");
  EXPECT_EQ(page.ReadText(), kPong);
  page.ReadText();  // the end of the request
}

class Hostile : public ServerFixture {};

TEST_F(Hostile, TextHeldAcrossConnectionsIsBoundedAndGivenBack) {
  const std::uint16_t port = FreePort();
  auto options = Options(port, false);
  options.Limits.MaxTextMessage = 1 << 20;
  options.Limits.MaxTextTotal = 512 << 10;
  auto server = StartServer(port, false, &options);

  // One page holds most of the budget with a message it does not finish yet (JSON may start with spaces).
  auto holder = AcceptedPage(port, false);
  holder->WriteSome(std::string(300 << 10, ' '), false, false);
  ASSERT_TRUE(WaitUntil([&] { return server->HeldTextBytes() >= (256 << 10); }));

  // A second one, within its own message limit, would take the total past the budget.
  auto greedy = AcceptedPage(port, false);
  greedy->WriteSome(std::string(200 << 10, ' '), false, false);
  EXPECT_EQ(greedy->WaitClose(), kCloseTooBig);

  // Small messages stay outside the budget, so other pages are still served.
  auto other = AcceptedPage(port, false);
  ExpectAnswers(*other);
  // The finished large message gives its bytes back, and a large one fits again.
  holder->WriteSome(R"({"id":"p","type":"ping"})", true, false);
  EXPECT_EQ(holder->ReadText(), kPong);
  EXPECT_TRUE(WaitUntil([&] { return server->HeldTextBytes() == 0; }));
  other->WriteText(fmt::format(R"({{"id":"p","type":"ping","pad":"{}"}})", std::string(400 << 10, 'x')));
  EXPECT_EQ(other->ReadText(), kPong);
  other->ReadText();
  holder.reset();
  other.reset();
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0 && server->HeldTextBytes() == 0; }));
}

class ConnectionCap : public ServerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(ConnectionCap, OnePastTheCapIsAnswered503AndNotedOncePerBurst) {
  const bool tls = GetParam();
  const std::uint16_t port = FreePort();
  auto options = Options(port, tls);
  options.Limits.MaxConnections = 3;
  auto server = StartServer(port, tls, &options);
  std::vector<std::unique_ptr<TWsClient>> pages;
  for (int i = 0; i < 3; ++i) pages.push_back(AcceptedPage(port, tls));

  THTTPClientOptions client;
  client.Headers.push_back("Origin: https://page.example");
  client.TrustedCAPem = pki_.caPem;
  const std::string url = fmt::format("{}://127.0.0.1:{}/", tls ? "https" : "http", port);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(HTTPClient(client).Get(url, "", nullptr), 503);
  const auto notes = [&] {
    int count = 0;
    for (const auto& text : Errors()) count += text.find("pages are connected already") != std::string::npos;
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return notes() >= 1; }));
  EXPECT_EQ(notes(), 1);

  // The pages already there go on; once one leaves, a new page gets in.
  ExpectAnswers(*pages[0]);
  pages.pop_back();
  ASSERT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 2; }));
  auto late = AcceptedPage(port, tls);
  ExpectAnswers(*late);
  // A new burst is noted again.
  EXPECT_EQ(HTTPClient(client).Get(url, "", nullptr), 503);
  EXPECT_TRUE(WaitUntil([&] { return notes() == 2; }));
}

INSTANTIATE_TEST_SUITE_P(Schemes, ConnectionCap, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

struct TPeerCase {
  const char* name;
  const char* path;
  int closeCode;       // 0: accepted
  const char* answer;  // a text the page receives first (substring), or null
};

const TPeerCase kPeerCases[] = {
    {"PageIsRefused", "/", kCloseRefused, nullptr},
    {"ClientAppInfoStaysOpen", "/getClientAppInfo", 1000, "\"os\""},
    {"InstancesStayOpen", "/getInstances", 1000, "\"instances\""},
};

class PeerUser : public ServerFixture, public ::testing::WithParamInterface<std::tuple<TPeerCase, bool>> {
 protected:
  // A page of another user, either as a second uid really owns the socket (root only) or, for any
  // user, by a server that belongs to a uid other than the test's.
  void Run(const TPeerCase& c, bool realUid) {
    const std::uint16_t port = FreePort();
    auto options = Options(port, false);
    if (!realUid) options.OwnUid = ::getuid() + 1;
    auto server = StartServer(port, false, &options);

    auto page = std::make_unique<TWsClient>(port, [&] {
      auto o = ClientOptions(false);
      o.path = c.path;
      return o;
    }());
    {
      std::optional<TAsOtherUser> as;
      if (realUid) {
        as.emplace();
        ASSERT_TRUE(as->Ok());
      }
      page->Connect();
    }
    if (c.answer != nullptr) {
      EXPECT_NE(page->ReadText().find(c.answer), std::string::npos);
    }
    EXPECT_EQ(page->WaitClose(), c.closeCode);
    const auto noted = [&] {
      const auto errors = Errors();
      return std::any_of(errors.begin(), errors.end(), [](const std::string& text) {
        return text.find("A page of another local user") != std::string::npos;
      });
    };
    if (c.closeCode == kCloseRefused) {
      EXPECT_TRUE(WaitUntil(noted));
      EXPECT_TRUE(tray_->Origins().empty()) << "the tray was never asked";
    } else {
      EXPECT_FALSE(noted());
    }

    // The owner's own page is served as before (with the stand-in uid the owner is the other one).
    if (realUid) {
      auto own = AcceptedPage(port, false);
      ExpectAnswers(*own);
    }
  }
};

TEST_P(PeerUser, AnotherLocalUserReachesOnlyTheInformationPaths) {
  const auto& [c, realUid] = GetParam();
  if (realUid && ::geteuid() != 0) GTEST_SKIP() << "a socket of a second uid needs root; the stand-in case covers the rule";
  Run(c, realUid);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerUser, ::testing::Combine(::testing::ValuesIn(kPeerCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_SecondUid" : "_StandIn");
                         });

}  // namespace
}  // namespace kestrane::test
