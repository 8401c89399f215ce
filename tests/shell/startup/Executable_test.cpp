#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ConfigManager.h"
#include "core/EventLog.h"
#include "core/Json.h"
#include "core/ProgramInfo.h"
#include "fixtures/net/ServerFixture.h"
#include "platform/system/ChildProcess.h"
#include "server/sites/SiteLists.h"
#include "shell/AgentMachine.h"
#include "support/BackgroundProcess.h"
#include "support/Mapped.h"

namespace kestrane::test {
namespace {

const std::filesystem::path kAgent = KESTRANE_AGENT;

// Whether the process holds a flock, as the kernel lists it.
bool HoldsLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("FLOCK") != std::string::npos && line.find(" " + std::to_string(pid) + " ") != std::string::npos)
      return true;
  return false;
}

// Everything below a folder, so that a run that must write nothing can be checked.
std::vector<std::string> Tree(const std::filesystem::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) entries.push_back(entry.path().string());
  std::sort(entries.begin(), entries.end());
  return entries;
}

// One sandboxed machine with its vault for the whole suite: the install makes a 4096-bit authority.
class Agent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine_ = new TAgentMachine;
    spooler_ = new ScopedEnv("CUPS_SERVER", (machine_->Root() / "no-cupsd.sock").string());
    machine_->InstallVault();
  }
  static void TearDownTestSuite() {
    delete spooler_;
    delete machine_;
  }
  void SetUp() override {
    std::filesystem::remove(machine_->SettingsFile());
    std::filesystem::remove(machine_->UserData() / "allow_list");  // a test that allows a page leaves no trace
    port_ = FreePort();
    Settings().SetString("Port", std::to_string(port_));
  }

  static TConfigStore Settings() { return TConfigStore(machine_->UserData()); }
  static TProcessResult Run(std::vector<std::string> arguments, const std::filesystem::path& executable = kAgent) {
    arguments.insert(arguments.begin(), executable.string());
    return RunProcess(arguments);
  }
  std::unique_ptr<TBackgroundProcess> StartFirst(const std::filesystem::path& executable = kAgent) {
    auto agent = std::make_unique<TBackgroundProcess>(executable, std::vector<std::string>{},
                                                 machine_->Root() / fmt::format("agent-{}.log", ++runs_));
    EXPECT_TRUE(WaitUntil([&] { return !agent->Running() || HoldsLock(agent->Pid()); }));
    EXPECT_TRUE(agent->Running()) << ReadFile(agent->Log());
    return agent;
  }

  static inline TAgentMachine* machine_ = nullptr;
  static inline ScopedEnv* spooler_ = nullptr;
  static inline int runs_ = 0;
  std::uint16_t port_ = 0;
};

struct TOptionsCase {
  const char* name;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> before;
  std::string shown;                    // what the box says, on stderr; empty: no box
  std::vector<std::string> notShown;    // never in the output
  std::map<std::string, std::string> after;  // "" for a key that must be absent
};

class AgentOptions : public Agent, public ::testing::WithParamInterface<TOptionsCase> {};

