/*
 * Runs a headless Chromium against a server started without TLS. The browser loads a page from a
 * loopback HTTP site. That page opens a WebSocket to the server and sends a ping after the first
 * message. After three messages, it posts them back to the site's /result as a JSON array. The
 * test then checks the connection status, the pong, the closing reply, and the single origin the
 * tray saw.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "fixtures/net/LoopbackHttpServer.h"
#include "fixtures/net/ServerFixture.h"
#include "support/HeadlessBrowser.h"

namespace kestrane::test {
namespace {

// The page connects to the agent, asks for a ping, and posts what it received back to its own site.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><body><script>
const got = [];
const report = (body) => fetch("/result", {method: "POST", body: body});
const ws = new WebSocket("ws://localhost:{port}/");
ws.onmessage = (event) => {
  got.push(event.data);
  if (got.length === 1) ws.send(JSON.stringify({id: "1", type: "ping"}));
  if (got.length === 3) report(JSON.stringify(got));
};
ws.onerror = () => report("error");
</script></body></html>)HTML";

using Browser = ServerFixture;

TEST_F(Browser, HeadlessChromiumConnectsAndGetsTheDispatchersReply) {
  // Without a browser on the machine the test is skipped rather than failed.
  if (!FindHeadlessBrowser()) GTEST_SKIP() << "chromium is not installed";
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, false);

  // The site's handler sets result on its own thread, while the wait below reads it, so both take
  // this lock.
  std::mutex lock;
  std::optional<std::string> result;
  std::string page = kPage;
  // The count of 6 is the length of "{port}", the placeholder in kPage.
  page.replace(page.find("{port}"), 6, std::to_string(port));
  TLoopbackHttpServer site([&](const TSeenRequest& request, std::size_t) {
    if (request.target == "/") return TReply{200, page, {{"Content-Type", "text/html"}}};
    if (request.target == "/result") {
      std::lock_guard guard(lock);
      result = request.body;
      return TReply{204, ""};
    }
    return TReply{404, ""};
  });

  TempDir home;
  THeadlessBrowser browser(fmt::format("http://localhost:{}/", site.Port()), home.path(), home.path());
  ASSERT_TRUE(browser.Started());
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return result.has_value();
  }, std::chrono::seconds(90)));

  const Json got = Json::parse(*result);
  ASSERT_TRUE(got.is_array()) << *result;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].get<std::string>().find("\"connection\" : \"CONNECTED\""), std::string::npos);
  EXPECT_EQ(got[1], R"({ "id" : "1", "type" : "message", "data" : "pong" })");
  EXPECT_EQ(got[2], R"({ "id" : "1", "type" : "message", "last" : true })");
  // The expected origin is the site's scheme, host and port, with no trailing slash, unlike the
  // URL the browser opened.
  EXPECT_EQ(tray_->Origins(), std::vector<std::string>{fmt::format("http://localhost:{}", site.Port())});
}

}  // namespace
}  // namespace kestrane::test
