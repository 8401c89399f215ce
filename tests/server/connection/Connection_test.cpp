#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/HTTPClient.h"
#include "fixtures/net/ServerFixture.h"
#include "platform/system/FreeSpace.h"
#include "server/dispatcher/Subscriber.h"

extern char** environ;

namespace kestrane::test {
namespace {

const char* const kPongReply = R"({ "id" : "1", "type" : "message", "data" : "pong" })";
const char* const kLastReply = R"({ "id" : "1", "type" : "message", "last" : true })";

struct TOriginCase {
  const char* name;
  const char* path;
  const char* originName;  // null: no Origin header
  bool blocked;
  const char* firstText;   // a text the page receives first (substring), or null
  int closeCode;           // 0: the connection stays and serves requests
};

class OriginDecision : public ServerFixture, public ::testing::WithParamInterface<std::tuple<TOriginCase, bool>> {};

TEST_P(OriginDecision, ReachesTheTrayAndEndsAsDecided) {
  const auto& [row, tls] = GetParam();
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, tls);
  auto options = ClientOptions(tls);
  options.path = row.path;
  if (row.originName != nullptr)
    options.originName = row.originName;
  else
    options.origin.reset();
  if (row.blocked) tray_->blocked.insert(*ClientOptions(tls).origin);
  TWsClient client(port, options);
  if (row.originName == nullptr) {
    EXPECT_ANY_THROW(client.Connect());
    EXPECT_TRUE(tray_->Origins().empty());
    return;
  }
  client.Connect();
  if (row.firstText != nullptr) {
    EXPECT_NE(client.ReadText().find(row.firstText), std::string::npos);
  }
  if (row.closeCode != 0) {
    EXPECT_EQ(client.WaitClose(), row.closeCode);
  } else {
    client.WriteText(R"({"id":1,"type":"ping"})");
    EXPECT_EQ(client.ReadText(), kPongReply);
    EXPECT_EQ(client.ReadText(), kLastReply);
  }
  EXPECT_EQ(tray_->Origins(), std::vector<std::string>{"https://page.example"});
}

INSTANTIATE_TEST_SUITE_P(
    Pages, OriginDecision,
    ::testing::Combine(
        ::testing::Values(TOriginCase{"accepted", "/", "Origin", false, "\"connection\" : \"CONNECTED\"", 0},
                          TOriginCase{"lower_case_header", "/", "origin", false, "CONNECTED", 0},
                          TOriginCase{"no_origin", "/", nullptr, false, nullptr, 0},
                          TOriginCase{"refused", "/", "Origin", true, nullptr, kCloseRefused},
                          TOriginCase{"app_info", "/getClientAppInfo", "Origin", false, "\"os\" : \"linux\"", kCloseNormal},
                          TOriginCase{"instances", "/getInstances", "Origin", false, "{ \"instances\" : [{ \"user\"", kCloseNormal}),
        ::testing::Bool()),
    [](const auto& p) { return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "_wss" : "_ws"); });

using Connection = ServerFixture;

TEST_F(Connection, PlainRequestWithOriginGetsUpgradeRequired) {
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, false);
  THTTPClientOptions withOrigin;
  withOrigin.Headers.push_back("Origin: https://page.example");
  EXPECT_EQ(HTTPClient(withOrigin).Get(fmt::format("http://127.0.0.1:{}/", port), "", nullptr), 426);
  // Without an origin nothing is answered at all.
  EXPECT_EQ(HTTPClient().Get(fmt::format("http://127.0.0.1:{}/", port), "", nullptr), 0);
}

