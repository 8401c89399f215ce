#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ConfigManager.h"
#include "core/ProgramInfo.h"
#include "fixtures/net/ServerFixture.h"
#include "platform/system/ChildProcess.h"
#include "shell/AgentMachine.h"
#include "support/BackgroundProcess.h"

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
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

}  // namespace
}  // namespace kestrane::test
