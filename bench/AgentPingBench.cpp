// "ping" round trips over one wss page through the agent as the user runs it (its tray, its Qt event
// loop, its allow list), interleaved round by round with a bare Beast server that bench/ping.sh
// started, so both meet the same machine. One line per run: "<agent|bare> <rate> <p50 us>".
// It measures; it asserts nothing.
// Usage: kestrane_bench_agent_ping <agent executable> <seconds> <rounds> <bare port> <bare ca.pem>

#include <iostream>

#include "BenchAgent.h"

namespace kestrane::bench {
namespace {

std::string ReadAll(const char* path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Round trips for `seconds`: the rate and the median.
std::pair<double, double> Ping(test::TWsClient& page, int seconds) {
  std::vector<double> latencies;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (long n = 0; Clock::now() < end; ++n) {
    const auto start = Clock::now();
    page.WriteText(fmt::format(R"({{"id":"0-{}","type":"ping"}})", n));
    page.ReadText();  // the answer
    page.ReadText();  // the end of the request
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(latencies.begin(), latencies.end());
  return {latencies.size() / static_cast<double>(seconds), latencies[latencies.size() / 2]};
}

}  // namespace
}  // namespace kestrane::bench

int main(int argc, char** argv) {
  using namespace kestrane::bench;
  if (argc != 6) {
    std::cerr << "usage: kestrane_bench_agent_ping <agent executable> <seconds> <rounds> <bare port> <bare ca.pem>\n";
    return 2;
  }
  const int seconds = std::stoi(argv[2]);
  const int rounds = std::stoi(argv[3]);
  const auto barePort = static_cast<std::uint16_t>(std::stoi(argv[4]));
  const std::string bareCa = ReadAll(argv[5]);
  TAgent agent(argv[1]);
  const auto bare = [&] {
    kestrane::test::TWsClientOptions options;
    options.trustedCaPem = &bareCa;
    auto page = std::make_unique<kestrane::test::TWsClient>(barePort, options);
    page->Connect();
    page->ReadText();  // the greeting
    return page;
  };
  for (int round = 0; round < rounds; ++round) {
    // Each round starts with the other server, so neither always runs on a machine warmed by the other.
    for (int turn = 0; turn < 2; ++turn) {
      const bool agentTurn = (round + turn) % 2 == 0;
      auto page = agentTurn ? agent.Page() : bare();
      const auto [rate, p50] = Ping(*page, seconds);
      std::cout << fmt::format("{} {:.0f} {:.0f}", agentTurn ? "agent" : "bare", rate, p50) << std::endl;
    }
  }
  return 0;
}