// Runs the openssl command line client against the server; its exit code and output.
std::pair<int, std::string> SClient(std::uint16_t port, const std::filesystem::path& caFile, const std::filesystem::path& out) {
  const std::string connect = fmt::format("127.0.0.1:{}", port);
  std::vector<std::string> args = {"openssl", "s_client", "-connect", connect, "-servername", "localhost", "-CAfile",
                                   caFile.string(), "-no-CApath", "-no-CAstore", "-verify_return_error", "-brief"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {-1, "spawn failed"};
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(out);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}

TEST_F(Connection, TlsHandshakeVerifiesWithOurCaAndReportsTheAlertWithout) {
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, true);
  const auto [okCode, okText] = SClient(port, pki_.caFile, dir_.path() / "ok.txt");
  EXPECT_EQ(okCode, 0) << okText;
  EXPECT_NE(okText.find("Verification: OK"), std::string::npos) << okText;

  TempDir otherDir;
  const auto other = MakeTestPki(otherDir.path(), "Some Other CA");
  const auto [badCode, badText] = SClient(port, other.caFile, dir_.path() / "bad.txt");
  EXPECT_NE(badCode, 0) << badText;
  // unknown_ca (48), sent by the client.
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& error : Errors())
      if (error == "SSL Error - Code: 48, IsFatal: true, Remote: true") return true;
    return false;
  })) << (Errors().empty() ? std::string("no error") : Errors().front());
}

std::string Sha256Hex(const std::string& bytes) {
  TSha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return hash.Hex();
}

std::string JobMessage(const std::string& body, const std::string& id) {
  return std::string("cpj\x02", 4) + body + std::string(2, '\0') + id;
}

TEST_F(Connection, BinaryFragmentsBecomeOneMessageWithTheExactBytes) {
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, true);
  auto page = AcceptedPage(port, true);
  auto& client = *page;
  std::string body;
  for (int i = 0; i < 300000; ++i) body += static_cast<char>((i * 7919) & 0xff);
  const std::string message = JobMessage(body, "ABCDEFGH");
  const std::size_t third = message.size() / 3;
  // An empty text message first: it reaches nobody, so the next reply is the job's.
  client.WriteText("");
  client.WriteFragments({message.substr(0, third), message.substr(third, third), message.substr(2 * third)});
  EXPECT_EQ(client.ReadText(), fmt::format(R"({{ "id" : "ABCDEFGH", "type" : "message", "data" : {{ "size" : {}, "sha256" : "{}" }} }})",
                                           body.size(), Sha256Hex(body)));
  EXPECT_TRUE(WaitUntil([&] { return !Statuses().empty() && Statuses().back() == ssListening; }));
  const auto statuses = Statuses();
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), ssReceivingData), statuses.end());
}

// A page's thread gives back its spare stack after a second of quiet; the loop it stands on must go on
// serving, text and binary, over both schemes.
TEST_F(Connection, APageQuietLongEnoughToGiveBackItsStackGoesOnServing) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    const std::uint16_t port = FreePort();
    auto server = StartServer(port, tls);
    auto page = AcceptedPage(port, tls);
    for (int round = 0; round < 2; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      page->WriteText(R"({"id":1,"type":"ping"})");
      EXPECT_EQ(page->ReadText(), kPongReply);
      EXPECT_EQ(page->ReadText(), kLastReply);
    }
    const std::string body(100000, 'k');
    page->WriteFragments({JobMessage(body, "QUIET001")});
    EXPECT_EQ(page->ReadText(), fmt::format(R"({{ "id" : "QUIET001", "type" : "message", "data" : {{ "size" : {}, "sha256" : "{}" }} }})",
                                            body.size(), Sha256Hex(body)));
  }
}

std::size_t PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

TEST_F(Connection, LargeBinaryMessageArrivesWholeWithFlatMemory) {
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, false);
  auto page = AcceptedPage(port, false);
  auto& client = *page;
  constexpr std::size_t kChunk = 1 << 20;
  constexpr std::size_t kChunks = 50;
  std::string chunk(kChunk, '\0');
  for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<char>((i * 131) & 0xff);
  TSha256 hash;
  std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak-memory count
  const std::size_t before = PeakRssKiB();
  // Frames are made on the fly, so that the test itself stays small too.
  client.WriteSome(std::string("cpj\x02", 4), false);
  for (std::size_t i = 0; i < kChunks; ++i) {
    client.WriteSome(chunk, false);
    hash.Update(chunk.data(), chunk.size());
  }
  client.WriteSome(std::string(2, '\0') + "BIGJOB01", true);
  const std::string hex = hash.Hex();
  EXPECT_EQ(client.ReadText(), fmt::format(R"({{ "id" : "BIGJOB01", "type" : "message", "data" : {{ "size" : {}, "sha256" : "{}" }} }})",
                                           kChunk * kChunks, hex));
  // The message went to a file: the process grew by far less than the message's 50 MB (the thread
  // sanitizer's shadow memory grows with every byte touched, so it gets more room).
