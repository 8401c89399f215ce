/*
 * Runs the built agent end to end: a test print server with one raw queue feeding a TCP sink, the
 * agent installed and started inside a sandboxed machine, and a headless browser loading a page
 * that talks to the agent over a secure WebSocket. The page's report, posted back to the local
 * site, and the bytes that reach the sink show the greeting, the printer list and the raw job
 * arriving. The test runs once per browser kind and is skipped when that browser is not installed.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <vector>

#include "core/ConfigManager.h"
#include "core/ProgramInfo.h"
#include "fixtures/net/LoopbackHttpServer.h"
#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "platform/system/ChildProcess.h"
#include "server/sites/SiteLists.h"
#include "fixtures/net/ServerFixture.h"
#include "shell/AgentMachine.h"
#include "support/BackgroundProcess.h"
#include "support/HeadlessBrowser.h"
#include "support/Listening.h"

namespace kestrane::test {
namespace {

const std::filesystem::path kAgent = KESTRANE_AGENT;
// A backslash and n inside the script's string literal, so the browser encodes a real newline,
// which is what kPayloadBytes expects at the sink.
constexpr const char* kPayload = "KESTRANE-E2E-PAYLOAD\\n";  // as the page's script writes it
constexpr const char* kPayloadBytes = "KESTRANE-E2E-PAYLOAD\n";

// The page connects to the agent, lists the printers, sends one raw print job for the test queue and
// posts everything it received back to its own site once the job is done (or anything went wrong).
constexpr const char* kPage = R"HTML(<!doctype html>
<html><body><script>
const got = [];
let sent = false;
const report = () => fetch("/result", {method: "POST", body: JSON.stringify(got)});
const ws = new WebSocket("wss://localhost:{port}/");
ws.binaryType = "arraybuffer";
function printJob() {
  const enc = new TextEncoder();
  const data = enc.encode("{payload}");
  const printer = enc.encode(JSON.stringify({type: 1, name: "{queue}"}));
  const id = enc.encode("job00001");
  const message = new Uint8Array(4 + 4 + data.length + printer.length + 2 + id.length);
  message.set([0x63, 0x70, 0x6a, 0x02], 0);
  new DataView(message.buffer).setUint32(4, data.length, true);
  message.set(data, 8);
  message.set(printer, 8 + data.length);
  message.set(id, 8 + data.length + printer.length + 2);
  ws.send(message);
}
ws.onmessage = (event) => {
  const text = typeof event.data === "string" ? event.data : "<binary>";
  got.push(text);
  if (got.length === 1) {
    ws.send(JSON.stringify({id: "list0001", type: "printers_list", data: "{}"}));
    return;
  }
  if (text.includes('"type" : "error"') || text.includes("ClientPrintJob done")) { report(); return; }
  if (!sent && text.includes('"list0001"')) { sent = true; printJob(); }
};
ws.onerror = () => { got.push("error"); report(); };
ws.onclose = (event) => { got.push("closed " + event.code); report(); };
</script></body></html>)HTML";

// Replaces only the first occurrence; each placeholder appears once in kPage.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
}

class AgentEndToEnd : public ::testing::TestWithParam<TBrowserKind> {};

TEST_P(AgentEndToEnd, HeadlessBrowserPrintsARawJobThroughTheRunningAgent) {
  const TBrowserKind kind = GetParam();
  if (!FindHeadlessBrowser(kind)) GTEST_SKIP() << BrowserName(kind) << " is not installed";

  TCupsTestServer cups;
  TTcpSink sink;
  cups.AddSocketQueue("e2e_raw", sink.Port());
  TAgentMachine machine;

  // The agent's own one-time install, as root, into the sandboxed machine.
  const TProcessResult install = RunProcess({kAgent.string(), "--reinstall-certificates"});
  ASSERT_EQ(install.exitCode, 0) << install.output;

  std::mutex lock;
  std::optional<std::string> result;
  const std::uint16_t agentPort = FreePort();
  std::string page = kPage;
  // The handler reads page by reference, so the placeholder replacements made below still reach
  // the served page, as they happen before the browser asks for it.
  TLoopbackHttpServer site([&](const TSeenRequest& request, std::size_t) {
    if (request.target == "/") return TReply{200, page, {{"Content-Type", "text/html"}}};
    if (request.target == "/result") {
      std::lock_guard guard(lock);
      // Keeps only the first report, since the page may post more than once, e.g. after an error
      // and again on close.
      if (!result) result = request.body;
      return TReply{204, ""};
    }
    return TReply{404, ""};
  });
  Replace(page, "{port}", std::to_string(agentPort));
  Replace(page, "{payload}", kPayload);
  Replace(page, "{queue}", "e2e_raw");
  // The agent reads its port from the user's configuration in the sandbox.
  TConfigStore(machine.UserData()).SetString("Port", std::to_string(agentPort));
  // No display: nobody could be asked, so the page's site is allowed beforehand.
  WriteSiteList(machine.UserData() / "allow_list", {fmt::format("localhost:{}", site.Port())});

  if (kind == TBrowserKind::Firefox) PrepareFirefoxProfile(machine.Home());

  TBackgroundProcess agent(kAgent, {}, machine.Root() / "agent.log");
  // Stops waiting as soon as the agent dies, so the next assertion can show its log instead of
  // waiting out the limit.
  ASSERT_TRUE(WaitUntil([&] { return !agent.Running() || Listening(agentPort); })) << ReadFile(agent.Log());
  ASSERT_TRUE(agent.Running()) << ReadFile(agent.Log());

  THeadlessBrowser browser(kind, fmt::format("http://localhost:{}/", site.Port()), machine.Home(), machine.Root());
  ASSERT_TRUE(browser.Started());
  // The page reports once the job is done or anything failed, so this one wait covers both
  // outcomes.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return result.has_value();
  }, std::chrono::seconds(90))) << ReadFile(browser.Log());

  const Json got = Json::parse(*result);
  ASSERT_TRUE(got.is_array() && !got.empty()) << *result;
  // The first message the page received is the agent's greeting with the program's version.
  EXPECT_EQ(got[0], fmt::format(R"({{ "version" : "{}", "connection" : "CONNECTED" }})", GetFileVersion()));

  // True when some received message names both the request id and the expected text.
  const auto saw = [&](const char* id, const char* what) {
    for (const auto& entry : got) {
      const std::string text = entry.get<std::string>();
      if (text.find(id) != std::string::npos && text.find(what) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(saw("\"list0001\"", "e2e_raw")) << *result;
  EXPECT_TRUE(saw("\"job00001\"", "ClientPrintJob done")) << *result;
  // The sink must have received exactly the payload bytes.
  EXPECT_EQ(sink.WaitForData(1), kPayloadBytes);
}

INSTANTIATE_TEST_SUITE_P(Browsers, AgentEndToEnd, ::testing::Values(TBrowserKind::Chromium, TBrowserKind::Firefox),
                         [](const auto& info) { return std::string(BrowserName(info.param)); });

}  // namespace
}  // namespace kestrane::test
