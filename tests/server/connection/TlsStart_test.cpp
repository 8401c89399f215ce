// The port opens before the server's certificate exists (its new key takes a while to make): a page
// that connects meanwhile waits for its handshake and gets it once the certificate is there; one that
// cannot be made is reported, and the port closes.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "fixtures/net/ServerFixture.h"
#include "server/connection/HeldListener.h"
#include "support/Listening.h"

namespace kestrane::test {
namespace {

class TlsStart : public ServerFixture {};

TEST_F(TlsStart, APageConnectingBeforeTheCertificateIsReadyGetsItsHandshake) {
  const std::uint16_t port = FreePort();
  std::future<std::string> greeting;  // joined last, once the listener has been let go
  auto options = Options(port, true);
  std::unique_ptr<THTTPSServerListeningThread> server;
  THeldCertificate held(options);
  server = StartServer(port, true, &options);
  ASSERT_TRUE(WaitUntil([&] { return held.Asked(); }));

  greeting = std::async(std::launch::async, [&] {
    TWsClient page(port, ClientOptions(true));
    page.Connect();
    return page.ReadText();
  });
  // The page's connection is made, and waits in the port's queue while there is no certificate.
  ASSERT_TRUE(WaitUntil([&] { return EstablishedTo(port) >= 2; }));  // both ends of it
  EXPECT_EQ(greeting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  held.Release();
  ASSERT_EQ(greeting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(greeting.get().find("CONNECTED"), std::string::npos);
}

TEST_F(TlsStart, ACertificateThatCannotBeMadeIsReportedAndThePortCloses) {
  const std::uint16_t port = FreePort();
  auto options = Options(port, true);
  options.ServerCertificate.reset();
  options.MakeServerCertificate = []() -> std::shared_ptr<const TCertificate> {
    throw Exception("The server certificate and its key cannot be used");
  };
  auto server = StartServer(port, true, &options);
  EXPECT_TRUE(WaitUntil([&] {
    const auto errors = Errors();
    return std::find(errors.begin(), errors.end(), "The server certificate and its key cannot be used") != errors.end();
  }));
  EXPECT_TRUE(WaitUntil([&] { return !Listening(port); }));
}

}  // namespace
}  // namespace kestrane::test
