/*
 * Checks the README's example scripts two ways: the README must contain each example file verbatim
 * in a js code block, and each example must run as pasted in a headless browser against the real
 * agent, with only the agent port and device port rewritten. A local site serves a top page with
 * one frame per example; each frame overrides console.log to post lines back, and TExamplePages
 * waits until every example has logged its expected parts or failed. Test print queues feeding TCP
 * sinks, an answering network device and a second agent registered with the first give the
 * examples something real to reach.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ConfigManager.h"
#include "core/Json.h"
#include "core/ProgramInfo.h"
#include "fixtures/CupsTestServer.h"
#include "fixtures/TcpSink.h"
#include "fixtures/net/LoopbackHttpServer.h"
#include "fixtures/net/ServerFixture.h"
#include "fixtures/net/WsClient.h"
#include "platform/system/ChildProcess.h"
#include "server/sites/SiteLists.h"
#include "shell/AgentMachine.h"
#include "support/BackgroundProcess.h"
#include "support/HeadlessBrowser.h"
#include "support/Listening.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace kestrane::test {
namespace {

const std::filesystem::path kAgentProgram = KESTRANE_AGENT;
const std::filesystem::path kExamples = KESTRANE_EXAMPLES;
const std::filesystem::path kReadme = KESTRANE_README;

// The README's examples name the agent's default port and a network device's port; the test's own
// agent and device listen elsewhere, and those two numbers are all that changes on the way to the page.
constexpr const char* kDefaultPort = "28503";
// Replaced as plain text anywhere in a script, so an example cannot use these digit strings for
// anything else.
constexpr const char* kDevicePort = "9100";
// What the session example's device answers to its question.
constexpr const char* kDeviceAnswer = "PRINTER READY\r\n";

// The stems of the .js files in the examples folder, sorted so they can be compared with the
// expectation map's keys, which std::map keeps sorted.
std::vector<std::string> ExampleNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kExamples))
    if (entry.path().extension() == ".js") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // Resumes searching after the inserted text, so a replacement that contains `from` is not
  // replaced again; e.g. replacing "9100" with "49100" moves past the new text.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  return text;
}

TEST(ReadmeExamples, TheReadmeShowsEveryExampleFileAsItIs) {
  const std::string readme = ReadFile(kReadme);
  const auto names = ExampleNames();
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) {
    const std::string text = ReadFile(kExamples / (name + ".js"));
    // The block must be exact: the js fence and a newline, the file's text, then the closing
    // fence, so the file must end in a newline for that fence to start its own line.
    EXPECT_NE(readme.find("```js\n" + text + "```\n"), std::string::npos) << name << ".js is not in README.md as it is";
  }
}

// Each example runs in a frame of its own (its own globals, its own connection); what it logs is posted
// back line by line, and so is anything it throws.
std::string FramePage(const std::string& name) {
  // Double braces are literal braces for fmt; {0} is the example's name, used in both the log path
  // and the script path.
  return fmt::format(R"HTML(<!doctype html>
<html><body><script>
const post = (line) => fetch("/log/{0}", {{method: "POST", body: line}});
console.log = (...parts) => post(parts.map((p) => typeof p === "string" ? p : JSON.stringify(p)).join(" "));
window.onerror = (message) => {{ post("uncaught " + message); }};
</script><script src="/examples/{0}.js"></script></body></html>)HTML",
                     name);
}

std::string TopPage(const std::vector<std::string>& names) {
  std::string page = "<!doctype html>\n<html><body>\n";
  // Each frame loads /example/<name>, which the site answers with FramePage.
  for (const auto& name : names) page += fmt::format("<iframe src=\"/example/{}\"></iframe>\n", name);
  return page + "</body></html>\n";
}

// A network device that answers its question: it takes one connection, answers once it has read a
// line, and keeps what it received until the session closes.
class TAnsweringDevice {
 public:
  // The listener socket was already created by its member initializer; the zeroed address has port
  // 0, so bind lets the system choose a loopback port and getsockname reads it back.
  explicit TAnsweringDevice(std::string answer) : answer_(std::move(answer)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // A failed socket call shows here as listener_ < 0.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("device listener");
    port_ = ntohs(address.sin_port);
    // Started last, once the port is known and every member is set.
    thread_ = std::thread([this] { Serve(); });
  }
  // On Linux, shutting down the listening socket makes a blocked accept return, so Serve ends and
  // the join can finish; a session still open keeps the join waiting until its peer closes.
  ~TAnsweringDevice() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  TAnsweringDevice(const TAnsweringDevice&) = delete;
  TAnsweringDevice& operator=(const TAnsweringDevice&) = delete;

  int Port() const { return port_; }
  // What the device received, once the session has closed its connection.
  std::string Received(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock guard(lock_);
    // Waits at most `limit`; on time-out it returns whatever had arrived so far.
    changed_.wait_for(guard, limit, [this] { return closed_; });
    return received_;
  }

 private:
  void Serve() {
    // Serves one connection; a failed accept ends the thread without setting closed_, so Received
    // then waits out its limit.
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) return;
    bool answered = false;
    char buffer[1024];
    for (ssize_t got; (got = ::recv(peer, buffer, sizeof buffer, 0)) > 0;) {
      std::lock_guard guard(lock_);
      received_.append(buffer, static_cast<std::size_t>(got));
      // Answers once, at the first line end seen in all data so far, and keeps reading until the
      // peer closes.
      if (!answered && received_.find('\n') != std::string::npos) {
        answered = true;
        (void)!::send(peer, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      }
    }
    ::close(peer);
    // Set and notified under the lock so the wait in Received wakes.
    std::lock_guard guard(lock_);
    closed_ = true;
    changed_.notify_all();
  }

  std::string answer_;
  int listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string received_;
  bool closed_ = false;
  std::thread thread_;
};

// The site that runs examples in a browser against the agent on `agentPort` and a device on
// `devicePort`: a top page with a frame for each example, and what each example logs.
class TExamplePages {
 public:
  TExamplePages(std::vector<std::string> names, std::uint16_t agentPort, int devicePort)
      : names_(std::move(names)),
        site_([this, agentPort, devicePort](const TSeenRequest& request, std::size_t) {
          const std::vector<std::pair<std::string, std::string>> html{{"Content-Type", "text/html"},
                                                                       {"Connection", "close"}};
          if (request.target == "/") return TReply{200, TopPage(names_), html};
          for (const auto& name : names_) {
            if (request.target == "/example/" + name) return TReply{200, FramePage(name), html};
            if (request.target == "/examples/" + name + ".js") {
              std::string script = ReadFile(kExamples / (name + ".js"));
              // The default agent port becomes agentPort and the device port becomes devicePort
              // before the script is served.
              script = ReplaceAll(ReplaceAll(script, kDefaultPort, std::to_string(agentPort)), kDevicePort,
                                  std::to_string(devicePort));
              return TReply{200, script, {{"Content-Type", "text/javascript"}, {"Connection", "close"}}};
            }
            if (request.target == "/log/" + name) {
              std::lock_guard guard(lock_);
              // Guarded by lock_, as Missing, Failed and Lines read logged_ while the browser
              // runs.
              logged_[name].push_back(request.body);
              return TReply{204, "", {{"Connection", "close"}}};
            }
          }
          return TReply{404, "", {{"Connection", "close"}}};
        }) {}

  int Port() const { return site_.Port(); }

  // Runs the examples in the browser until each has logged every part `expected` names for it (each
  // part in some line) or failed, then checks each one.
  void Expect(TBrowserKind kind, const TAgentMachine& machine,
              const std::map<std::string, std::vector<std::string>>& expected) {
    THeadlessBrowser browser(kind, fmt::format("http://localhost:{}/", Port()), machine.Home(), machine.Root());
    ASSERT_TRUE(browser.Started());
    // The wait's result is not asserted: on time-out the checks below report what each example
    // lacked.
    WaitUntil([&] {
      return std::all_of(names_.begin(), names_.end(), [&](const std::string& name) {
        // expected.at needs an entry for every example name.
        return Failed(name) || Missing(name, expected.at(name)).empty();
      });
    }, std::chrono::seconds(90));
    for (const auto& name : names_) {
      // Every failure then shows all the example logged.
      SCOPED_TRACE(name + " logged:\n" + Lines(name));
      EXPECT_FALSE(Failed(name));
      EXPECT_EQ(Missing(name, expected.at(name)), std::vector<std::string>{});
    }
  }

 private:
  std::vector<std::string> Missing(const std::string& name, const std::vector<std::string>& parts) {
    std::vector<std::string> absent;
    std::lock_guard guard(lock_);
    // operator[] inserts an empty list for an example that has logged nothing yet, so every part
    // counts as absent.
    const auto& lines = logged_[name];
    for (const auto& part : parts) {
      if (std::none_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }))
        absent.push_back(part);
    }
    return absent;
  }
  bool Failed(const std::string& name) {
    std::lock_guard guard(lock_);
    const auto& lines = logged_[name];
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      // A line counts as failure when the frame's onerror posted it or it carries an error type.
      return line.rfind("uncaught ", 0) == 0 || line.find(R"("type":"error")") != std::string::npos;
    });
  }
  std::string Lines(const std::string& name) {
    std::lock_guard guard(lock_);
    std::string lines;
    for (const auto& line : logged_[name]) lines += line + "\n";
    return lines;
  }

  const std::vector<std::string> names_;
  std::mutex lock_;
  std::map<std::string, std::vector<std::string>> logged_;
  // Declared last, so names_, lock_ and logged_ exist before the server starts handling requests
  // that use them.
  TLoopbackHttpServer site_;
};

class Examples : public ::testing::TestWithParam<TBrowserKind> {};

TEST_P(Examples, EveryReadmeExampleRunsAsPastedAgainstTheRealAgent) {
  const TBrowserKind kind = GetParam();
  if (!FindHeadlessBrowser(kind)) GTEST_SKIP() << BrowserName(kind) << " is not installed";

  TCupsTestServer cups;
  TTcpSink zebra, labels;
  // The session example's device; the two sinks stand behind the Zebra and Labels queues.
  TAnsweringDevice device(kDeviceAnswer);
  cups.AddSocketQueue("Zebra", zebra.Port());
  cups.AddSocketQueue("Labels", labels.Port());
  TAgentMachine machine;
  const TProcessResult install = RunProcess({kAgentProgram.string(), "--reinstall-certificates"});
  ASSERT_EQ(install.exitCode, 0) << install.output;

  const std::uint16_t agentPort = FreePort();
  const auto names = ExampleNames();
  TExamplePages site(names, agentPort, device.Port());
  TConfigStore(machine.UserData()).SetString("Port", std::to_string(agentPort));
  // Both the site's origin and the device's address are allowed beforehand, so the pages and the
  // device connection need no permission question.
  WriteSiteList(machine.UserData() / "allow_list",
                {fmt::format("localhost:{}", site.Port()), fmt::format("127.0.0.1:{}", device.Port())});
  if (kind == TBrowserKind::Firefox) PrepareFirefoxProfile(machine.Home());

  TBackgroundProcess agent(kAgentProgram, {}, machine.Root() / "agent.log");
  ASSERT_TRUE(WaitUntil([&] { return !agent.Running() || Listening(agentPort); })) << ReadFile(agent.Log());
  ASSERT_TRUE(agent.Running()) << ReadFile(agent.Log());

  // A second agent of the same user (another executable name, so both may run) finds the port taken,
  // listens elsewhere and registers with the first: the agent find-agent.js must find.
  const auto second = machine.Root() / "bin/kestrane-second";
  std::filesystem::create_directories(second.parent_path());
  std::filesystem::copy_file(kAgentProgram, second, std::filesystem::copy_options::overwrite_existing);
  TBackgroundProcess other(second, {}, machine.Root() / "second.log");
  // The second agent's log names the port it chose; match[1] captures it.
  const std::regex listening("listening on wss://localhost:([0-9]+)\n");
  std::smatch match;
  std::string said;
  ASSERT_TRUE(WaitUntil([&] {
    said = ReadFile(other.Log());
    return !other.Running() || std::regex_search(said, match, listening);
  })) << said;
  ASSERT_TRUE(other.Running()) << said;
  // match still refers to said, which is unchanged since the last successful search.
  const std::string otherPort = match[1];
  EXPECT_NE(said.find(fmt::format("Ulmex Kestrane: Port {} is taken by another program of this user, so this agent "
                                  "listens on wss://localhost:{} instead.",
                                  agentPort, otherPort)),
            std::string::npos)
      << said;
  const std::string ca = ReadFile(machine.CACopy());
  const std::string registered = fmt::format(R"("port" : {})", otherPort);
  // Polls the first agent's /getInstances over wss, trusting the sandbox's CA copy, until the list
  // names the second agent's port.
  ASSERT_TRUE(WaitUntil([&] {
    TWsClientOptions options;
    options.path = "/getInstances";
    options.origin = "http://localhost:1";
    options.trustedCaPem = &ca;
    TWsClient list(agentPort, options);
    list.Connect();
    return list.ReadText().find(registered) != std::string::npos;
  })) << "the second agent never registered";

  // Parts of lines each example must have logged, each part in some line: what its comments promise.
  const std::map<std::string, std::vector<std::string>> expected{
      {"find-agent", {"this user's agent listens on port " + otherPort}},
      {"one-shot",
       {fmt::format(R"({{"id":"version","type":"message","data":{{"result":"{}"}}}})", GetFileVersion()),
        R"({"id":"ping","type":"message","data":{"pong":null}})", R"({"id":"ping","type":"message","last":true})"}},
      {"print-group",
       {R"("client_job_index":0)", R"("client_job_index":1)",
        R"({"id":"group001","type":"message","data":{"result":"ClientPrintJobGroup done"}})"}},
      {"print-raw", {R"({"id":"job00001","type":"message","data":{"result":"ClientPrintJob done"}})"}},
      {"printers",
       {R"({"id":"names","type":"message","data":{"result":[)", R"({"id":"details","type":"message","data":{"result":[{"name":")",
        R"({"id":"details","type":"message","last":true})"}},
      {"scan", {"scanned page: ", R"({"id":"scan0001","type":"message","last":true})"}},
      {"tcp-session",
       {R"({"id":"printer1","type":"message","data":{"result":"Connected"}})",
        R"({"id":"printer1","type":"message","data":{"data":"PRINTER READY\r\n"}})",
        R"({"id":"printer1","type":"message","last":true})"}},
  };
  // The map's keys come out sorted, matching the sorted file names, so an example file without
  // expectations fails here.
  std::vector<std::string> expectedNames;
  for (const auto& [name, unused] : expected) expectedNames.push_back(name);
  ASSERT_EQ(names, expectedNames) << "every example file needs its expectations here";
  site.Expect(kind, machine, expected);

  // What reached the devices: the raw job twice (its copies), the group's jobs in order, the session's text.
  EXPECT_EQ(zebra.WaitForData(1), "^XA^FO50,50^FDHello^FS^XZ\n^XA^FO50,50^FDHello^FS^XZ\n");
  EXPECT_EQ(labels.WaitForData(2), "first job\nsecond job\n");
  // The device received the session example's question.
  EXPECT_EQ(device.Received(), "~HS\r\n");
}

// On a machine where SANE finds no scanner the scan example says so instead of asking for a scan.
TEST_P(Examples, TheScanExampleSaysWhenNoScannerIsFound) {
  const TBrowserKind kind = GetParam();
  if (!FindHeadlessBrowser(kind)) GTEST_SKIP() << BrowserName(kind) << " is not installed";
  TAgentMachine machine;
  const TempDir noBackends;
  // SANE_CONFIG_DIR points to a folder whose dll.conf is empty, so SANE loads no backends.
  noBackends.Write("dll.conf", "");
  const ScopedEnv sane("SANE_CONFIG_DIR", noBackends.path().string());
  const TProcessResult install = RunProcess({kAgentProgram.string(), "--reinstall-certificates"});
  ASSERT_EQ(install.exitCode, 0) << install.output;
  const std::uint16_t agentPort = FreePort();
  // Only the scan example is served; port 1 is merely what its script gets in place of the device
  // port, as no device runs.
  TExamplePages site({"scan"}, agentPort, 1);
  TConfigStore(machine.UserData()).SetString("Port", std::to_string(agentPort));
  WriteSiteList(machine.UserData() / "allow_list", {fmt::format("localhost:{}", site.Port())});
  if (kind == TBrowserKind::Firefox) PrepareFirefoxProfile(machine.Home());
  TBackgroundProcess agent(kAgentProgram, {}, machine.Root() / "agent.log");
  ASSERT_TRUE(WaitUntil([&] { return !agent.Running() || Listening(agentPort); })) << ReadFile(agent.Log());
  ASSERT_TRUE(agent.Running()) << ReadFile(agent.Log());
  site.Expect(kind, machine,
              {{"scan", {R"({"id":"scanners","type":"message","data":{"result":[]}})", "no scanner was found"}}});
}

INSTANTIATE_TEST_SUITE_P(Browsers, Examples, ::testing::Values(TBrowserKind::Chromium, TBrowserKind::Firefox),
                         [](const auto& info) { return std::string(BrowserName(info.param)); });

}  // namespace
}  // namespace kestrane::test
