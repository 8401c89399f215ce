#pragma once
// What the side-by-side benches share: the running agent in a machine of its own with one page's site
// allowed, a page connected to it, the resident memory of a process, and the figures of a series.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/ConfigManager.h"
#include "fixtures/net/WsClient.h"
#include "platform/system/ChildProcess.h"
#include "server/sites/SiteLists.h"
#include "shell/AgentMachine.h"
#include "support/BackgroundProcess.h"
#include "support/Listening.h"

namespace kestrane::bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

inline std::int64_t ProcKb(pid_t pid, const char* key) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(line.find(':') + 1));
  return 0;
}

// The peak resident size starts again from the present one.
inline void ResetPeak(pid_t pid) { std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5"; }

inline std::uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A listening socket on a free loopback port, which `port` is set to; throws `what` when it cannot listen.
inline int ListenOnLoopback(int& port, const char* what) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error(what);
  port = ntohs(address.sin_port);
  return fd;
}

inline constexpr const char* kBenchOrigin = "http://localhost:8080";

// The agent as the user runs it: its own machine, the certificates installed once, the page's site
// allowed beforehand because nobody can be asked without a display. `prepare` runs once the machine's
// environment is in place and before the agent starts, to point it elsewhere. `secure` false: the agent
// serves ws, not wss.
class TAgent {
 public:
  explicit TAgent(const std::filesystem::path& executable, const std::function<void()>& prepare = {},
                  bool secure = true)
      : secure_(secure) {
    if (prepare) prepare();
    const TProcessResult install = RunProcess({executable.string(), "--reinstall-certificates"});
    if (install.exitCode != 0) throw std::runtime_error("certificate install failed: " + install.output);
    port_ = FreeLoopbackPort();
    TConfigStore(machine_.UserData()).SetString("Port", std::to_string(port_));
    TConfigStore(machine_.UserData()).SetBool("UseSSL", secure_);
    WriteSiteList(machine_.UserData() / "allow_list", {"localhost:8080"});
    process_ = std::make_unique<test::TBackgroundProcess>(executable, std::vector<std::string>{},
                                                          machine_.Root() / "agent.log");
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (process_->Running() && !test::Listening(port_) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!process_->Running() || !test::Listening(port_)) throw std::runtime_error("the agent did not start");
    std::ifstream in(machine_.CACopy());
    ca_.assign(std::istreambuf_iterator<char>(in), {});
    if (ca_.empty()) throw std::runtime_error("the agent's authority is missing");
  }

  pid_t Pid() const { return process_->Pid(); }

  std::unique_ptr<test::TWsClient> Page() {
    test::TWsClientOptions options;
    options.origin = kBenchOrigin;
    options.trustedCaPem = secure_ ? &ca_ : nullptr;
    options.host = "127.0.0.1";
    options.readTimeoutSeconds = 600;
    auto page = std::make_unique<test::TWsClient>(port_, options);
    page->Connect();
    page->ReadText();  // "CONNECTED"
    return page;
  }

 private:
  bool secure_ = true;
  test::TAgentMachine machine_;
  std::uint16_t port_ = 0;
  std::unique_ptr<test::TBackgroundProcess> process_;
  std::string ca_;
};

struct TSeries {
  std::vector<double> values;
  void Add(double v) { values.push_back(v); }
  double Median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  std::string Text(const char* unit) const {
    if (values.empty()) return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // Milliseconds and seconds alike keep about three figures.
    const auto figure = [](double v) {
      if (v >= 100) return fmt::format("{:.0f}", v);
      return v >= 10 ? fmt::format("{:.1f}", v) : fmt::format("{:.2f}", v);
    };
    return fmt::format("{} {} [{}-{}]", figure(Median()), unit, figure(*low), figure(*high));
  }
};

}  // namespace kestrane::bench
