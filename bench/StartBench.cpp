// Start-up and idle memory of the agent (the real executable, headless, in a machine of its own) beside
// the project's own bench server and a bare Beast WebSocket server, in interleaved rounds. Prints each
// figure's median and spread and the ratios of the medians. It measures; it asserts nothing.
// Usage: kestrane_bench_start <agent> <bench server> <bare Beast server>
// Environment: BENCH_ROUNDS (5), BENCH_IDLE_SECONDS (2: how long a server sits before its memory is read).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/ConfigManager.h"
#include "fixtures/net/ServerFixture.h"
#include "fixtures/net/WsClient.h"
#include "platform/system/ChildProcess.h"
#include "shell/AgentMachine.h"
#include "support/BackgroundProcess.h"
#include "support/Listening.h"
#include "support/TempDir.h"

extern char** environ;

using Clock = std::chrono::steady_clock;

namespace kestrane {
namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// What a running process holds: its resident memory, the part of it that maps files (the program and
// its libraries, mostly), and how many shared libraries it mapped.
struct TMemory {
  double residentMb = 0;
  double fileMb = 0;
  std::size_t libraries = 0;
};

TMemory MemoryOf(pid_t pid) {
  TMemory memory;
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string name;
    double kb = 0;
    fields >> name >> kb;
    if (name == "VmRSS:") memory.residentMb = kb / 1024;
    if (name == "RssFile:") memory.fileMb = kb / 1024;
  }
  std::ifstream maps(fmt::format("/proc/{}/maps", pid));
  std::set<std::string> libraries;
  for (std::string line; std::getline(maps, line);) {
    const auto slash = line.find('/');
    if (slash != std::string::npos && line.find(".so", slash) != std::string::npos) libraries.insert(line.substr(slash));
  }
  memory.libraries = libraries.size();
  return memory;
}

struct TStart {
  double listeningMs = 0;
  double firstPageMs = 0;  // the agent: start -> a wss page's TLS handshake and upgrade are done
  TMemory idle;
};

void Idle() { std::this_thread::sleep_for(std::chrono::seconds(EnvInt("BENCH_IDLE_SECONDS", 2))); }

// A bench server that says "listening PORT" on stdout once it accepts.
TStart StartPipedServer(const std::vector<std::string>& command) {
  int input[2], output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> arguments = command;
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t pid = -1;
  const auto started = Clock::now();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " + command[0]);
  std::string said;
  char buffer[256];
  for (ssize_t got; said.find('\n') == std::string::npos && (got = ::read(output[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<std::size_t>(got));
  TStart start;
  start.listeningMs = Ms(Clock::now() - started);
  if (said.rfind("listening", 0) != 0) throw std::runtime_error(command[0] + " did not start: " + said);
  Idle();
  start.idle = MemoryOf(pid);
  ::close(input[1]);
  ::close(output[0]);
  // Its end is not measured; the bare server's accepting thread does not wake when stdin closes.
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return start;
}

class TAgentStarts {
 public:
  explicit TAgentStarts(std::filesystem::path executable) : executable_(std::move(executable)) {
    const TProcessResult install = RunProcess({executable_.string(), "--reinstall-certificates"});
    if (install.exitCode != 0) throw std::runtime_error("certificate install failed: " + install.output);
    port_ = test::FreePort();
    TConfigStore(machine_.UserData()).SetString("Port", std::to_string(port_));
    std::ifstream in(machine_.CACopy());
    ca_.assign(std::istreambuf_iterator<char>(in), {});
    if (ca_.empty()) throw std::runtime_error("the agent's authority is missing");
  }

  TStart Start() {
    const auto started = Clock::now();
    test::TBackgroundProcess agent(executable_, {}, machine_.Root() / "agent.log");
    // Polled: the agent says nothing when it listens, and a millisecond is far below what is measured.
    while (agent.Running() && !test::Listening(port_)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TStart start;
    start.listeningMs = Ms(Clock::now() - started);
    if (!agent.Running()) throw std::runtime_error("the agent did not start; see " + agent.Log().string());
    // The port opens before the server certificate is made: what a page waits for is its handshake.
    test::TWsClientOptions options;
    options.trustedCaPem = &ca_;
    options.origin = "http://localhost:8080";
    test::TWsClient page(port_, options);
    page.Connect();
    start.firstPageMs = Ms(Clock::now() - started);
    page.Close();
    Idle();
    start.idle = MemoryOf(agent.Pid());
    agent.Stop(SIGTERM);
    return start;
  }

  double Version() {
    const auto started = Clock::now();
    const TProcessResult result = RunProcess({executable_.string(), "--version"});
    if (result.exitCode != 0) throw std::runtime_error("--version failed: " + result.output);
    return Ms(Clock::now() - started);
  }

 private:
  test::TAgentMachine machine_;
  test::ScopedEnv spooler_{"CUPS_SERVER", (machine_.Root() / "no-cupsd.sock").string()};
  std::filesystem::path executable_;
  std::uint16_t port_ = 0;
  std::string ca_;
};

struct TFigure {
  std::vector<double> values;
  double Median() const {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
  std::string Text(const char* unit) const {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return fmt::format("{:.1f} {} ({:.1f}-{:.1f})", Median(), unit, *low, *high);
  }
};

struct TServerFigures {
  const char* name;
  TFigure listening, firstPage, resident, file, libraries;
  void Add(const TStart& start) {
    listening.values.push_back(start.listeningMs);
    firstPage.values.push_back(start.firstPageMs);
    resident.values.push_back(start.idle.residentMb);
    file.values.push_back(start.idle.fileMb);
    libraries.values.push_back(static_cast<double>(start.idle.libraries));
  }
};

}  // namespace
}  // namespace kestrane

int main(int argc, char** argv) {
  using namespace kestrane;
  if (argc != 4) {
    std::cerr << "usage: kestrane_bench_start <agent> <bench server> <bare Beast server>\n";
    return 2;
  }
  const int rounds = std::max(1, EnvInt("BENCH_ROUNDS", 5));
  test::TempDir work;
  TAgentStarts agent(argv[1]);
  TServerFigures agentFigures{"agent"}, benchFigures{"bench server"}, bareFigures{"bare Beast"};
  TFigure version;
  for (int round = 0; round < rounds; ++round) {
    agentFigures.Add(agent.Start());
    version.values.push_back(agent.Version());
    benchFigures.Add(StartPipedServer({argv[2], "0", "wss", (work / fmt::format("bench-{}", round)).string()}));
    bareFigures.Add(StartPipedServer({argv[3], "0"}));
  }
  std::cout << fmt::format("{} rounds, medians (spread)\n", rounds);
  for (const TServerFigures* figures : {&agentFigures, &benchFigures, &bareFigures})
    std::cout << fmt::format("{:<13} start -> listening {:<26} idle RSS {:<22} of it files {:<22} libraries {:.0f}\n",
                             figures->name, figures->listening.Text("ms"), figures->resident.Text("MB"),
                             figures->file.Text("MB"), figures->libraries.Median());
  std::cout << fmt::format("agent start -> a wss page's handshake done: {}\n", agentFigures.firstPage.Text("ms"));
  std::cout << fmt::format("agent --version (the floor: loading alone): {}\n", version.Text("ms"));
  for (const TServerFigures* peer : {&benchFigures, &bareFigures})
    std::cout << fmt::format("agent / {}: start {:.1f}x, idle RSS {:.1f}x\n", peer->name,
                             agentFigures.listening.Median() / peer->listening.Median(),
                             agentFigures.resident.Median() / peer->resident.Median());
  return 0;
}
