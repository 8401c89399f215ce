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
#include "support/Listening.h"

namespace kestrane::test {
namespace {

// Ends of connections to the port on the IPv4 loopback that the kernel has set up, accepted or not.
int EstablishedTo(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  const std::string local = fmt::format(":{:04X}", port);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, from, to, state;
    fields >> slot >> from >> to >> state;
    const auto atPort = [&](const std::string& end) {
      return end.size() >= local.size() && end.compare(end.size() - local.size(), local.size(), local) == 0;
    };
    if (state == "01" && (atPort(from) || atPort(to))) ++count;
  }
  return count;
}

class TlsStart : public ServerFixture {};

TEST_F(TlsStart, APageConnectingBeforeTheCertificateIsReadyGetsItsHandshake) {
  const std::uint16_t port = FreePort();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> asked{false};
  std::future<std::string> greeting;  // joined last, once the listener has been let go
  auto options = Options(port, true);
  options.MakeServerCertificate = [&asked, released, certificate = options.ServerCertificate] {
    asked = true;
    released.wait();
    return certificate;
  };
  options.ServerCertificate.reset();
  auto server = StartServer(port, true, &options);
  struct TRelease {
    std::promise<void>& release;
    bool done = false;
    void operator()() {
      if (!std::exchange(done, true)) release.set_value();
    }
    ~TRelease() { (*this)(); }  // before the server ends: its thread waits for the certificate
  } releaseOnce{release};
  ASSERT_TRUE(WaitUntil([&] { return asked.load(); }));

  greeting = std::async(std::launch::async, [&] {
    TWsClient page(port, ClientOptions(true));
    page.Connect();
    return page.ReadText();
  });
  // The page's connection is made, and waits in the port's queue while there is no certificate.
  ASSERT_TRUE(WaitUntil([&] { return EstablishedTo(port) >= 2; }));  // both ends of it
  EXPECT_EQ(greeting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  releaseOnce();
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