#if defined(__SANITIZE_THREAD__)
  constexpr std::size_t kRoomKiB = 48u * 1024u;
#else
  constexpr std::size_t kRoomKiB = 24u * 1024u;
#endif
  EXPECT_LT(PeakRssKiB() - before, kRoomKiB);
}

// One page hands over a large binary message; another page's requests must not wait until it ends.
class WhileAnotherPageSends : public ServerFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(WhileAnotherPageSends, APingIsAnsweredBeforeTheLargeMessageEnds) {
  const bool tls = GetParam();
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, tls);
  auto sending = AcceptedPage(port, tls);
  auto other = AcceptedPage(port, tls);
  const std::string chunk(1 << 20, 'k');
  TSha256 hash;
  sending->WriteSome(std::string("cpj\x02", 4), false);
  constexpr int kChunks = 16;
  for (int i = 0; i < kChunks; ++i) {
    sending->WriteSome(chunk, false);
    hash.Update(chunk.data(), chunk.size());
    if (i != kChunks / 2) continue;
    // Halfway, with the message's data already arriving at the server: the other page asks and is
    // answered before the message goes on.
    ASSERT_TRUE(WaitUntil([&] {
      const auto statuses = Statuses();
      return std::find(statuses.begin(), statuses.end(), ssReceivingData) != statuses.end();
    }));
    other->WriteText(R"({"id":"1","type":"ping"})");
    EXPECT_EQ(other->ReadText(), kPongReply);
    EXPECT_EQ(other->ReadText(), kLastReply);
  }
  sending->WriteSome(std::string(2, '\0') + "BIGJOB02", true);
  const std::string size = std::to_string(chunk.size() * kChunks);
  EXPECT_EQ(sending->ReadText(), fmt::format(R"({{ "id" : "BIGJOB02", "type" : "message", "data" : {{ "size" : {}, "sha256" : "{}" }} }})",
                                             size, hash.Hex()));
}

INSTANTIATE_TEST_SUITE_P(Schemes, WhileAnotherPageSends, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("wss") : std::string("ws"); });

class TReplyFromThreadHandler : public TSubscriber {
 public:
  TReplyFromThreadHandler(TSubscriberManager& m, TMessageType t, const std::string& id, Json data, TGate& gate)
      : TSubscriber(m, t, id, std::move(data)), gate_(gate) {}
  void Run() override {
    std::thread watcher([this] {
      for (int i = 0; i < 3; ++i) SendMessage(Json(fmt::format("from-thread-{}", i)), false);
    });
    watcher.join();
    // The GUI call goes on until the page has seen the replies.
    SendMessage(Json(gate_.WaitOpen(std::chrono::seconds(10)) ? "released" : "timeout"), true);
  }

 private:
  TGate& gate_;
};

TEST_F(Connection, RepliesFromAnotherThreadLeaveWhileTheGuiCallRuns) {
  factories_->Register(TMessageType::about, [this](TSubscriberManager& m, TMessageType t, const std::string& id, Json data) {
    return std::static_pointer_cast<TSubscriber>(std::make_shared<TReplyFromThreadHandler>(m, t, id, std::move(data), gate_));
  });
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, true);
  auto page = AcceptedPage(port, true);
  auto& client = *page;
  client.WriteText(R"({"id":"7","type":"about"})");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(client.ReadText(), fmt::format(R"({{ "id" : "7", "type" : "message", "data" : "from-thread-{}" }})", i));
  gate_.Open();
  EXPECT_EQ(client.ReadText(), R"({ "id" : "7", "type" : "message", "data" : "released" })");
}

