#pragma once
// What the benches that run the server in their own process share: a private folder and CA, the ping
// handler, an event loop standing in for the GUI thread, and the options of a server on them.

#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/EventLog.h"
#include "core/GuiBridge.h"
#include "fixtures/net/ServerFixture.h"
#include "fixtures/net/TestPki.h"
#include "server/HandlerFactories.h"
#include "fixtures/net/WsClient.h"
#include "server/connection/ListeningThread.h"
#include "server/dispatcher/SubscriberManager.h"

namespace kestrane::bench {

struct TBenchListener {
  // `name` names the folder, with this process's id.
  explicit TBenchListener(const char* name)
      : folder(std::filesystem::temp_directory_path() / fmt::format("kestrane-{}-{}", name, ::getpid())),
        pki((std::filesystem::create_directories(folder / "tmp"), test::MakeTestPki(folder))),
        factories(std::make_shared<THandlerFactories>()),
        log(folder / "events.jsonl", "kestrane-bench", false) {
    factories->Register(TMessageType::ping, *DefaultHandlerFactories().Request(TMessageType::ping));
  }
  ~TBenchListener() {
    bridge.Stop();
    std::filesystem::remove_all(folder);
  }
  TBenchListener(const TBenchListener&) = delete;
  TBenchListener& operator=(const TBenchListener&) = delete;

  TServerOptions Options(bool tls) {
    TServerOptions options;
    options.UseSSL = tls;
    options.ServerCertificate = pki.server;
    options.Bridge = &bridge;
    options.TempFolder = folder / "tmp";
    options.UserName = test::CurrentUserName();
    return options;
  }

  // Started with every page accepted, greeted and given a dispatcher; waits until it listens.
  std::unique_ptr<THTTPSServerListeningThread> Start(const TServerOptions& options) {
    auto server = std::make_unique<THTTPSServerListeningThread>(options);
    server->OnAcceptOrigin = [this](const std::string&, THTTPSServerThread& connection) {
      connection.SendText(WriteJsonLine(Json{{"version", "1.0.0.0"}, {"connection", "CONNECTED"}}));
      TSubscriberManager::Create(nullptr, log, connection, nullptr, factories)->SetGuiBridge(&bridge);
      return true;
    };
    server->Start();
    while (server->Status() != ssListening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server;
  }
  // A page of the benches, trusting the CA with TLS; reads wait up to two minutes.
  test::TWsClientOptions Client(bool tls) const {
    test::TWsClientOptions client;
    client.readTimeoutSeconds = 120;
    if (tls) client.trustedCaPem = &pki.caPem;
    return client;
  }

  std::filesystem::path folder;
  test::TTestPki pki;
  std::shared_ptr<THandlerFactories> factories;
  TEventLog log;
  TEventLoopGuiBridge bridge;
};

// Pings a page every 10 ms on a thread of its own while it lives, keeping the longest wait for an answer.
class TPinger {
 public:
  explicit TPinger(test::TWsClient& page)
      : thread_([this, &page] {
          for (long n = 0; !stop_; ++n) {
            const auto start = std::chrono::steady_clock::now();
            page.WriteText(fmt::format(R"({{"id":"p{}","type":"ping"}})", n));
            page.ReadText();  // the answer
            page.ReadText();  // the end of the request
            const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (waited > worst_) worst_ = waited;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~TPinger() { Stop(); }
  TPinger(const TPinger&) = delete;
  TPinger& operator=(const TPinger&) = delete;

  // Ends the pinging; the longest wait in milliseconds.
  double Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return worst_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> worst_{0};
  std::thread thread_;
};

}  // namespace kestrane::bench