TEST_P(AgentOptions, ChangeTheSettingsReportThemAndEndWithoutAServer) {
  const TOptionsCase& row = GetParam();
  for (const auto& [key, value] : row.before) Settings().SetString(key, value);
  const TProcessResult result = Run(row.arguments);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  if (row.shown.empty()) {
    EXPECT_EQ(result.output.find("Ulmex Kestrane:"), std::string::npos) << result.output;
  } else {
    EXPECT_NE(result.output.find("Ulmex Kestrane: " + row.shown), std::string::npos) << result.output;
  }
  for (const std::string& secret : row.notShown) EXPECT_EQ(result.output.find(secret), std::string::npos);
  TConfigStore settings = Settings();
  for (const auto& [key, value] : row.after) EXPECT_EQ(settings.GetString(key, ""), value) << key;
  // No server ran: nothing was ever reported by one.
  for (const TEventEntry& entry : TEventLog::ReadEntries(machine_->EventStore()))
    EXPECT_EQ(entry.message.find("Printer watcher"), std::string::npos) << entry.message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AgentOptions,
    ::testing::Values(
        TOptionsCase{"HostWithVerbose", {"--ProxyHost=proxy.example", "--verbose"}, {},
                     "Configurations updated: \n\nProxyHost=proxy.example\n", {}, {{"ProxyHost", "proxy.example"}}},
        TOptionsCase{"PasswordIsNeverShown", {"--ProxyPass=s3cret", "--verbose"}, {},
                     "Configurations updated: \n\nProxyPass=\n", {"s3cret"}, {{"ProxyPass", "s3cret"}}},
        TOptionsCase{"PortDeleteInAnyCase", {"--Port=DELETE", "--verbose"}, {},
                     "Configurations updated: \n\nPort<deleted>\n", {}, {{"Port", ""}}},
        TOptionsCase{"EmptyValueChangesNothing", {"--ProxyHost=", "--ProxyPort=8080", "--verbose"},
                     {{"ProxyHost", "kept.example"}}, "Configurations updated: \n\nProxyPort=8080\n", {"ProxyHost"},
                     {{"ProxyHost", "kept.example"}, {"ProxyPort", "8080"}}},
        TOptionsCase{"NoBoxWithoutVerbose", {"--ProxyAuth=basic"}, {}, "", {}, {{"ProxyAuth", "basic"}}},
        TOptionsCase{"VersionOnly", {"-v", "--ProxyHost=ignored.example"}, {}, GetFileVersion() + "\n", {},
                     {{"ProxyHost", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TFailureCase {
  const char* name;
  const char* key;
  const char* value;
  const char* shown;
};

class AgentStartFailure : public Agent, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(AgentStartFailure, ShowsTheReasonAndEnds) {
  const TFailureCase& row = GetParam();
  Settings().SetString(row.key, row.value);
  const TProcessResult result = Run({});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_NE(result.output.find(std::string("Ulmex Kestrane: ") + row.shown), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AgentStartFailure,
    ::testing::Values(TFailureCase{"UseSslNotABoolean", "UseSSL", "maybe", "'maybe' is not a valid boolean value"},
                      TFailureCase{"WorkerCountNotANumber", "PrintJobsWatcherMaxThreads", "many",
                                   "'many' is not a valid integer value"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Agent, SecondInstanceEndsWith200AndWritesNothing) {
  auto first = StartFirst();
  // The second one shares only the runtime folder (where the lock lives): any file it made would show
  // in its own, empty, folders.
  TempDir empty;
  std::filesystem::create_directories(empty / "home");
  std::filesystem::create_directories(empty / "machine");
  ScopedEnv home("HOME", (empty / "home").string());
  ScopedEnv machine("PROGRAMDATA", (empty / "machine").string());
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--Port=1"}}) {
    const TProcessResult second = Run(arguments);
    EXPECT_EQ(second.exitCode, 200);
    EXPECT_EQ(second.output, "");
  }
  const TProcessResult quiet = Run({"-q"});
  EXPECT_EQ(quiet.exitCode, 200);
  EXPECT_NE(quiet.output.find("Ulmex Kestrane: Another instance of Ulmex Kestrane is already running."),
            std::string::npos)
      << quiet.output;
  EXPECT_EQ(Tree(empty.path()), (std::vector<std::string>{(empty / "home").string(), (empty / "machine").string()}));
  EXPECT_TRUE(first->Running());
}

TEST_F(Agent, RenamedCopyIsAnotherProgram) {
  auto first = StartFirst();
  const auto copy = machine_->Root() / "bin/kestrane-copy";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(kAgent, copy, std::filesystem::copy_options::overwrite_existing);
  auto second = StartFirst(copy);
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(Run({}, copy).exitCode, 200);  // and the copy is single in its turn
}

TEST_F(Agent, KilledInstanceLeavesNoStaleLock) {
  auto first = StartFirst();
  EXPECT_EQ(first->Stop(SIGKILL), -1);
  auto next = StartFirst();
  EXPECT_TRUE(next->Running());
}

TEST_F(Agent, QuitLeftoversAreRemovedAtTheNextStart) {
  const auto leftover = machine_->TempFolder() / "pfg0123456789ABCDEF0123456789ABCDEF";
  std::filesystem::create_directories(leftover);
  std::ofstream(leftover / "rawFFFF") << "job";
  auto agent = StartFirst();
  // The clean-up runs after the lock is taken, so a loaded machine may see the lock first.
  EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(leftover); })) << ReadFile(agent->Log());
}

// The agent's own output so far.
std::string Said(const TBackgroundProcess& agent) { return ReadFile(agent.Log()); }

bool SaidLine(const TBackgroundProcess& agent, const std::string& line) {
  return Said(agent).find(line) != std::string::npos;
}

bool Listening(std::uint16_t port) {
  try {
    TWsClientOptions options;
    options.origin = std::nullopt;
    TWsClient probe(port, options);
    probe.Connect();
    return true;
  } catch (const std::exception&) {
    return false;  // refused, or no TLS handshake: nobody listens
  }
}

class AgentSignal : public Agent, public ::testing::WithParamInterface<int> {};

TEST_P(AgentSignal, SaysItIsReadyAndEndsAsQuitDoes) {
  auto agent = StartFirst();
  const std::string ready = fmt::format("Ulmex Kestrane: listening on wss://localhost:{}\n", port_);
  // The suite's spooler does not exist.
  const std::string noSpooler = "Ulmex Kestrane: Unable to connect to the print spooler: no printer can be listed or "
                                "used until CUPS runs.\n";
  ASSERT_TRUE(WaitUntil([&] { return SaidLine(*agent, ready) && SaidLine(*agent, noSpooler); })) << Said(*agent);
  // A job in flight when the signal comes.
  const auto job = machine_->TempFolder() / "pfg0123456789ABCDEF0123456789ABCDEF";
  std::filesystem::create_directories(job);
  std::ofstream(job / "rawFFFF") << "job";

  EXPECT_EQ(agent->Stop(GetParam()), 200) << Said(*agent);
  const std::string said = Said(*agent);
  EXPECT_NE(said.find(fmt::format("Ulmex Kestrane: stopped listening on wss://localhost:{}\n", port_)),
            std::string::npos) << said;
  EXPECT_EQ(said.find(noSpooler), said.rfind(noSpooler)) << "said more than once: " << said;
  // Qt's own notes about the missing tray are not the user's business.
  EXPECT_EQ(said.find("systemTrayWindowChanged"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(job));
  EXPECT_FALSE(Listening(port_));
}

// stderr is read by a user as a list of things to do: a normal start says it listens and what is wrong
// with the machine (here, no spooler), and nothing a developer alone can read. Qt's note on a runtime
// folder others may read and a connection that died in its handshake go to the event store.
TEST_F(Agent, ANormalStartSaysOnStderrOnlyWhatTheUserActsOn) {
  std::filesystem::permissions(machine_->RuntimeFolder(), std::filesystem::perms(0755));
  auto agent = StartFirst();
  const std::string ready = fmt::format("Ulmex Kestrane: listening on wss://localhost:{}", port_);
  const std::string noSpooler =
      "Ulmex Kestrane: Unable to connect to the print spooler: no printer can be listed or used until CUPS runs.";
  ASSERT_TRUE(WaitUntil([&] { return SaidLine(*agent, ready) && SaidLine(*agent, noSpooler); })) << Said(*agent);
  {
    TWsClientOptions plain;  // no TLS on a TLS port: the handshake fails
    plain.origin = std::nullopt;
    TWsClient wrong(port_, plain);
    EXPECT_THROW(wrong.Connect(), std::exception);
  }
  const auto debugLogged = [&] {
    for (const TEventEntry& entry : TEventLog::ReadEntries(machine_->EventStore()))
      if (entry.message.rfind("debug: ", 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil(debugLogged)) << "the failed handshake left no line in the event store";
  EXPECT_EQ(agent->Stop(SIGTERM), 200);
  std::filesystem::permissions(machine_->RuntimeFolder(), std::filesystem::perms(0700));

  std::vector<std::string> lines;
  std::istringstream said(Said(*agent));
  for (std::string line; std::getline(said, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{noSpooler, ready,
                                             fmt::format("Ulmex Kestrane: stopped listening on wss://localhost:{}", port_)}));
}

// The libraries that only some requests need are opened by the first of them, not at start: the idle
// agent has none of them, nor what they bring, mapped.
TEST_F(Agent, AListeningAgentMapsNoneOfTheLibrariesOfItsRequests) {
  auto agent = StartFirst();
  ASSERT_TRUE(WaitUntil([&] { return SaidLine(*agent, "listening on"); })) << Said(*agent);
  const std::string pid = std::to_string(agent->Pid());
  for (const char* library : {"libfreeimage", "libpoppler", "libtiff", "libhpdf", "libqpdf", "libjpeg", "libv4l2",
                              "libzip", "libmagic", "libcurl", "libsane", "imageformats/"})
    EXPECT_FALSE(Mapped(library, pid)) << library << " is mapped at start";
  EXPECT_EQ(agent->Stop(SIGTERM), 200);
}

INSTANTIATE_TEST_SUITE_P(Signals, AgentSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Term" : "Int"); });

// A page at http://localhost:8123 that trusts the agent's authority.
TWsClientOptions PageOptions(const std::string& ca) {
  TWsClientOptions options;
  options.origin = "http://localhost:8123";
  options.trustedCaPem = &ca;
  return options;
}

// Whether the process catches, ignores or blocks a signal, as the kernel shows it; "" when unknown.
std::string SignalState(pid_t pid, int signal) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string said;
  for (std::string line; std::getline(status, line);) {
    for (const char* field : {"SigBlk:", "SigIgn:", "SigCgt:"}) {
      if (!line.starts_with(field)) continue;
      const unsigned long long mask = std::stoull(line.substr(std::string(field).size()), nullptr, 16);
      if ((mask >> (signal - 1) & 1) != 0) said += std::string(field).substr(3, 3);
    }
  }
  return said;
}

// A scanner backend resets the process's signal dispositions for its reader thread. After a scan the
// agent still ends cleanly on SIGTERM, and neither a closed peer nor a SIGPIPE of its own ends it.
TEST_F(Agent, AScanLeavesTheSignalsAsTheAgentSetThem) {
  WriteSiteList(machine_->UserData() / "allow_list", {"localhost:8123"});
  auto agent = StartFirst();
  ASSERT_TRUE(WaitUntil([&] { return SaidLine(*agent, "listening on"); })) << Said(*agent);
  const std::string ca = ReadFile(machine_->CACopy());
  const TWsClientOptions options = PageOptions(ca);
  {
    TWsClient page(port_, options);
    page.Connect();
    ASSERT_NE(page.ReadText().find("CONNECTED"), std::string::npos);
    const Json scan{{"scanner_name", "test:0"}, {"resolution", 25}, {"output_image_format", 1}, {"show_progress_UI", false}};
    page.WriteText(Json{{"id", "scan1"}, {"type", "scan_job"}, {"data", scan.dump()}}.dump());
    int binaries = 0;
    for (bool last = false; !last;) {
      const TWsMessage reply = page.Read();
      if (reply.binary) {
        ++binaries;
        continue;
      }
      EXPECT_EQ(reply.data.find("\"error\""), std::string::npos) << reply.data;
      last = reply.data.find("\"last\" : true") != std::string::npos;
    }
    EXPECT_EQ(binaries, 1);
  }
  // A page that leaves while its reply is written; and SIGPIPE itself.
  for (int i = 0; i < 3; ++i) {
    TWsClient leaving(port_, options);
    leaving.Connect();
    leaving.WriteText(R"({"id": "p", "type": "fonts_list"})");
  }
  ASSERT_EQ(::kill(agent->Pid(), SIGPIPE), 0);
  EXPECT_NE(SignalState(agent->Pid(), SIGPIPE), "");
  EXPECT_EQ(SignalState(agent->Pid(), SIGTERM).find("Blk"), 0u) << SignalState(agent->Pid(), SIGTERM);
  TWsClient after(port_, options);
  after.Connect();
  EXPECT_NE(after.ReadText().find("CONNECTED"), std::string::npos);
  after.WriteText(R"({"id": "ping1", "type": "ping"})");
  EXPECT_NE(after.ReadText().find("ping1"), std::string::npos);
  EXPECT_TRUE(agent->Running());

  const auto job = machine_->TempFolder() / "pfg0123456789ABCDEF0123456789ABCDEF";
  std::filesystem::create_directories(job);
  EXPECT_EQ(agent->Stop(SIGTERM), 200) << Said(*agent);
  EXPECT_TRUE(SaidLine(*agent, fmt::format("Ulmex Kestrane: stopped listening on wss://localhost:{}\n", port_))) << Said(*agent);
  EXPECT_FALSE(std::filesystem::exists(job));
}

TEST_F(Agent, RefusedSiteIsNamedWithTheLineForTheAllowList) {
  auto agent = StartFirst();
  ASSERT_TRUE(WaitUntil([&] { return SaidLine(*agent, "listening on"); })) << Said(*agent);
  const std::string ca = ReadFile(machine_->CACopy());
  const TWsClientOptions options = PageOptions(ca);
  TWsClient page(port_, options);
  page.Connect();
  EXPECT_NE(page.WaitClose(), TWsClient::kTimedOut);
  const std::string line = fmt::format(
      "Ulmex Kestrane: The page at \"http://localhost:8123\" was refused: nobody can be asked without a display. To "
      "allow it, add the line \"localhost:8123\" to {}\n",
      (machine_->UserData() / "allow_list").string());
  EXPECT_TRUE(WaitUntil([&] { return SaidLine(*agent, line); })) << Said(*agent);
}

// Firefox installed after the one-time install: its profiles are trusted by every start, and until one
// is (or the administrator's policy names the authority) the user is told what to do.
TEST_F(Agent, FirefoxProfilesTrustTheAuthorityAtEveryStartAndAnUntrustedFirefoxIsNamed) {
  // The sandbox's Firefox came after the install: no policy names the authority.
  const auto policy = machine_->Root() / "usr/lib/firefox-esr/distribution/policies.json";
  ASSERT_TRUE(std::filesystem::is_directory(policy.parent_path().parent_path()));
  std::filesystem::remove(policy);
  const auto profiles = machine_->Home() / ".mozilla";
  const std::string untrusted = fmt::format(
      "Ulmex Kestrane: Firefox does not trust the certificate authority yet, so pages in Firefox cannot connect. Start "
      "Firefox once and then start the agent again, or run: sudo {} --reinstall-certificates\n",
      std::filesystem::canonical(kAgent).string());
  {
    auto agent = StartFirst();
    ASSERT_TRUE(WaitUntil([&] { return SaidLine(*agent, "listening on"); })) << Said(*agent);
    EXPECT_TRUE(SaidLine(*agent, untrusted)) << Said(*agent);
    bool logged = false;
    for (const TEventEntry& entry : TEventLog::ReadEntries(machine_->EventStore()))
      logged = logged || (entry.type == TEventType::Warning && entry.message + "\n" == untrusted.substr(16));
    EXPECT_TRUE(logged);
  }
  // Firefox's first start made its profile.
  const auto profile = profiles / "firefox/q1w2e3r4.default-esr";
  std::filesystem::create_directories(profile);
  RunProcessChecked({"certutil", "-N", "-d", "sql:" + profile.string(), "--empty-password"});
  for (int start = 0; start < 2; ++start) {
    auto agent = StartFirst();
    ASSERT_TRUE(WaitUntil([&] { return SaidLine(*agent, "listening on"); })) << Said(*agent);
    EXPECT_FALSE(SaidLine(*agent, "Firefox does not trust")) << Said(*agent);
    const std::string listing = RunProcessChecked({"certutil", "-L", "-d", "sql:" + profile.string()});
    const auto first = listing.find("Ulmex Kestrane CA");
    ASSERT_NE(first, std::string::npos) << listing;
    EXPECT_EQ(first, listing.rfind("Ulmex Kestrane CA")) << listing;
    EXPECT_NE(listing.find("C,,", first), std::string::npos) << listing;
  }
  // Without a profile, the administrator's policy is enough.
  std::filesystem::remove_all(profiles);
  ASSERT_EQ(Run({"--reinstall-certificates"}).exitCode, 0);
  ASSERT_TRUE(std::filesystem::exists(policy));
  auto agent = StartFirst();
  ASSERT_TRUE(WaitUntil([&] { return SaidLine(*agent, "listening on"); })) << Said(*agent);
  EXPECT_FALSE(SaidLine(*agent, "Firefox does not trust")) << Said(*agent);
}

}  // namespace
}  // namespace kestrane::test
