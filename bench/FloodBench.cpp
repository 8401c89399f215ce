// Sockets that never speak, or TLS handshakes begun with a full ClientHello and never finished, held
// open by another process (of this or another local account) while a new page connects: how long until
// the page is greeted, how long a page already there waits for a ping meanwhile, the server's threads
// and memory during the flood and after it has left. Run it under `prlimit --nofile=1024:1024` for the
// low descriptor limit some sessions have. It measures; it asserts nothing.
// Usage: kestrane_bench_flood <ws|wss> <silent|hello> <sockets> [uid of the flood's account]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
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

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string StatusField(const char* name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name, 0) == 0) return line.substr(std::string(name).size());
  return "0";
}
long Threads() { return std::stol(StatusField("Threads:")); }
double ResidentMb() { return std::stod(StatusField("VmRSS:")) / 1024; }

std::string ClientHello() {
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  const std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_connect_state(ssl.get());
  SSL_do_handshake(ssl.get());
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(SSL_get_wbio(ssl.get()), &bytes);
  return std::string(bytes, static_cast<std::size_t>(size));
}

// The flood, in a child process: opens the sockets (saying `hello` on each), writes one byte to `ready`
// and holds them until `hold` is closed. Returns its pid.
pid_t Flood(std::uint16_t port, int sockets, const std::string& hello, int uid, const int (&ready)[2], const int (&hold)[2]) {
  const pid_t child = ::fork();
  if (child != 0) {
    ::close(ready[1]);
    ::close(hold[0]);
    return child;
  }
  // Only the parent's end of each pipe stays open there, so that its closing is heard here.
  ::close(ready[0]);
  ::close(hold[1]);
  if (uid >= 0 && ::setuid(static_cast<uid_t>(uid)) != 0) ::_exit(3);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int opened = 0;
  for (int i = 0; i < sockets; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) break;
    if (!hello.empty()) (void)!::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    ++opened;
  }
  const char byte = opened == sockets ? 1 : 0;
  (void)!::write(ready[1], &byte, 1);
  char ignored = 0;
  (void)!::read(hold[0], &ignored, 1);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrane;
  if (argc < 4) {
    std::cerr << "usage: kestrane_bench_flood <ws|wss> <silent|hello> <sockets> [uid of the flood's account]\n";
    return 2;
  }
  const bool tls = std::string(argv[1]) == "wss";
  const bool hello = std::string(argv[2]) == "hello";
  const int sockets = std::stoi(argv[3]);
  const int uid = argc > 4 ? std::stoi(argv[4]) : -1;
  bench::TBenchListener bench("flood");
  auto server = bench.Start(bench.Options(tls));
  const std::uint16_t port = server->BoundPort();
  const auto client = bench.Client(tls);
  test::TWsClient probe(port, client);
  probe.Connect();
  probe.ReadText();
  const long threadsBefore = Threads();
  const double residentBefore = ResidentMb();

  bench::TPinger pinger(probe);

  int ready[2];
  int hold[2];
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) return 1;
  const auto floodStart = Clock::now();
  const pid_t flooder = Flood(port, sockets, hello ? ClientHello() : std::string(), uid, ready, hold);
  char opened = 0;
  if (::read(ready[0], &opened, 1) != 1) return 1;
  const double floodMs = Ms(Clock::now() - floodStart);

  const auto connect = Clock::now();
  test::TWsClient page(port, client);
  page.Connect();
  page.ReadText();
  const double greetingMs = Ms(Clock::now() - connect);
  long mostThreads = Threads();
  const double residentFlood = ResidentMb();
  // The flood settles: what the server holds while it stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  mostThreads = std::max(mostThreads, Threads());
  const std::size_t held = server->ConnectionCount();

  ::close(hold[1]);
  ::waitpid(flooder, nullptr, 0);
  const auto leave = Clock::now();
  while (server->ConnectionCount() > 2 && Ms(Clock::now() - leave) < 30000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double goneMs = Ms(Clock::now() - leave);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const double worstPing = pinger.Stop();

  std::cout << fmt::format(
      "{} {} x{}{}{}: opened in {:.0f} ms; new page greeted after {:.0f} ms (goal <= 1000); worst ping meanwhile "
      "{:.1f} ms (goal <= 100); server holds {} connections; threads {} before, {} at most, {} after; resident "
      "{:.0f} MB before, {:.0f} MB during, {:.0f} MB after; the flood's sockets gone {:.0f} ms after it left\n",
      argv[1], argv[2], sockets, uid >= 0 ? fmt::format(" (uid {})", uid) : std::string(), opened ? "" : " (not all opened)",
      floodMs, greetingMs, worstPing, held, threadsBefore, mostThreads, Threads(), residentBefore, residentFlood,
      ResidentMb(), goneMs);
  page.Close();
  probe.Close();
  server.reset();
  return 0;
}
