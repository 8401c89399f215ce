// Agents of three local accounts on one machine, each the real agent process with a home of its own:
// whoever holds the configured port lists every running agent where it listens, whichever of them is
// killed, stopped or started again, and in whatever order.

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/ConfigManager.h"
#include "fixtures/net/ServerFixture.h"
#include "server/connection/InstanceListPage.h"
#include "shell/AgentMachine.h"
#include "support/BackgroundProcess.h"

extern char** environ;

namespace kestrane::test {
namespace {

const std::filesystem::path kAgent = KESTRANE_AGENT;

// The accounts of the test: the test's own (root in CI) and two that every Debian system has. The
// holder checks a registration against the password database, so they must be real accounts.
struct TAccount {
  char key;  // as the steps name it
  const char* name;
};
constexpr TAccount kAccounts[] = {{'a', "root"}, {'b', "nobody"}, {'c', "daemon"}};

// The ports the process listens on, read from its descriptors and the kernel's socket tables.
std::set<std::uint16_t> ListeningPortsOf(pid_t pid) {
  std::set<std::string> sockets;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) sockets.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::uint16_t> ports;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
      if (state == "0A" && sockets.count(inode) != 0)
        ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return ports;
}

// The real uid the process runs as.
std::optional<uid_t> UidOf(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Uid:", 0) == 0) return static_cast<uid_t>(std::stoul(line.substr(4)));
  return std::nullopt;
}

class LocalAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.InstallVault();
    ca_ = ReadFile(machine_.Root() / "usr/local/share/ca-certificates/kestrane/kestrane_ca.crt");
    ASSERT_FALSE(ca_.empty());
    // The other accounts reach the machine-wide folders through the sandbox's root, and the vault
    // through its group, as members of that group would.
    ::chmod(machine_.Root().c_str(), 0755);
    struct stat vault {};
    ASSERT_EQ(::stat(machine_.VaultFile().c_str(), &vault), 0);
    vaultGroup_ = vault.st_gid;
  }

  // The account's agent, as that account with its own home, data and runtime folders.
  void Start(char key) {
    const TAccount& account = Account(key);
    const passwd* entry = ::getpwnam(account.name);
    ASSERT_NE(entry, nullptr) << account.name << " has no account here";
    const bool own = entry->pw_uid == ::geteuid();
    const std::filesystem::path home = own ? machine_.Home() : machine_.Root() / "home" / account.name;
    const std::filesystem::path runtime = machine_.Root() / "run" / std::to_string(entry->pw_uid);
    const std::filesystem::path data = home / ".local/share/ulmex/kestrane";
    // Made once: a start after the first finds the account's folders as its agent left them.
    if (!std::filesystem::exists(runtime)) {
      std::filesystem::create_directories(data);
      std::filesystem::create_directories(runtime);
      ::chmod(runtime.c_str(), 0700);
      TConfigStore(data).SetString("Port", std::to_string(port_));
    }
    if (!own) {
      for (const auto& path : {home, runtime})
        for (const auto& item : std::filesystem::recursive_directory_iterator(path))
          ASSERT_EQ(::lchown(item.path().c_str(), entry->pw_uid, entry->pw_gid), 0) << item.path();
      for (const auto& path : {home, runtime}) ASSERT_EQ(::chown(path.c_str(), entry->pw_uid, entry->pw_gid), 0);
    }

    std::vector<std::string> environment;
    const std::map<std::string, std::string> ownValues = {
        {"HOME", home.string()}, {"XDG_RUNTIME_DIR", runtime.string()}, {"USER", account.name},
        {"LOGNAME", account.name}};
    for (char** entryText = environ; *entryText != nullptr; ++entryText) {
      const std::string text = *entryText;
      if (ownValues.count(text.substr(0, text.find('='))) == 0) environment.push_back(text);
    }
    for (const auto& [name, value] : ownValues) environment.push_back(name + "=" + value);

    const std::filesystem::path log = machine_.Root() / fmt::format("{}-{}.log", account.name, ++starts_);
    logs_.push_back(log);
    if (own) {
      agents_[key] = std::make_unique<TBackgroundProcess>(kAgent, std::vector<std::string>{}, log, environment);
    } else {
      agents_[key] = std::make_unique<TBackgroundProcess>(
          "/usr/bin/setpriv",
          std::vector<std::string>{fmt::format("--reuid={}", entry->pw_uid), fmt::format("--regid={}", entry->pw_gid),
                                   fmt::format("--groups={}", vaultGroup_), "--", kAgent.string()},
          log, environment);
    }
    ASSERT_TRUE(agents_[key]->Started());
  }

  // Ends the account's agent with the signal and waits for it to be gone.
  void End(char key, int signal) {
    agents_.at(key)->Stop(signal);
    agents_.erase(key);
  }

  std::map<std::string, int> PageList() {
    TWsClientOptions options;
    options.trustedCaPem = &ca_;
    return ReadInstanceList(port_, options);
  }

  // Empty when one running agent holds the port and a page there finds every running agent at the
  // port it listens on; else what is still amiss.
  std::string Converged() {
    std::vector<char> holders;
    std::map<char, int> expected;
    for (const auto& [key, agent] : agents_) {
      if (!agent->Running()) return fmt::format("the agent of {} has ended", Account(key).name);
      if (UidOf(agent->Pid()) != ::getpwnam(Account(key).name)->pw_uid)
        return fmt::format("the agent of {} does not run as that account", Account(key).name);
      std::set<std::uint16_t> ports = ListeningPortsOf(agent->Pid());
      if (ports.erase(port_) != 0) {
        holders.push_back(key);
        expected[key] = port_;
      } else if (ports.size() == 1) {
        expected[key] = *ports.begin();
      } else {
        return fmt::format("{} listens on {} ports", Account(key).name, ports.size());
      }
    }
    if (holders.size() != 1) return fmt::format("{} agents hold the port", holders.size());
    const auto list = PageList();
    for (const auto& [key, port] : expected) {
      const auto it = list.find(Account(key).name);
      if (it == list.end() || it->second != port)
        return fmt::format("{} is not listed at {} in a list of {}", Account(key).name, port, list.size());
    }
    for (const auto& [key, port] : expected) listedAt_[key] = port;
    return {};
  }

  std::string Logs() const {
    std::string all;
    for (const auto& log : logs_) all += fmt::format("--- {}\n{}\n", log.filename().string(), ReadFile(log));
    return all;
  }

  static const TAccount& Account(char key) {
    for (const auto& account : kAccounts)
      if (account.key == key) return account;
    throw std::invalid_argument(std::string("no account ") + key);
  }

  TAgentMachine machine_;
  ScopedEnv spooler_{"CUPS_SERVER", (machine_.Root() / "no-cupsd.sock").string()};
  std::uint16_t port_ = FreePort();
  std::string ca_;
  gid_t vaultGroup_ = 0;
  int starts_ = 0;
  std::vector<std::filesystem::path> logs_;
  std::map<char, std::unique_ptr<TBackgroundProcess>> agents_;
  std::map<char, int> listedAt_;  // each account's port when the agents last agreed
};

