#pragma once
// What the benches that run the server in their own process share: a private folder and CA, the ping
// handler, an event loop standing in for the GUI thread, and the options of a server on them.

#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/EventLog.h"
#include "core/GuiBridge.h"
#include "fixtures/net/ServerFixture.h"
#include "fixtures/net/TestPki.h"
#include "server/HandlerFactories.h"
#include "server/connection/ListeningThread.h"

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

  std::filesystem::path folder;
  test::TTestPki pki;
  std::shared_ptr<THandlerFactories> factories;
  TEventLog log;
  TEventLoopGuiBridge bridge;
};

}  // namespace kestrane::bench
