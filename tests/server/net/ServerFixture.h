#pragma once
// What the server tests share: a private temp folder and CA, the GUI bridge, a stand-in for the tray
// form's accept decision that creates real dispatchers, a few test handlers, and waiting helpers.

#include <gtest/gtest.h>
#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "core/GuiBridge.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"
#include "server/HandlerFactories.h"
#include "server/SubscriberManager.h"
#include "server/ListeningThread.h"
#include "server/net/TestPki.h"
#include "server/net/WsClient.h"

namespace kestrane::test {

// Polls until pred holds or the time is up.

std::uint16_t FreePort();

// SHA-256 of the bytes fed to it, as lower-case hex.
class TSha256 {
 public:
  TSha256();
  ~TSha256();
  void Update(const void* data, std::size_t size);
  std::string Hex();

 private:
  EVP_MD_CTX* ctx_;
};
std::string CurrentUserName();

// A gate a handler on the GUI thread waits at until the test opens it.
struct TGate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  void Open();
  bool WaitOpen(std::chrono::milliseconds limit);
};

// The tray form's decision, as far as the server needs one.
class TTestTray {
 public:
  TTestTray(TEventLog& log, std::shared_ptr<const THandlerFactories> factories) : log_(log), factories_(std::move(factories)) {}
  bool ClientConnect(const std::string& origin, THTTPSServerThread& connection);

  std::vector<std::string> Origins();
  std::vector<std::weak_ptr<TSubscriberManager>> Managers();
  std::set<std::string> blocked;

 private:
  TEventLog& log_;
  std::shared_ptr<const THandlerFactories> factories_;
  std::mutex lock_;
  std::vector<std::string> origins_;
  std::vector<std::weak_ptr<TSubscriberManager>> managers_;
};

class ServerFixture : public ::testing::Test {
 protected:
  ServerFixture();
  ~ServerFixture() override;

  TServerOptions Options(std::uint16_t port, bool tls);
  // Started with the tray's events hooked; waits until it listens.
  std::unique_ptr<THTTPSServerListeningThread> StartServer(std::uint16_t port, bool tls, TServerOptions* custom = nullptr);
  TWsClientOptions ClientOptions(bool tls) const;
  // A page that connected and received its greeting.
  std::unique_ptr<TWsClient> AcceptedPage(std::uint16_t port, bool tls);

  std::vector<TServerStatus> Statuses();
  std::vector<std::string> Errors();

  TempDir dir_;
  TTestPki pki_;
  TEventLog log_;
  TGate gate_;
  std::shared_ptr<THandlerFactories> factories_;
  std::unique_ptr<TTestTray> tray_;
  std::mutex lock_;
  std::vector<TServerStatus> statuses_;
  std::vector<std::string> errors_;
  TEventLoopGuiBridge bridge_;  // last: stops first, while everything it may run still exists
};

}  // namespace kestrane::test
