// The agent's server with two request types for load tests: "ping", answered by the application's own
// one-shot handler, and a print job that is hashed.
// Usage: kestrane_bench_server <port> <ws|wss> <folder> [print]; writes <folder>/ca.pem, serves until stdin
// closes. With "print", print jobs go to the application's own print-job handler and the spooler.

#include <openssl/evp.h>

#include <fmt/format.h>

#include <filesystem>
#include <iostream>

#include "core/Allocator.h"
#include "core/EventLog.h"
#include "core/GuiBridge.h"
#include "core/Json.h"
#include "printing/watchers/PrintJobsWatcher.h"
#include "server/HandlerFactories.h"
#include "server/printjobs/PrintJobHandler.h"
#include "server/connection/ListeningThread.h"
#include "server/dispatcher/Subscriber.h"
#include "server/dispatcher/SubscriberManager.h"
#include "fixtures/net/TestPki.h"

namespace kestrane {
namespace {

// TJob is the stream handler used when print jobs are not spooled. It drains the whole body in 64
// KiB chunks until Read returns 0, then answers once with the byte count.
class TJob : public TSubscriber {
 public:
  TJob(TSubscriberManager& m, TMessageType t, const std::string& id, std::unique_ptr<TStream> body)
      : TSubscriber(m, t, id, std::move(body)) {}
  void Run() override {
    std::vector<char> chunk(1 << 16);
    std::int64_t total = 0;
    for (std::size_t n; (n = Stream->Read(chunk.data(), chunk.size())) > 0;) total += static_cast<std::int64_t>(n);
    SendMessage(Json{{"size", total}}, true);
  }
};

}  // namespace
}  // namespace kestrane

int main(int argc, char** argv) {
  using namespace kestrane;
  BoundAllocatorArenas();  // as the agent does
  // The print mode needs exactly five arguments with "print" last; any other run needs exactly
  // four.
  const bool print = argc == 5 && std::string(argv[4]) == "print";
  if (argc != 4 && !print) {
    std::cerr << "usage: kestrane_bench_server <port> <ws|wss> <folder> [print]\n";
    return 2;
  }
  const std::filesystem::path folder = argv[3];
  std::filesystem::create_directories(folder / "tmp");
  const auto pki = test::MakeTestPki(folder);
  // The CA is copied to a fixed name so load clients can trust the server's certificate.
  // Overwriting lets the same folder be reused from run to run.
  std::filesystem::copy_file(pki.caFile, folder / "ca.pem", std::filesystem::copy_options::overwrite_existing);
  auto factories = std::make_shared<THandlerFactories>();
  factories->Register(TMessageType::ping, *DefaultHandlerFactories().Request(TMessageType::ping));
  std::shared_ptr<TPrintJobsWatcher> watcher;
  if (print) {
    // The watcher exists only in print mode. It is started before any connection, and every
    // manager gets the same pointer, which stays null otherwise.
    watcher = std::make_shared<TPrintJobsWatcher>(nullptr, 2);
    watcher->Start();
    factories->RegisterStream(TMessageType::ClientPrintJob, [](TSubscriberManager& manager, TMessageType type,
                                                               const std::string& id, std::unique_ptr<TStream> body) {
      return CreatePrintJobHandler(manager, type, id, std::move(body));
    });
  } else {
    factories->RegisterStreamClass<TJob>(TMessageType::ClientPrintJob);
  }
  TEventLog log(folder / "events.jsonl", "kestrane-bench", false);
  TEventLoopGuiBridge bridge;

  TServerOptions options;
  options.Port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  options.UseSSL = std::string(argv[2]) == "wss";
  options.ServerCertificate = pki.server;
  options.Bridge = &bridge;
  options.TempFolder = folder / "tmp";
  options.UserName = "bench";
  auto server = std::make_unique<THTTPSServerListeningThread>(options);
  // Every origin is accepted. Each connection is greeted and then gets its own manager, which
  // shares the factories, the log and the watcher.
  server->OnAcceptOrigin = [&](const std::string&, THTTPSServerThread& connection) {
    connection.SendText(WriteJsonLine(Json{{"connection", "CONNECTED"}}));
    auto manager = TSubscriberManager::Create(nullptr, log, connection, nullptr, factories);
    manager->PrintJobsWatcher = watcher;
    return true;
  };
  server->Start();
  while (server->Status() != ssListening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The printed line gives a driving script the port the server actually bound.
  std::cout << "listening " << server->BoundPort() << std::endl;
  std::string line;
  // The server serves until stdin reaches end of file.
  while (std::getline(std::cin, line)) {
  }
  // The server is released here, while the log, bridge and watcher it refers to still exist.
  server.reset();
  return 0;
}
