// Load client: round trips of "ping" over N connections, the throughput of one large binary message, or
// pages that hold the server's memory: idle ones, or ones each sending an unfinished large text message.
// Usage: kestrane_bench_client <port> <ws|wss> <ca.pem> ping <connections> <seconds>
//        kestrane_bench_client <port> <ws|wss> <ca.pem> binary <megabytes>
//        kestrane_bench_client <port> <ws|wss> <ca.pem> idle <connections>
//        kestrane_bench_client <port> <ws|wss> <ca.pem> text <connections> <megabytes>
// idle and text print "holding" once the pages are in place, then keep them until stdin closes.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "fixtures/net/WsClient.h"

using Clock = std::chrono::steady_clock;

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<kestrane::test::TWsClient> Connect(std::uint16_t port, const std::string* ca) {
  kestrane::test::TWsClientOptions options;
  options.trustedCaPem = ca;
  options.origin = "https://bench.example";
  auto client = std::make_unique<kestrane::test::TWsClient>(port, options);
  client->Connect();
  client->ReadText();  // the greeting
  return client;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: see the file's header\n";
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  const bool tls = std::string(argv[2]) == "wss";
  const std::string ca = ReadFile(argv[3]);
  const std::string mode = argv[4];
  const std::string* caPtr = tls ? &ca : nullptr;

  if (mode == "ping") {
    const int connections = std::stoi(argv[5]);
    const int seconds = argc > 6 ? std::stoi(argv[6]) : 5;
    std::mutex lock;
    std::vector<double> latencies;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c) {
      threads.emplace_back([&, c] {
        auto client = Connect(port, caPtr);
        std::vector<double> mine;
        for (long n = 0; Clock::now() < end; ++n) {
          const auto start = Clock::now();
          client->WriteText(fmt::format(R"({{"id":"{}-{}","type":"ping"}})", c, n));
          client->ReadText();  // the answer
          client->ReadText();  // the end of the request
          mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        client->Close();
        std::lock_guard guard(lock);
        latencies.insert(latencies.end(), mine.begin(), mine.end());
      });
    }
    for (auto& t : threads) t.join();
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
    std::cout << fmt::format("{} ping, {} connection(s): {:.0f} round trips/s, p50 {:.0f} us, p99 {:.0f} us\n", argv[2],
                             connections, latencies.size() / static_cast<double>(seconds), at(0.5), at(0.99));
    return 0;
  }
  if (mode == "binary") {
    const std::size_t megabytes = std::stoul(argv[5]);
    auto client = Connect(port, caPtr);
    const std::string chunk(1 << 20, 'k');
    const auto start = Clock::now();
    client->WriteSome(std::string("cpj\x02", 4), false);
    for (std::size_t i = 0; i < megabytes; ++i) client->WriteSome(chunk, false);
    client->WriteSome(std::string(2, '\0') + "BENCHJOB", true);
    const std::string reply = client->ReadText();
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << fmt::format("{} binary {} MB: {:.1f} s, {:.0f} MB/s ({})\n", argv[2], megabytes, secs, megabytes / secs, reply);
    client->Close();
    return 0;
  }
  if (mode == "idle" || mode == "text") {
    const int connections = std::stoi(argv[5]);
    const std::size_t megabytes = mode == "text" && argc > 6 ? std::stoul(argv[6]) : 0;
    std::vector<std::unique_ptr<kestrane::test::TWsClient>> pages;
    for (int c = 0; c < connections; ++c) pages.push_back(Connect(port, caPtr));
    if (megabytes > 0) {
      // The server cuts the pages that would take its text budget past its limit and holds the others;
      // the cut ones are still drained, so every write goes through.
      const std::string chunk(1 << 20, ' ');
      std::vector<std::thread> threads;
      for (auto& page : pages) {
        threads.emplace_back([&, client = page.get()] {
          try {
            for (std::size_t i = 0; i < megabytes; ++i) client->WriteSome(chunk, false, false);
          } catch (const std::exception&) {
          }
        });
      }
      for (auto& t : threads) t.join();
    }
    std::cout << fmt::format("holding {} page(s){}", connections,
                             megabytes > 0 ? fmt::format(", each sent {} MB of unfinished text", megabytes) : "")
              << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  std::cerr << "unknown mode\n";
  return 2;
}
