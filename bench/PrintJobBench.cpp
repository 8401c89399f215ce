// Print jobs end to end: the time from the last byte of a raw job sent over the WebSocket to its
// spooler job id and to "ClientPrintJob done", beside the same data given to `lp -o raw`, and the
// agent's peak memory. The agent is kestrane_bench_server beside this program, run as a child process so
// that its memory is its own.
// Usage: kestrane_bench_printjob [kilobytes ...]        (default 1 10240 204800)

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/Json.h"
#include "fixtures/CupsTestServer.h"
#include "platform/system/ChildProcess.h"
#include "printing/jobparser/JobBodies.h"
#include "fixtures/net/WsClient.h"

using Clock = std::chrono::steady_clock;

namespace kestrane {
namespace {

// A device that only counts what it receives.
class TCountingSink {
 public:
  TCountingSink() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0)
      throw std::runtime_error("sink");
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      std::array<char, 1 << 16> buffer{};
      for (;;) {
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) return;
        for (ssize_t got; (got = ::read(peer, buffer.data(), buffer.size())) > 0;) received_ += got;
        ::close(peer);
      }
    });
  }
  ~TCountingSink() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int Port() const { return port_; }
  std::int64_t Received() const { return received_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::atomic<std::int64_t> received_{0};
  std::thread thread_;
};

std::string ProcStatus(pid_t pid, const char* key) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(line.find(':') + 1);
  return "?";
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct TAgent {
  pid_t pid = -1;
  int in = -1;
  std::uint16_t port = 0;
};

TAgent StartAgent(const std::filesystem::path& folder) {
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string server =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kestrane_bench_server").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    // Job folders go to the agent's own private temp folder, never the user's.
    ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    ::execl(server.c_str(), server.c_str(), "0", "ws", folder.c_str(), "print", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  std::string line;
  char c;
  while (::read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fromChild[0]);
  if (line.rfind("listening ", 0) != 0) throw std::runtime_error("agent did not start");
  return {pid, toChild[1], static_cast<std::uint16_t>(std::stoi(line.substr(10)))};
}

struct TFigures {
  double toId = 0;
  double toDone = 0;
};

void WaitForBytes(const TCountingSink& sink, std::int64_t total) {
  const auto until = Clock::now() + std::chrono::minutes(5);
  while (sink.Received() < total && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TFigures ThroughAgent(std::uint16_t port, const std::string& payload, TCountingSink& sink, int index) {
  test::TWsClientOptions options;
  options.origin = "https://bench.example";
  test::TWsClient page(port, options);
  page.Connect();
  page.ReadText();
  const std::string id = fmt::format("bench{:03}", index);
  const std::int64_t before = sink.Received();
  std::string frame = std::string("\x63\x70\x6A\x02", 4) + test::Body("", payload, R"({"type": 1, "name": "bench"})") +
                      std::string(2, '\0') + id;
  page.WriteFragments({frame});
  const auto sent = Clock::now();
  frame.clear();
  frame.shrink_to_fit();
  TFigures figures;
  for (;;) {
    const Json reply = Json::parse(page.ReadText());
    const Json data = JsonObject(reply, "data");
    if (figures.toId == 0 && JsonInt(data, "id", -1) > 0) figures.toId = Ms(Clock::now() - sent);
    if (JsonString(data, "result") == "ClientPrintJob done") figures.toDone = Ms(Clock::now() - sent);
    if (JsonBool(reply, "last")) break;
    if (reply["type"] == "error") throw std::runtime_error(reply.dump());
  }
  WaitForBytes(sink, before + static_cast<std::int64_t>(payload.size()));
  return figures;
}

TFigures ThroughLp(const test::TCupsTestServer& cups, const std::filesystem::path& file) {
  const auto start = Clock::now();
  const std::string out = RunProcessChecked({"lp", "-d", "bench", "-o", "raw", file.string()});
  TFigures figures;
  figures.toId = Ms(Clock::now() - start);
  // "request id is bench-7 (1 file(s))"
  const auto dash = out.find("bench-");
  const int id = std::stoi(out.substr(dash + 6));
  cups.WaitForJobEnd(id, std::chrono::seconds(300));
  figures.toDone = Ms(Clock::now() - start);
  return figures;
}

int Bench(const std::vector<std::int64_t>& kilobytes) {
  test::TCupsTestServer cups;
  TCountingSink sink;
  cups.AddSocketQueue("bench", sink.Port());
  const std::filesystem::path folder = cups.Root() / "agent";
  TAgent agent = StartAgent(folder);
  std::cout << fmt::format("{:>10} | {:>12} {:>12} | {:>12} {:>12} | {:>8} {:>8}\n", "size", "agent id ms",
                           "agent done", "lp id ms", "lp done", "id x lp", "done x lp");
  int index = 0;
  for (const std::int64_t kb : kilobytes) {
    std::string payload(static_cast<std::size_t>(kb * 1024), '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('A' + i % 26);
    const std::string rssBefore = ProcStatus(agent.pid, "VmRSS");
    const TFigures ours = ThroughAgent(agent.port, payload, sink, ++index);
    const std::string rssPeak = ProcStatus(agent.pid, "VmHWM");
    const auto file = cups.Root() / "payload.bin";
    std::ofstream(file, std::ios::binary) << payload;
    payload.clear();
    payload.shrink_to_fit();
    const std::int64_t before = sink.Received();
    const TFigures lp = ThroughLp(cups, file);
    WaitForBytes(sink, before + kb * 1024);
    std::filesystem::remove(file);
    std::cout << fmt::format("{:>7} KB | {:>12.1f} {:>12.1f} | {:>12.1f} {:>12.1f} | {:>8.2f} {:>8.2f}   agent RSS before{} peak{}\n",
                             kb, ours.toId, ours.toDone, lp.toId, lp.toDone, ours.toId / lp.toId,
                             ours.toDone / lp.toDone, rssBefore, rssPeak);
  }
  ::close(agent.in);
  int status = 0;
  ::waitpid(agent.pid, &status, 0);
  return 0;
}

}  // namespace
}  // namespace kestrane

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::int64_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoll(argv[i]));
  if (sizes.empty()) sizes = {1, 10 * 1024, 200 * 1024};
  return kestrane::Bench(sizes);
}