struct TOrderCase {
  const char* name;
  // "+x" starts the agent of account x, "-x" ends it with SIGTERM, "!x" kills it (SIGKILL), "=" waits
  // until one holds the port and lists every running agent, "~x" finds x's entry as the agents last
  // agreed on it: a holder keeps the entry of an agent that went away until that agent registers again.
  const char* steps;
};

void PrintTo(const TOrderCase& order, std::ostream* out) { *out << order.steps; }

class AgentProcesses : public LocalAccounts, public ::testing::WithParamInterface<TOrderCase> {};

TEST_P(AgentProcesses, TheAgentOnThePortListsEveryRunningAgent) {
  std::istringstream steps(GetParam().steps);
  std::string step;
  std::string done;
  while (steps >> step) {
    done += step + " ";
    if (step[0] == '+') Start(step[1]);
    if (step[0] == '-') End(step[1], SIGTERM);
    if (step[0] == '!') End(step[1], SIGKILL);
    if (step[0] == '~') {
      const std::string user = Account(step[1]).name;
      EXPECT_EQ(PageList()[user], listedAt_.at(step[1])) << user << "'s entry after " << done;
    }
    if (step[0] != '=') continue;
    std::string why;
    ASSERT_TRUE(WaitUntil([&] { return (why = Converged()).empty(); }, std::chrono::seconds(20)))
        << why << " after " << done << "\n" << Logs();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, AgentProcesses,
    ::testing::Values(TOrderCase{"TheHolderIsKilledAndComesBack", "+a = +b +c = !a = +a ="},
                      TOrderCase{"TheHolderStopsAndComesBack", "+a = +b +c = -a = +a ="},
                      // Back before the others look again: it holds the port with an empty list.
                      TOrderCase{"TheHolderIsKilledAndBackAtOnce", "+a = +b +c = !a +a ="},
                      TOrderCase{"ARegisteredAgentIsKilledAndComesBack", "+a = +b +c = !b = ~b +b ="},
                      TOrderCase{"AnotherAccountHoldsAndIsKilled", "+b = +a +c = !b = !a = +b ="},
                      TOrderCase{"AllStartAtOnceAndTheHoldersAreKilledInTurn", "+a +b +c = !a = !b = !c +c ="}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane::test
