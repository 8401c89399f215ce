// A raw job to a network printer that accepts the connection and never reads, through the agent as the
// user runs it, while another page pings every quarter second and a new page connects once the printer has
// stopped taking bytes. One line per run: the other page's worst and median ping, when the worst came (from
// the job's first byte), the new page's greeting and the job's own end. It measures; it asserts nothing.
// Usage: kestrane_bench_raw_stall <agent executable>
// Each run first pings as long as the job waits (BENCH_IDLE_S, 30) with no job, for the machine's own figure
// beside it (as many pings, so that the worst of each is drawn from as many); and the agent's processor time
// in each part.
// Environment: BENCH_ROUNDS (5), BENCH_JOB_MB (30), BENCH_IDLE_S, BENCH_AGENT_CORES (the agent's threads moved there).

#include <iostream>
#include <mutex>
#include <sstream>

#include "BenchAgent.h"
#include "core/Json.h"
#include "fixtures/CupsTestServer.h"

namespace kestrane::bench {
namespace {

// A printer that takes the connection and then nothing: its socket's buffers fill and the sender waits.
class TDeafPrinter {
 public:
  TDeafPrinter() {
    std::tie(listener_, port_) = ListenOnLoopback(8);
    thread_ = std::thread([this] {
      for (int peer; (peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        std::lock_guard guard(lock_);
        peers_.push_back(peer);
      }
    });
  }
  ~TDeafPrinter() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (const int peer : peers_) ::close(peer);
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::mutex lock_;
  std::vector<int> peers_;
  std::thread thread_;
};

std::string LittleEndian32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  return bytes;
}

// The job in 1 MB frames, then the replies until the last: the last data it had.
std::string PrintRaw(test::TWsClient& page, int port, std::int64_t size, const std::string& id) {
  constexpr std::int64_t kFrame = 1 << 20;
  const std::string frame(kFrame, 'R');
  page.WriteSome(std::string("cpj\x02", 4) + LittleEndian32(static_cast<std::uint32_t>(size)), false);
  for (std::int64_t sent = 0; sent < size; sent += kFrame)
    page.WriteSome(frame.substr(0, static_cast<std::size_t>(std::min(kFrame, size - sent))), false);
  page.WriteSome(fmt::format(R"({{"type": 4, "ip": "127.0.0.1", "port": {}}})", port) + std::string(2, '\0') + id, true);
  std::string end;
  for (;;) {
    const Json reply = Json::parse(page.ReadText());
    if (reply.contains("data")) end = reply["data"].dump();
    if (JsonBool(reply, "last")) return end;
  }
}

// The processor time the process has used, every thread's, in ms.
double CpuMs(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i)
    if (i >= 14) ticks += std::stol(field);  // utime, stime
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Pings every quarter second while `going`: each one's start (from `start`) and round trip, in ms.
std::vector<std::pair<double, double>> PingWhile(test::TWsClient& page, const std::atomic<bool>& going,
                                                 Clock::time_point start) {
  std::vector<std::pair<double, double>> pings;
  for (long n = 0; going; ++n) {
    const auto sent = Clock::now();
    const std::string id = fmt::format("ping-{}", n);
    page.WriteText(fmt::format(R"({{"id": "{}", "type": "ping"}})", id));
    while (JsonString(Json::parse(page.ReadText()), "id") != id) {
    }
    pings.emplace_back(Ms(sent - start), Ms(Clock::now() - sent));
    std::this_thread::sleep_until(sent + std::chrono::milliseconds(250));
  }
  return pings;
}

// The worst round trip with when it started, and the median.
struct TPingFigures {
  std::pair<double, double> worst{0, 0};
  double median = 0;
  explicit TPingFigures(const std::vector<std::pair<double, double>>& pings) {
    TSeries trips;
    for (const auto& ping : pings) {
      trips.Add(ping.second);
      if (ping.second > worst.second) worst = ping;
    }
    median = trips.Median();
  }
};

}  // namespace
}  // namespace kestrane::bench

int main(int argc, char** argv) {
  using namespace kestrane;
  using namespace kestrane::bench;
  if (argc != 2) {
    std::cerr << "usage: kestrane_bench_raw_stall <agent executable>\n";
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const int rounds = std::max(1, EnvInt("BENCH_ROUNDS", 5));
  const std::int64_t size = std::int64_t{std::max(1, EnvInt("BENCH_JOB_MB", 30))} << 20;
  test::TCupsTestServer cups;
  TAgent agent(argv[1]);
  if (const char* cores = std::getenv("BENCH_AGENT_CORES"); cores && *cores)
    RunProcessChecked({"taskset", "-a", "-p", "-c", cores, std::to_string(agent.Pid())});
  TDeafPrinter printer;
  const auto idleFor = std::chrono::seconds(std::max(1, EnvInt("BENCH_IDLE_S", 30)));
  std::cout << "run idle_worst_ms idle_median_ms idle_cpu_ms worst_ms median_ms worst_at_s job_cpu_ms new_page_ms job_s end"
            << std::endl;
  TSeries idleWorst, jobWorst;
  for (int round = 0; round < rounds; ++round) {
    auto page = agent.Page();
    auto other = agent.Page();
    // The same pages, the same agent, no job: what the machine itself costs a ping.
    std::atomic<bool> idle{true};
    std::vector<std::pair<double, double>> idlePings;
    const double idleCpu = CpuMs(agent.Pid());
    std::thread idlePinger([&] { idlePings = PingWhile(*other, idle, Clock::now()); });
    std::this_thread::sleep_for(idleFor);
    idle = false;
    idlePinger.join();
    const double jobCpu = CpuMs(agent.Pid());

    std::atomic<bool> printing{true};
    const auto start = Clock::now();
    std::vector<std::pair<double, double>> pings;
    std::thread pinger([&] { pings = PingWhile(*other, printing, start); });
    // A new page while the job waits on the printer: a few seconds in, once its buffers are full.
    double greeting = -1;
    std::thread newcomer([&] {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      const auto asked = Clock::now();
      if (printing) agent.Page();
      greeting = Ms(Clock::now() - asked);
    });
    const std::string end = PrintRaw(*page, printer.Port(), size, fmt::format("stall{:03}", round));  // 8 characters
    const double job = Ms(Clock::now() - start) / 1000;
    const double doneCpu = CpuMs(agent.Pid());
    printing = false;
    pinger.join();
    newcomer.join();
    const TPingFigures quiet(idlePings), held(pings);
    idleWorst.Add(quiet.worst.second);
    jobWorst.Add(held.worst.second);
    std::cout << fmt::format("{} {:.1f} {:.2f} {:.0f} {:.1f} {:.2f} {:.1f} {:.0f} {:.1f} {:.1f} {}", round,
                             quiet.worst.second, quiet.median, jobCpu - idleCpu, held.worst.second, held.median,
                             held.worst.first / 1000, doneCpu - jobCpu, greeting, job, end.substr(0, 120))
              << std::endl;
  }
  std::cout << fmt::format("worst ping over {} runs: during the job {}, idle {}, ratio of the medians {:.2f} (goal: <= 100 ms)\n",
                           rounds, jobWorst.Text("ms"), idleWorst.Text("ms"), jobWorst.Median() / idleWorst.Median());
  return 0;
}
