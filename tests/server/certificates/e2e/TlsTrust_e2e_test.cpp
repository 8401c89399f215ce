// End to end: an authority from the vault, a server certificate issued by it, a TLS + WebSocket server
// using both from memory, and real clients: curl with --cacert, and a headless Chromium whose NSS
// database received the authority from our import.

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "TestTlsServer.h"
#include "server/certificates/CertTestSupport.h"
#include "server/certificates/CertificatePem.h"
#include "server/certificates/Certificates.h"
#include "support/HeadlessBrowser.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;
using testing::TTempDir;
using testing::TTestTlsServer;
using testing::TVaultMachine;

class TrustedServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    machine_ = new TVaultMachine();
    const TVaultOptions options = machine_->Options(true);
    vault_ = LoadVault(options).release();  // makes the vault and imports the authority for the user
    const auto server = CreateServerCertificate(vault_->First(), machine_->UserData(), {});
    testing::WriteFile(machine_->Root() / "ca.pem", CertificateToPem(vault_->First().Cert()));
    tls_ = new TTestTlsServer(CertificateToPem(server->Cert()), PrivateKeyToPem(server->Key()),
                              [](const std::string&) { return std::string("served over TLS"); });
  }
  static void TearDownTestSuite() {
    delete tls_;
    delete vault_;
    delete machine_;
  }

  static TVaultMachine* machine_;
  static TCertificateStorage* vault_;
  static TTestTlsServer* tls_;
};

TVaultMachine* TrustedServer::machine_ = nullptr;
TCertificateStorage* TrustedServer::vault_ = nullptr;
TTestTlsServer* TrustedServer::tls_ = nullptr;

TEST_F(TrustedServer, CurlTrustsItForTheNamesOfTheCertificateOnly) {
  struct TCase {
    std::string host;
    bool withCA;
    bool ok;
  };
  const std::string port = std::to_string(tls_->Port());
  TTempDir fixtures;
  const auto foreign = testing::MakeOpensslCA(fixtures.path(), "foreign");
  for (const TCase& c : {TCase{"localhost", true, true}, TCase{"127.0.0.1", true, true},
                         TCase{"not-in-the-names.test", true, false}, TCase{"localhost", false, false}}) {
    std::vector<std::string> argv{"curl", "-q", "--silent", "--show-error", "--noproxy", "*", "--max-time", "20",
                                  "--resolve", c.host + ":" + port + ":127.0.0.1"};
    if (c.withCA) {
      argv.push_back("--cacert");
      argv.push_back((machine_->Root() / "ca.pem").string());
    } else {
      argv.push_back("--cacert");
      argv.push_back(foreign.cert.string());
    }
    argv.push_back("https://" + c.host + ":" + port + "/");
    const TProcessResult result = RunProcess(argv);
    EXPECT_EQ(result.exitCode == 0, c.ok) << c.host << ": " << result.output;
    if (c.ok) {
      EXPECT_EQ(result.output, "served over TLS");
    } else {
      EXPECT_EQ(result.exitCode, 60) << c.host << ": " << result.output;  // peer certificate not verified
    }
  }
}

// The page, served over plain HTTP, opens wss://localhost to the TLS server and reports how that went
// back to its own origin.
std::string Page(unsigned short wssPort) {
  return "<!doctype html><title>wss</title><script>\n"
         "const ws = new WebSocket('wss://localhost:" +
         std::to_string(wssPort) +
         "/');\n"
         "ws.onopen = () => ws.send('hello from the page');\n"
         "ws.onmessage = () => fetch('/result?open');\n"
         "ws.onerror = () => fetch('/result?error');\n"
         "</script>";
}

// "/result?open" or "/result?error", as the page reported it; empty when it said nothing in time.
std::string OpenInChromium(const std::filesystem::path& home, unsigned short wssPort) {
  TTempDir scratch;
  TTestTlsServer pages("", "", [wssPort](const std::string&) { return Page(wssPort); });
  test::THeadlessBrowser browser("http://127.0.0.1:" + std::to_string(pages.Port()) + "/", home, scratch.path());
  EXPECT_TRUE(browser.Started());
  const auto result =
      pages.WaitFor(false, [](const std::string& target) { return target.rfind("/result?", 0) == 0; }, 60s);
  if (!result) ADD_FAILURE() << "the page reported nothing; browser log:\n" << testing::ReadFile(browser.Log());
  return result.value_or("");
}

TEST_F(TrustedServer, ChromiumOpensTheWebSocketOnceOurImportTrustsTheAuthority) {
  EXPECT_EQ(OpenInChromium(machine_->Home(), tls_->Port()), "/result?open");
  EXPECT_TRUE(tls_->WaitFor(true, [](const std::string& m) { return m == "hello from the page"; }, 5s).has_value());
}

TEST_F(TrustedServer, ChromiumRefusesTheServerWithoutTheImport) {
  TTempDir otherHome;
  const int refusedBefore = tls_->FailedHandshakes();
  EXPECT_EQ(OpenInChromium(otherHome.path(), tls_->Port()), "/result?error");
  EXPECT_GT(tls_->FailedHandshakes(), refusedBefore);
}

}  // namespace
}  // namespace kestrane