// Unanswered, but with a close frame: the page learns the connection ended on our side's failure.
TEST_F(Connection, FailureEscapingTheDispatcherClosesUnansweredWithInternalError) {
  factories_->Register(TMessageType::update, [](TSubscriberManager&, TMessageType, const std::string&, Json) -> std::shared_ptr<TSubscriber> {
    throw std::runtime_error("handler failed");
  });
  const std::uint16_t port = FreePort();
  auto server = StartServer(port, false);
  auto page = AcceptedPage(port, false);
  auto& client = *page;
  client.WriteText(R"({"id":"1","type":"update"})");
  EXPECT_EQ(client.WaitClose(), 1011);
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }));
}

TEST_F(Connection, OversizedTextMessageIsRefused) {
  const std::uint16_t port = FreePort();
  auto options = Options(port, false);
  options.Limits.MaxTextMessage = 1024;
  auto server = StartServer(port, false, &options);
  auto page = AcceptedPage(port, false);
  auto& client = *page;
  client.WriteText(std::string(4096, 'x'));
  EXPECT_EQ(client.WaitClose(), 1009);
}

// Nothing is read while the user is asked about a page; the question still hears when the page leaves,
// also when it sent a message first that nobody has read yet.
TEST_F(Connection, APageThatLeavesWhileItsOriginIsDecidedIsReportedGone) {
  for (const bool tls : {false, true}) {
    for (const bool unreadFirst : {false, true}) {
      const std::uint16_t port = FreePort();
      std::promise<void> gone;
      std::promise<void> asked;
      auto server = std::make_unique<THTTPSServerListeningThread>(Options(port, tls));
      server->OnAcceptOrigin = [&](const std::string&, THTTPSServerThread& connection) {
        connection.OnPeerGone([&gone] { gone.set_value(); });
        asked.set_value();
        // The decision waits for the page to go, as a question left open does; the limit only keeps a
        // broken report from hanging the run.
        const bool reported = gone.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        connection.OnPeerGone(nullptr);
        EXPECT_TRUE(reported) << "tls " << tls << ", unread message " << unreadFirst;
        return false;
      };
      server->Start();
      ASSERT_TRUE(WaitUntil([&] { return server->Status() == ssListening; }));
      {
        TWsClient page(port, ClientOptions(tls));
        page.Connect();
        asked.get_future().wait();
        if (unreadFirst) page.WriteText("left unread");
      }
      EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }));
    }
  }
}

// A binary message is written to disk as it arrives; one that would take the disk into its reserve is
// refused while it arrives, and the server goes on serving.
TEST_F(Connection, BinaryMessageThatWouldFillTheDiskIsRefusedWhileItArrives) {
  const std::uint16_t port = FreePort();
  auto options = Options(port, false);
  // A disk whose room above the reserve shrinks by 1 MB at every look, as the message's chunks fill it.
  // Measured on the real disk, another process freeing space meanwhile could make room for the whole
  // message (the message file has no name to measure it by).
  auto looks = std::make_shared<std::atomic<std::int64_t>>(0);
  options.FreeSpace = [reserve = options.MinFreeSpace, looks](const std::filesystem::path&) {
    return reserve + ((std::int64_t{4} - (*looks)++) << 20);
  };
  auto server = StartServer(port, false, &options);
  auto page = AcceptedPage(port, false);
  page->WriteFragments({JobMessage(std::string(32 << 20, 'x'), "ABCDEFGH")});
  EXPECT_EQ(page->WaitClose(), 1009);
  EXPECT_TRUE(WaitUntil([&] {
    const auto errors = Errors();
    return !errors.empty() && errors.back().ends_with("was refused: Not enough free disk space for the message");
  }));
  auto next = AcceptedPage(port, false);
  next->WriteText(R"({"id": "1", "type": "ping"})");
  EXPECT_EQ(next->ReadText(), kPongReply);
}

// A page over each scheme; the parameter: TLS.
class PageOverScheme : public ServerFixture, public ::testing::WithParamInterface<bool> {
 protected:
  // The server with its usual handlers and one page it has let in.
  std::unique_ptr<TWsClient> ServedPage() {
    const std::uint16_t port = FreePort();
    server_ = StartServer(port, GetParam());
    return AcceptedPage(port, GetParam());
  }

  std::unique_ptr<THTTPSServerListeningThread> server_;
};

