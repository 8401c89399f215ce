// Many pages opening at once while one page pings: how long the pinging page waits, and how long the GUI
// thread spent deciding the newcomers. The origin decision does what the tray's does (the site lists of
// a data folder, a line in the event store, the greeting and a dispatcher).
// With "gui" the whole decision runs on the GUI thread, as when the application sets no screening.
// Usage: kestrane_bench_admission <ws|wss> <pages> [openers] [gui]

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchListener.h"
#include "core/EventLog.h"
#include "core/GuiBridge.h"
#include "core/Json.h"
#include "fixtures/net/ServerFixture.h"
#include "fixtures/net/TestPki.h"
#include "fixtures/net/WsClient.h"
#include "server/HandlerFactories.h"
#include "server/connection/ListeningThread.h"
#include "server/dispatcher/SubscriberManager.h"
#include "server/sites/SiteLists.h"

using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  using namespace kestrane;
  // With fewer than two arguments it prints the usage and exits with 2. Pages and openers go
  // through std::stoi, so a non-number throws before anything starts.
  if (argc < 3) {
    std::cerr << "usage: kestrane_bench_admission <ws|wss> <pages> [openers] [gui]\n";
    return 2;
  }
  const bool tls = std::string(argv[1]) == "wss";
  const int pages = std::stoi(argv[2]);
  const int openers = argc > 3 ? std::stoi(argv[3]) : 100;
  // Screening stays on unless the fourth argument is exactly "gui". Because "gui" is checked only
  // in that position, the openers count has to be given before it.
  const bool screen = !(argc > 4 && std::string(argv[4]) == "gui");
  bench::TBenchListener bench("admission");
  const auto& folder = bench.folder;
  const auto& pki = bench.pki;
  auto& factories = bench.factories;
  auto& log = bench.log;
  auto& bridge = bench.bridge;
  std::ofstream(folder / AllowListFileName) << "bench.example:*\r\n";
  // These are atomic because the decision callback adds to them while main reads them for the
  // report. The average per decision is decidingNs divided by decided.
  std::atomic<std::int64_t> decidingNs{0};
  std::atomic<int> decided{0};

  TServerOptions options = bench.Options(tls);
  // The connection limit leaves room above the storm for the probe and some slack; for example,
  // 1000 pages gives 1016.
  options.Limits.MaxConnections = static_cast<std::size_t>(pages) + 16;
  auto server = std::make_unique<THTTPSServerListeningThread>(options);
  // The lists are read from the folder on every call and each allowed origin writes an event line,
  // which matches the tray's work.
  const auto listed = [&](const std::string& origin) {
    const bool allowed = GetSiteStatus(folder, origin) == siteAllowed;
    if (allowed) log.Info(fmt::format("Allowed {}: it is in the allow list.", origin));
    return allowed;
  };
  if (screen) {
    // With screening, the list lookup happens in this hook. Its verdict comes back through
    // connection.Screened(), so OnAcceptOrigin can skip the lists for pages already allowed.
    server->OnScreenOrigin = [&](const std::string& origin, THTTPSServerThread&) {
      return listed(origin) ? TOriginScreen::Allowed : TOriginScreen::Refused;
    };
  }
  // Only the time spent inside this callback is added to decidingNs, including the greeting and
  // the dispatcher creation. When screening did not allow a page, or was off, the lists are read
  // again here.
  server->OnAcceptOrigin = [&](const std::string& origin, THTTPSServerThread& connection) {
    const auto start = Clock::now();
    const bool allowed = connection.Screened() == TOriginScreen::Allowed || listed(origin);
    if (allowed) {
      connection.SendText(WriteJsonLine(Json{{"version", "1.0.0.0"}, {"connection", "CONNECTED"}}));
      TSubscriberManager::Create(nullptr, log, connection, nullptr, factories)->SetGuiBridge(&bridge);
    }
    decidingNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    ++decided;
    return allowed;
  };
  server->Start();
  while (server->Status() != ssListening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The port the probe and the pages connect to is taken from the server, not from the options.
  const std::uint16_t port = server->BoundPort();

  test::TWsClientOptions client;
  client.origin = "https://bench.example";
  client.readTimeoutSeconds = 120;
  if (tls) client.trustedCaPem = &pki.caPem;
  // The probe connects and reads its greeting before the storm starts, so its pings measure only
  // the delay the opening pages cause.
  test::TWsClient probe(port, client);
  probe.Connect();
  probe.ReadText();

  std::atomic<bool> storming{true};
  std::vector<double> waits;  // ms, one per ping while the pages open
  // Only this thread writes waits, and main reads it after pinger.join(). Each ping costs two
  // reads: the answer and the end of the request.
  std::thread pinger([&] {
    for (long n = 0; storming; ++n) {
      const auto start = Clock::now();
      probe.WriteText(fmt::format(R"({{"id":"p{}","type":"ping"}})", n));
      probe.ReadText();  // the answer
      probe.ReadText();  // the end of the request
      waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  });

  std::mutex lock;
  std::vector<std::unique_ptr<test::TWsClient>> opened;
  std::atomic<int> failed{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < openers; ++t) {
    // Pages are dealt out round-robin. Thread t opens t, t+openers, and so on; with 10 pages and 4
    // openers, thread 1 opens pages 1, 5 and 9. A failed page is counted and the rest go on.
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<test::TWsClient>> mine;
      for (int i = t; i < pages; i += openers) {
        try {
          auto page = std::make_unique<test::TWsClient>(port, client);
          page->Connect();
          page->ReadText();
          mine.push_back(std::move(page));
        } catch (const std::exception&) {
          ++failed;
        }
      }
      // Each thread keeps its pages open locally and merges them under the lock only once it is
      // done, so the lock is taken once per thread.
      std::lock_guard guard(lock);
      for (auto& page : mine) opened.push_back(std::move(page));
    });
  }
  for (auto& thread : threads) thread.join();
  // The wall time covers only the opening. The pinger keeps going until storming is cleared after
  // every opener has joined.
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  storming = false;
  pinger.join();
  // Once every page has been quiet for a while, its thread has given back what its stack may give back.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // VmRSS is in kB, so dividing by 1024 gives MB; the result is 0 if the line is absent.
  const auto resident = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0.0;
  }();
  timespec cpu{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);

  std::sort(waits.begin(), waits.end());
  // Percentiles use index floor(q*(n-1)); with 201 waits, p99 is index 198. An empty list gives 0.
  const auto at = [&](double q) { return waits.empty() ? 0.0 : waits[static_cast<std::size_t>(q * (waits.size() - 1))]; };
  // The per-decision figure divides by at least 1, so a run in which nothing was decided prints 0
  // rather than dividing by zero.
  std::cout << fmt::format(
      "{} {} {} pages ({} failed) opened in {:.2f} s; GUI thread deciding: {:.0f} ms in all, {:.0f} us each; "
      "ping meanwhile ({}): p50 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms; then, the pages quiet: {:.0f} MB resident "
      "(server and pages), {:.1f} s of CPU in all\n",
      argv[1], screen ? "screened" : "gui-decided", pages, failed.load(), wall, decidingNs.load() / 1e6, decidingNs.load() / 1e3 / std::max(1, decided.load()),
      waits.size(), at(0.5), at(0.99), waits.empty() ? 0.0 : waits.back(), resident, cpu.tv_sec + cpu.tv_nsec / 1e9);
  for (auto& page : opened) page->Close();
  opened.clear();
  probe.Close();
  server.reset();
  timespec closed{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &closed);
  // This is the CPU time used by teardown alone: the process total after closing every page and
  // destroying the server, minus the reading taken before.
  std::cout << fmt::format("closing the pages and the server: {:.1f} s of CPU\n",
                           closed.tv_sec - cpu.tv_sec + (closed.tv_nsec - cpu.tv_nsec) / 1e9);
  return 0;
}
