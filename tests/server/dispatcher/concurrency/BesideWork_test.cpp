// Work that waits on a peer (an IPP exchange, a raw job to a network printer, a TCP connect, a write to
// a device) runs beside the GUI thread: while a peer written here holds it, the GUI thread still serves
// "ping", the held request's replies come afterwards in their order, and a page that goes away while
// the work runs leaves nothing behind that could be called.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/SocketIo.h"
#include "printing/jobparser/JobBodies.h"
#include "server/dispatcher/BesideWorker.h"
#include "server/sessions/SessionPage.h"
#include "support/WaitUntil.h"

namespace kestrane::test {
namespace {

using namespace std::chrono_literals;

// A ping from another request, answered before the GUI call returns.
std::vector<Json> Ping(TSessionPage& page, const std::string& id) {
  page.Send(id, "ping", Json::object());
  return page.RepliesOf(id);
}

const std::vector<Json> kPong = {MessageReply("p", Json{{"pong", nullptr}}), LastReply("p")};

// More than the loopback socket buffers of both ends hold, so a peer that does not read stalls the writer.
const std::string kFlood(24 << 20, 'x');

// At most `count` bytes, fewer when the peer closes first.
std::string ReadUpTo(int fd, std::size_t count) {
  std::string all;
  char chunk[1 << 16];
  while (all.size() < count) {
    const auto n = ::recv(fd, chunk, std::min(sizeof chunk, count - all.size()), 0);
    if (n <= 0) break;
    all.append(chunk, static_cast<std::size_t>(n));
  }
  return all;
}

std::string Site(const TLoopbackListener& listener) { return "127.0.0.1:" + std::to_string(listener.Port()); }

// What the page asks of a peer that holds it, and what lets the peer go.
struct THeldCase {
  const char* name;
  // Starts the request "held0001" against the listener; the accepted peer, which holds it.
  std::function<TUniqueFd(TSessionPage&, TLoopbackListener&)> start;
  // Lets the held request go on (the peer, and the listener it came from) and checks how it ended.
  std::function<void(TSessionPage&, TUniqueFd&, TLoopbackListener&)> release;
};

void PrintTo(const THeldCase& row, std::ostream* out) { *out << row.name; }

// The peer the request reaches; none when the request ended first.
TUniqueFd AcceptWhile(TSessionPage& page, TLoopbackListener& listener, const std::function<void()>& send) {
  auto accepted = std::async(std::launch::async, [&] { return listener.Accept(); });
  send();
  WaitUntil([&] {
    const auto replies = page.RepliesOf("held0001");
    return accepted.wait_for(0s) == std::future_status::ready || (!replies.empty() && JsonBool(replies.back(), "last"));
  });
  if (accepted.wait_for(0s) != std::future_status::ready) {
    for (const auto& reply : page.RepliesOf("held0001")) ADD_FAILURE() << "the request ended unheld: " << reply.dump();
    TUniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(listener.Port());
    ConnectWithin(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address, 1s);  // lets Accept go
    accepted.get();
    return TUniqueFd();
  }
  return accepted.get();
}

const THeldCase kHeldCases[] = {
    {"IppExchangeWithAPrinterThatNeverAnswers",
     [](TSessionPage& page, TLoopbackListener& printer) {
       page.Allow(Site(printer));
       const Json data{{"device_uri", "ipp://" + Site(printer) + "/ipp/print"},
                       {"ipp_message", Json{{"data", Json::array({1, 1})}}}};
       return AcceptWhile(page, printer, [&] { page.Send("held0001", "ipp_message", data); });
     },
     [](TSessionPage& page, TUniqueFd& peer, TLoopbackListener&) {
       peer.Reset();  // the printer hangs up without a word: the exchange ends without a response
       const auto replies = page.WaitForLast("held0001");
       ASSERT_EQ(replies.size(), 2u);
       EXPECT_EQ(replies[0], MessageReply("held0001", Json{{"result", {{"responseCode", 0}, {"responseData", Json::array()}}}}));
       EXPECT_EQ(replies[1], LastReply("held0001"));
     }},
    {"RawJobToANetworkPrinterThatDoesNotRead",
     [](TSessionPage& page, TLoopbackListener& printer) {
       const std::string printerJson = R"({"type": 4, "ip": "127.0.0.1", "port": )" + std::to_string(printer.Port()) + "}";
       TUniqueFd peer = AcceptWhile(page, printer, [&] { page.SendJob("held0001", Body("", kFlood, printerJson)); });
       // The job has been read and its data is on its way when the page hears it started.
       WaitUntil([&] { return !page.RepliesOf("held0001").empty(); });
       return peer;
     },
     [](TSessionPage& page, TUniqueFd& peer, TLoopbackListener&) {
       EXPECT_EQ(ReadToEnd(peer.get()), kFlood);
       EXPECT_EQ(page.WaitForLast("held0001"),
                 (std::vector<Json>{MessageReply("held0001", {{"result", "Parsing OK. Starting printing"}}),
                                    MessageReply("held0001", {{"result", "ClientPrintJob done"}}), LastReply("held0001")}));
     }},
    {"UrlFileFromAServerThatNeverAnswers",
     [](TSessionPage& page, TLoopbackListener& server) {
       const std::string group = Zip({{"metadata.json", Metadata({"page.url"}, 4)},
                                      {"page.url", R"({"url": "http://)" + Site(server) + R"(/page"})"}});
       return AcceptWhile(page, server, [&] {
         page.SendJob("held0001", Body("", group, R"({"type": 4, "ip": "127.0.0.1", "port": 9})"));
       });
     },
     [](TSessionPage& page, TUniqueFd& peer, TLoopbackListener& server) {
       server.Reset();  // the download's second attempt is refused at once
       peer.Reset();
       const auto replies = page.WaitForLast("held0001");
       ASSERT_EQ(replies.size(), 3u);
       EXPECT_EQ(replies[0], MessageReply("held0001", {{"result", "Parsing OK. Starting printing"}}));
       EXPECT_EQ(replies[1].value("type", ""), "error");
       EXPECT_NE(replies[1].value("data", "").find("Could not download http://"), std::string::npos) << replies[1];
       EXPECT_EQ(replies[2], LastReply("held0001"));
     }},
    {"WriteToADeviceThatDoesNotRead",
     [](TSessionPage& page, TLoopbackListener& device) {
       page.Allow(Site(device));
       TUniqueFd peer = AcceptWhile(page, device, [&] {
         page.Send("held0001", "tcp", {{"address", "127.0.0.1"}, {"port", device.Port()}});
       });
       WaitUntil([&] { return !page.RepliesOf("held0001").empty(); });
       page.Send("held0001", "tcp", {{"data", kFlood}});
       return peer;
     },
     [](TSessionPage& page, TUniqueFd& peer, TLoopbackListener&) {
       EXPECT_EQ(ReadUpTo(peer.get(), kFlood.size()), kFlood);
       page.Send("held0001", "tcp", {{"close", true}});
       EXPECT_EQ(page.WaitForLast("held0001"),
                 (std::vector<Json>{MessageReply("held0001", {{"result", "Connected"}}), LastReply("held0001")}));
     }},
};

class HeldByAPeer : public ::testing::TestWithParam<THeldCase> {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_P(HeldByAPeer, OtherRequestsAreServedMeanwhileAndTheHeldOneEndsInOrder) {
  TSessionPage page;
  TLoopbackListener peerListener;
  TUniqueFd peer = GetParam().start(page, peerListener);
  ASSERT_TRUE(peer);
  const auto before = page.RepliesOf("held0001");
  EXPECT_EQ(Ping(page, "p"), kPong);
  // Still held: nothing of the slow request has come since.
  EXPECT_EQ(page.RepliesOf("held0001"), before);
  EXPECT_TRUE(before.empty() || !JsonBool(before.back(), "last"));
  GetParam().release(page, peer, peerListener);
  EXPECT_FALSE(page.Ended());
}

// The page leaves while its work is held; the peer lets go only afterwards. The work's outcome, and
// what the GUI thread had queued, reach nobody.
TEST_P(HeldByAPeer, APageLeavingMeanwhileIsNeverCalledAgain) {
  TSessionPage page;
  TLoopbackListener peerListener;
  TUniqueFd peer = GetParam().start(page, peerListener);
  ASSERT_TRUE(peer);
  std::thread leaving([&] { page.Leave(); });
  peer.Reset();  // a reset for the writers, an empty answer for the exchange
  leaving.join();
  const auto atLeaving = page.RepliesOf("held0001");
  page.gui.InvokeSync([] {});  // whatever was posted to the GUI thread has run
  EXPECT_EQ(page.RepliesOf("held0001"), atLeaving);
  EXPECT_EQ(Ping(page, "p"), std::vector<Json>{}) << "a page that has left is not served";
}

INSTANTIATE_TEST_SUITE_P(Families, HeldByAPeer, ::testing::ValuesIn(kHeldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Work whose bound lies far beyond the test, held by a peer that never lets go by itself: the page leaves,
// and the stop reaches the work at once (the peer sees it let go) while the GUI thread serves on.
struct TLeftWork {
  TDeviceSessionOptions options;
  std::function<void(TSessionPage&)> send;
  std::function<bool()> held;    // the work waits on the peer
  std::function<bool()> letGo;   // the peer sees that the work gave up
  // How long the peer is watched for that: well below the work's own bound, far above a stop's moments.
  std::chrono::milliseconds patience{20000};
};
struct TLeftWorkCase {
  const char* name;
  std::function<TLeftWork()> make;
};

void PrintTo(const TLeftWorkCase& row, std::ostream* out) { *out << row.name; }

// A TCP session's connect to a listener whose queue is full, with the longest time-out a page may ask:
// the connect's own bound is then 10 s.
TLeftWork TcpConnectToAFullQueue() {
  auto full = std::make_shared<TFullQueue>();
  TLeftWork work;
  work.send = [full](TSessionPage& page) {
    page.Allow(Site(full->listener));
    page.Send("held0001", "tcp", {{"address", "127.0.0.1"}, {"port", full->listener.Port()}, {"timeout", 60000}});
  };
  work.held = [full] { return full->Filled() && full->Knocked(); };
  work.letGo = [full] { return full->Quiet(); };
  work.patience = 5s;
  return work;
}

// A Bluetooth connect that the radio holds until its stop comes.
TLeftWork BluetoothConnectHeldByTheRadio() {
  struct TRadio {
    std::atomic<bool> reached{false};
    std::atomic<bool> stopped{false};
  };
  auto radio = std::make_shared<TRadio>();
  TLeftWork work;
  work.options.rfcommConnector = [radio](std::uint64_t, int, std::chrono::milliseconds, const std::stop_token& stop) {
    radio->reached = true;
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock guard(lock);
    never.wait(guard, stop, [] { return false; });
    radio->stopped = true;
    return TRfcommConnection{TUniqueFd(), "Connect", ECANCELED};
  };
  work.send = [](TSessionPage& page) {
    page.Allow("AB:CD:EF:12:34:56");
    page.Send("held0001", "bt", {{"address", "AB:CD:EF:12:34:56"}, {"channel", 5}});
  };
  work.held = [radio] { return radio->reached.load(); };
  work.letGo = [radio] { return radio->stopped.load(); };
  return work;
}

// A URL file whose server sends the head and a first byte of a long body, then nothing: only the
// download's idle bound (10 s) would end it by itself, and the page's leaving is watched for far less
// than that; the server sees the connection drop.
TLeftWork UrlDownloadFromAServerThatStallsMidBody() {
  struct TStaller {
    TLoopbackListener listener;
    std::atomic<bool> serving{false};
    std::atomic<bool> dropped{false};
    std::thread thread;
    ~TStaller() {
      listener.Reset();
      if (thread.joinable()) thread.join();
    }
  };
  auto server = std::make_shared<TStaller>();
  server->thread = std::thread([raw = server.get()] {
    TUniqueFd peer = raw->listener.Accept();
    if (!peer) return;
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const auto n = ::recv(peer.get(), chunk, sizeof chunk, 0);
      if (n <= 0) return;
      request.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\nx";
    if (::send(peer.get(), head.data(), head.size(), MSG_NOSIGNAL) <= 0) return;
    raw->serving = true;
    // The download waits for the rest of the body; what the peer does next is drop the connection.
    while (::recv(peer.get(), chunk, sizeof chunk, 0) > 0) {
    }
    raw->dropped = true;
  });
  TLeftWork work;
  work.send = [server](TSessionPage& page) {
    const std::string group = Zip({{"metadata.json", Metadata({"page.url"}, 4)},
                                   {"page.url", R"({"url": "http://)" + Site(server->listener) + R"(/page"})"}});
    page.SendJob("held0001", Body("", group, R"({"type": 4, "ip": "127.0.0.1", "port": 9})"));
  };
  work.held = [server] { return server->serving.load(); };
  work.letGo = [server] { return server->dropped.load(); };
  work.patience = 5s;
  return work;
}

class LeftMidWork : public ::testing::TestWithParam<TLeftWorkCase> {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
};

TEST_P(LeftMidWork, TheStopReachesTheWorkAtOnceWhileTheGuiThreadServes) {
  const TLeftWork work = GetParam().make();
  TSessionPage page(work.options);
  work.send(page);
  ASSERT_TRUE(WaitUntil(work.held)) << "the work never reached its peer";
  EXPECT_EQ(Ping(page, "p"), kPong);
  const auto atLeaving = page.RepliesOf("held0001");

  auto left = std::async(std::launch::async, [&] { page.Leave(); });
  EXPECT_TRUE(WaitUntil(work.letGo, work.patience)) << "the work of a page that left goes on";
  left.get();
  page.gui.InvokeSync([] {});
  EXPECT_EQ(page.RepliesOf("held0001"), atLeaving) << "an outcome reached the page that left";
}

INSTANTIATE_TEST_SUITE_P(Families, LeftMidWork,
                         ::testing::Values(TLeftWorkCase{"TcpConnectToAListenerWhoseQueueIsFull", TcpConnectToAFullQueue},
                                           TLeftWorkCase{"BluetoothConnectHeldByTheRadio", BluetoothConnectHeldByTheRadio},
                                           TLeftWorkCase{"UrlDownloadFromAServerThatStallsMidBody", UrlDownloadFromAServerThatStallsMidBody}),
                         [](const auto& info) { return std::string(info.param.name); });

// The last handle of a page's dispatcher may go on the GUI thread: its teardown there does not wait for
// work that ignores its stop; the work ends by itself afterwards, its outcome reaches nobody, and its
// thread is joined by the bridge's keeper rather than left to run on unowned.
TEST(BesideWork, AStopOnTheGuiThreadDoesNotWaitForTheWork) {
  TCountingGui gui;
  auto worker = std::make_unique<TBesideWorker>(gui);
  std::promise<void> running, release;
  std::atomic<bool> delivered{false};
  auto ended = std::make_shared<std::promise<void>>();
  worker->Run(
      [&running, released = release.get_future().share(), ended](std::stop_token) {
        running.set_value();
        released.wait();
        ended->set_value();
      },
      [&delivered](std::exception_ptr) { delivered = true; });
  running.get_future().wait();
  gui.InvokeSync([&] { worker.reset(); });  // would wait for `release`, which comes only afterwards
  EXPECT_EQ(gui.Keeper().Count(), 1u) << "the worker's thread has no owner";
  auto done = ended->get_future();
  release.set_value();
  done.wait();
  EXPECT_TRUE(gui.Keeper().WaitAll(30s)) << "the thread that ended was never joined";
  gui.InvokeSync([] {});
  EXPECT_FALSE(delivered);
}

// A connect to an address whose listener takes no more handshakes: the ping is served while it waits,
// and "Connected" follows once the listener makes room.
TEST(BesideWork, ATcpConnectThatIsNotAnsweredLeavesTheGuiThreadFree) {
  TSessionPage page;
  TLoopbackListener full(0);
  std::vector<TUniqueFd> queued = FillListenQueue(full);
  ASSERT_FALSE(queued.empty());
  page.Allow(Site(full));
  page.Send("held0001", "tcp", {{"address", "127.0.0.1"}, {"port", full.Port()}, {"timeout", 10000}});
  EXPECT_EQ(Ping(page, "p"), kPong);
  EXPECT_TRUE(page.RepliesOf("held0001").empty());
  // Room in the queue: the connect's next attempt gets through.
  std::vector<TUniqueFd> accepted;
  for (std::size_t i = 0; i < queued.size(); ++i) accepted.push_back(full.Accept());
  queued.clear();
  ASSERT_TRUE(WaitUntil([&] { return !page.RepliesOf("held0001").empty(); }));
  EXPECT_EQ(page.RepliesOf("held0001"), std::vector<Json>{MessageReply("held0001", {{"result", "Connected"}})});
}

}  // namespace
}  // namespace kestrane::test