// A page that sends its requests back to back, without waiting for the answers: the connection takes
// one at a time to the GUI thread, writes its answer and its end (held for one segment), and only then
// reads the next. Every answer and end arrives, in the order of the requests.
TEST_P(PageOverScheme, PipelinedRequestsAreAnsweredInTheirOrder) {
  auto page = ServedPage();
  constexpr int kRequests = 100;
  for (int i = 0; i < kRequests; ++i) page->WriteText(fmt::format(R"({{"id":"{}","type":"ping"}})", i));
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(page->ReadText(), fmt::format(R"({{ "id" : "{}", "type" : "message", "data" : "pong" }})", i));
    ASSERT_EQ(page->ReadText(), fmt::format(R"({{ "id" : "{}", "type" : "message", "last" : true }})", i));
  }
}

// The connection's thread reads the page's messages while another thread queues replies faster than the
// page takes them, so each write is told more follows and waits on a full socket while reads go on.
// Over TLS the reads and the writes share one session; both ways every byte arrives in order.
TEST_P(PageOverScheme, RepliesFromAnotherThreadGoOutWhileThePageSends) {
  const bool tls = GetParam();
  const std::uint16_t port = FreePort();
  constexpr int kReplies = 200;
  constexpr int kMessages = 200;
  const auto reply = [](int i) { return fmt::format("{:06}", i) + std::string(20000, static_cast<char>('a' + i % 26)); };
  std::atomic<std::size_t> received{0};
  std::mutex senderLock;
  std::thread sender;
  auto server = std::make_unique<THTTPSServerListeningThread>(Options(port, tls));
  server->OnAcceptOrigin = [&](const std::string&, THTTPSServerThread& connection) {
    connection.OnTextMessage = [&](const std::string& text) { received += text.size(); };
    std::lock_guard guard(senderLock);
    sender = std::thread([&connection, reply] {
      for (int i = 0; i < kReplies; ++i) connection.SendText(reply(i));
    });
    return true;
  };
  server->Start();
  ASSERT_TRUE(WaitUntil([&] { return server->Status() == ssListening; }));
  {
    TWsClient page(port, ClientOptions(tls));
    page.Connect();
    // The page sends first and reads afterwards, so the server's writes wait on a full socket while its
    // reads go on.
    const std::string message(30000, 'x');
    for (int i = 0; i < kMessages; ++i) page.WriteText(message);
    for (int i = 0; i < kReplies; ++i) ASSERT_EQ(page.ReadText(), reply(i)) << i;
    EXPECT_TRUE(WaitUntil([&] { return received.load() == message.size() * kMessages; })) << received.load();
    std::lock_guard guard(senderLock);
    sender.join();
  }
  EXPECT_TRUE(WaitUntil([&] { return server->ConnectionCount() == 0; }));
}

// The request's own work sends a message at once and then waits for the page (as a handler showing a
// dialog waits for the user): the message reaches the page meanwhile, whether the connection's thread
// was still waiting for the work's outcome when it was queued or had stopped waiting.
TEST_P(PageOverScheme, AMessageOfWorkStillRunningOnTheGuiThreadReachesThePage) {
  const bool tls = GetParam();
  const std::uint16_t port = FreePort();
  std::promise<void> pageHasIt;
  auto seen = pageHasIt.get_future().share();
  auto server = std::make_unique<THTTPSServerListeningThread>(Options(port, tls));
  server->OnAcceptOrigin = [&](const std::string&, THTTPSServerThread& connection) {
    connection.OnTextMessage = [&connection, seen](const std::string&) {
      connection.SendText("early");
      seen.wait();
      connection.SendText("late");
    };
    return true;
  };
  server->Start();
  ASSERT_TRUE(WaitUntil([&] { return server->Status() == ssListening; }));
  TWsClient page(port, ClientOptions(tls));
  page.Connect();
  page.WriteText("request");
  EXPECT_EQ(page.ReadText(), "early");
  pageHasIt.set_value();
  EXPECT_EQ(page.ReadText(), "late");
}

INSTANTIATE_TEST_SUITE_P(Schemes, PageOverScheme, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("wss") : std::string("ws"); });

}  // namespace
}  // namespace kestrane::test
