// A page sends one large text message (a request id of that size, or a "data" text of that size to a
// request that takes it as its data) while another page pings every 10 ms: how long the other page
// waits at worst, and how long the large message takes to be answered. It measures; it asserts nothing.
// Usage: kestrane_bench_large_message <ws|wss> <megabytes> [rounds]

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "BenchListener.h"
#include "core/Json.h"
#include "fixtures/net/WsClient.h"
#include "server/dispatcher/SubscriberManager.h"

int main(int argc, char** argv) {
  using namespace kestrane;
  using Clock = std::chrono::steady_clock;
  if (argc < 3) {
    std::cerr << "usage: kestrane_bench_large_message <ws|wss> <megabytes> [rounds]\n";
    return 2;
  }
  const bool tls = std::string(argv[1]) == "wss";
  const std::size_t size = std::stoul(argv[2]) << 20;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  bench::TBenchListener bench("large-message");
  auto server = bench.Start(bench.Options(tls));
  auto client = bench.Client(tls);
  client.readTimeoutSeconds = 300;
  test::TWsClient large(server->BoundPort(), client);
  large.Connect();
  large.ReadText();
  test::TWsClient other(server->BoundPort(), client);
  other.Connect();
  other.ReadText();

  // The id a text message's size takes, without the rest of the message.
  const std::string id(size - 64, 'i');
  for (int round = 0; round < rounds; ++round) {
    bench::TPinger pinger(other);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    large.WriteText(R"({"type":"ping","id":")" + id + R"("})");
    large.ReadText();  // the answer, with the id
    large.ReadText();  // the end of the request, with it again
    const double answered = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double worst = pinger.Stop();
    std::cout << fmt::format("{} id of {} MB: answered after {:.0f} ms; the other page's worst ping {:.1f} ms (goal <= 100)\n",
                             argv[1], size >> 20, answered, worst);
  }
  large.Close();
  other.Close();
  server.reset();
  return 0;
}
