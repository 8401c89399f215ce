/*
 * Gives the server tests one shared setup. The constructor builds a temp folder, a test CA, an
 * event log and a handler table holding a ping handler and a body-hashing print-job handler, then
 * a TTestTray. StartServer hands the server's accept callback to the tray. It appends status and
 * error callbacks to vectors under lock_, which Statuses and Errors copy out. The tray answers
 * info requests itself, refuses blocked origins, and otherwise greets the page and creates a
 * dispatcher that it tracks only weakly.
 */
#include "server/net/ServerFixture.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/Json.h"
#include "server/Subscriber.h"
#include "server/SubscriberManager.h"

namespace kestrane::test {

// Port 0 makes the OS pick an unused loopback port; the acceptor closes when it leaves scope,
// leaving the port unbound for a server to take.
std::uint16_t FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

std::string CurrentUserName() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr ? entry->pw_name : "";
}

// The context is set up for SHA-256 only here and Hex finalises it, so each object yields one
// digest.
TSha256::TSha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
TSha256::~TSha256() { EVP_MD_CTX_free(ctx_); }
void TSha256::Update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }
std::string TSha256::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_, digest, &length);
  std::string hex;
  // Each byte becomes two lower-case hex digits, e.g. 0x0a gives "0a", so a 32-byte digest gives
  // 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

void TGate::Open() {
  {
    std::lock_guard guard(lock);
    open = true;
  }
  changed.notify_all();
}

bool TGate::WaitOpen(std::chrono::milliseconds limit) {
  std::unique_lock guard(lock);
  // True once open is set, at once if it already is; false when limit passes first.
  return changed.wait_for(guard, limit, [this] { return open; });
}

namespace {

// "ping": one answer, then the request ends.
class TPingHandler : public TSubscriber {
 public:
  TPingHandler(TSubscriberManager& m, TMessageType t, const std::string& id, Json data) : TSubscriber(m, t, id, std::move(data)) {}
  void Run() override { SendMessage(Json("pong"), true); }
};

// A print job: answers with the size and SHA-256 of the body it was handed.
class THashHandler : public TSubscriber {
 public:
  THashHandler(TSubscriberManager& m, TMessageType t, const std::string& id, std::unique_ptr<TStream> body)
      : TSubscriber(m, t, id, std::move(body)) {}
  void Run() override {
    TSha256 hash;
    std::vector<char> chunk(1 << 16);
    std::int64_t total = 0;
    // Reads 64 KiB chunks until Read returns 0; e.g. a 100000-byte body reads 65536 then 34464,
    // for a total of 100000.
    for (std::size_t n; (n = Stream->Read(chunk.data(), chunk.size())) > 0; total += static_cast<std::int64_t>(n))
      hash.Update(chunk.data(), n);
    SendMessage(Json{{"size", total}, {"sha256", hash.Hex()}}, true);
  }
};

}  // namespace

bool TTestTray::ClientConnect(const std::string& origin, THTTPSServerThread& connection) {
  {
    std::lock_guard guard(lock_);
    origins_.push_back(origin);
  }
  const std::string path = connection.RequestPath();
  // Info paths are answered with one JSON line before the blocked check, so even blocked origins
  // get them; false is returned whenever no dispatcher is made.
  if (path.find("getClientAppInfo") != std::string::npos) {
    connection.SendText(WriteJsonLine(Json{{"version", "1.0.0.0"}, {"os", "linux"}, {"arch", "x64"}}));
    return false;
  }
  if (path.find("getInstances") != std::string::npos) {
    connection.SendText(WriteJsonLine(connection.Listener().GetInstancesJSON()));
    return false;
  }
  if (blocked.count(origin) != 0) return false;
  connection.SendText(WriteJsonLine(Json{{"version", "1.0.0.0"}, {"connection", "CONNECTED"}}));
  // The greeting goes out before the dispatcher exists, so it is the page's first message, which
  // AcceptedPage checks.
  auto manager = TSubscriberManager::Create(nullptr, log_, connection, nullptr, factories_);
  std::lock_guard guard(lock_);
  // Only a weak_ptr is kept, so the tray does not keep the dispatcher alive.
  managers_.push_back(manager);
  return true;
}

std::vector<std::weak_ptr<TSubscriberManager>> TTestTray::Managers() {
  std::lock_guard guard(lock_);
  return managers_;
}

std::vector<std::string> TTestTray::Origins() {
  std::lock_guard guard(lock_);
  return origins_;
}

// dir_ is declared first, so it exists before pki_ and log_ write into its path.
ServerFixture::ServerFixture()
    : pki_(MakeTestPki(dir_.path())), log_(dir_.path() / "events.jsonl", "kestrane-test", false),
      factories_(std::make_shared<THandlerFactories>()) {
  factories_->RegisterClass<TPingHandler>(TMessageType::ping);
  factories_->RegisterStreamClass<THashHandler>(TMessageType::ClientPrintJob);
  tray_ = std::make_unique<TTestTray>(log_, factories_);
  std::filesystem::create_directories(dir_.path() / "tmp");
}

ServerFixture::~ServerFixture() { bridge_.Stop(); }

TServerOptions ServerFixture::Options(std::uint16_t port, bool tls) {
  TServerOptions options;
  options.Port = port;
  options.UseSSL = tls;
  options.ServerCertificate = pki_.server;
  options.TrustedCAPem = pki_.caPem;
  options.Bridge = &bridge_;
  options.TempFolder = dir_.path() / "tmp";
  options.UserName = CurrentUserName();
  return options;
}

std::unique_ptr<THTTPSServerListeningThread> ServerFixture::StartServer(std::uint16_t port, bool tls, TServerOptions* custom) {
  // A custom options object replaces the defaults whole; port and tls are then ignored.
  auto server = std::make_unique<THTTPSServerListeningThread>(custom != nullptr ? *custom : Options(port, tls));
  server->OnAcceptOrigin = [this](const std::string& origin, THTTPSServerThread& c) { return tray_->ClientConnect(origin, c); };
  server->OnStatus = [this](TServerStatus status) {
    std::lock_guard guard(lock_);
    statuses_.push_back(status);
  };
  server->OnError = [this](const std::string& text) {
    std::lock_guard guard(lock_);
    errors_.push_back(text);
  };
  server->Start();
  const auto* raw = server.get();
  // On timeout EXPECT_TRUE records a failure, but the server is still returned.
  EXPECT_TRUE(WaitUntil([raw] { return raw->Status() == ssListening; }));
  return server;
}

TWsClientOptions ServerFixture::ClientOptions(bool tls) const {
  TWsClientOptions options;
  // Points at pki_.caPem itself, so the options must not outlive the fixture.
  if (tls) options.trustedCaPem = &pki_.caPem;
  return options;
}

std::unique_ptr<TWsClient> ServerFixture::AcceptedPage(std::uint16_t port, bool tls) {
  auto page = std::make_unique<TWsClient>(port, ClientOptions(tls));
  page->Connect();
  EXPECT_NE(page->ReadText().find("CONNECTED"), std::string::npos);
  return page;
}

std::vector<TServerStatus> ServerFixture::Statuses() {
  std::lock_guard guard(lock_);
  return statuses_;
}

std::vector<std::string> ServerFixture::Errors() {
  std::lock_guard guard(lock_);
  return errors_;
}

}  // namespace kestrane::test
