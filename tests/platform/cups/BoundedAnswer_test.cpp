#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/cups/CupsConnection.h"
#include "platform/cups/HostileSpooler.h"
#include "platform/cups/Ipp.h"

namespace kestrane {
namespace {

using test::Chunk;
using test::IntegerValue;
using test::IppHead;
using test::kOkHead;
using test::THostileSpooler;
using namespace std::chrono_literals;

std::string IntegerValues(int count) {
  std::string values;
  for (int i = 0; i < count; ++i) values += IntegerValue(i);
  return values;
}
// 400,000 values in an answer of announced length, made once before any exchange starts: made while
// one waits, it could take longer than the exchange's deadline.
const std::string& LongAnswer() {
  static const std::string answer = [] {
    const std::string body = IppHead() + IntegerValues(400000) + "\x03";
    return kOkHead + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }();
  return answer;
}

// Each script answers its first request as the case says and every later one with a small real answer.
using THostileScript = std::function<void(THostileSpooler&, int fd)>;

struct THostileCase {
  const char* name;
  THostileScript script;
  const char* message;  // the exchange's failure
  // The exchange's deadline: long where the size bound is meant to end it first, short where time is.
  std::chrono::milliseconds time = 20s;
};

const THostileCase kHostileCases[] = {
    {"an endless body", [](THostileSpooler& peer, int fd) {
       if (!peer.Send(fd, kOkHead + "Connection: close\r\n\r\n" + IppHead())) return;
       const std::string values = IntegerValues(4096);
       while (peer.Send(fd, values)) {
       }
     }, kErrAnswerTooLarge},
    {"endless valid chunks", [](THostileSpooler& peer, int fd) {
       if (!peer.Send(fd, kOkHead + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(IppHead()))) return;
       const std::string chunk = Chunk(IntegerValues(4096));
       while (peer.Send(fd, chunk)) {
       }
     }, kErrAnswerTooLarge},
    {"400,000 values in one announced answer", [](THostileSpooler& peer, int fd) {
       peer.Send(fd, LongAnswer());
       peer.WaitForClose(fd);
     }, kErrAnswerTooLarge},
    {"a compressed answer", [](THostileSpooler& peer, int fd) {
       // A gzip stream's start; whatever it would unpack to is never looked at.
       const std::string body("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
       peer.Send(fd, kOkHead + "Content-Encoding: gzip\r\nContent-Length: 10\r\n\r\n" + body);
       peer.WaitForClose(fd);
     }, "The answer of the print spooler could not be read"},
    {"two bytes a second", [](THostileSpooler& peer, int fd) {
       const std::string answer = kOkHead + "Content-Length: 100\r\n\r\n" + IppHead();
       for (std::size_t at = 0; at < answer.size(); at += 2) {
         if (!peer.Send(fd, answer.substr(at, 2))) return;
         std::this_thread::sleep_for(500ms);  // the trickle itself, not a wait for anything
       }
     }, kErrAnswerTooSlow, 1000ms},
    {"a body that stops halfway", [](THostileSpooler& peer, int fd) {
       peer.Send(fd, kOkHead + "Content-Length: 1000\r\n\r\n" + IppHead());
       peer.WaitForClose(fd);
     }, kErrAnswerTooSlow, 1000ms},
    {"endless interim answers", [](THostileSpooler& peer, int fd) {
       while (peer.Send(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
       }
     }, kErrAnswerTooSlow, 1000ms},
    {"silence", [](THostileSpooler& peer, int fd) { peer.WaitForClose(fd); }, kErrAnswerTooSlow, 1000ms},
    {"a refusal with an endless body", [](THostileSpooler& peer, int fd) {
       if (!peer.Send(fd, "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n")) return;
       const std::string filler(64 * 1024, 'x');
       while (peer.Send(fd, filler)) {
       }
     }, "Not Found"},
};

class BoundedAnswerTest : public ::testing::TestWithParam<THostileCase> {
 protected:
  static void SetUpTestSuite() {
    std::signal(SIGPIPE, SIG_IGN);
    LongAnswer();
  }

  BoundedAnswerTest()
      : peer_([script = GetParam().script](THostileSpooler& peer, int fd, int index) {
          if (index == 0) return script(peer, fd);
          peer.Send(fd, test::SmallIppAnswer());
        }) {
    setenv("CUPS_SERVER", peer_.Address().c_str(), 1);
    cupsSetServer(nullptr);  // libcups keeps the server per thread
  }
  ~BoundedAnswerTest() override {
    unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
  }

  static long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  }

  THostileSpooler peer_;
};

// Every case fails as the spooler's error within its bounds, memory and time, and the connection then
// serves the next request.
TEST_P(BoundedAnswerTest, AnAnswerPastItsBoundsFailsAndTheConnectionGoesOn) {
  const TAnswerBounds bounds{16u << 20, GetParam().time};
  TCupsConnection connection;
  const long peakBefore = PeakKilobytes();
  const auto start = std::chrono::steady_clock::now();
  const TIppAnswer answer = ExchangeIpp(connection, NewPrinterRequest(IPP_OP_CUPS_GET_PRINTERS, ""), "/", bounds);
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_FALSE(answer.Ok());
  EXPECT_FALSE(answer.Response);
  EXPECT_EQ(answer.Message, GetParam().message);
  EXPECT_LT(took, GetParam().time + 2s) << "each wait looks at the deadline every quarter second";
  EXPECT_LE(PeakKilobytes() - peakBefore, long{2 * (16 << 10)}) << "kilobytes beyond the process's peak so far";

  const TIppAnswer next = ExchangeIpp(connection, NewPrinterRequest(IPP_OP_CUPS_GET_PRINTERS, ""), "/", bounds);
  ASSERT_TRUE(next.Ok()) << next.Message;
  EXPECT_EQ(IppInt(next.Response.get(), "job-id"), test::kSmallAnswerJobId);
  EXPECT_EQ(peer_.Requests(), 2);
}

INSTANTIATE_TEST_SUITE_P(Hostile, BoundedAnswerTest, ::testing::ValuesIn(kHostileCases), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.name; *c; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
});

// The request asks for no content coding, so a real server never sends one the exchange refuses.
TEST(BoundedAnswer, TheRequestAsksForNoContentCoding) {
  THostileSpooler peer([](THostileSpooler& self, int fd, int) {
    self.Send(fd, test::SmallIppAnswer());
  });
  setenv("CUPS_SERVER", peer.Address().c_str(), 1);
  cupsSetServer(nullptr);
  {
    TCupsConnection connection;
    const TIppAnswer answer = ExchangeIpp(connection, NewPrinterRequest(IPP_OP_CUPS_GET_PRINTERS, ""));
    EXPECT_TRUE(answer.Ok()) << answer.Message;
  }
  unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
  EXPECT_NE(peer.LastHeaders().find("Accept-Encoding: identity\r\n"), std::string::npos) << peer.LastHeaders();
}

// A spooler that wants a password is refused one: the agent never prompts, and the refusal is the
// spooler's, read within the bounds.
TEST(BoundedAnswer, APasswordRefusalIsNotAuthenticated) {
  std::signal(SIGPIPE, SIG_IGN);
  THostileSpooler peer([](THostileSpooler& self, int fd, int index) {
    if (index > 0) return (void)self.Send(fd, test::SmallIppAnswer());
    self.Send(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"spool\"\r\nContent-Length: 4\r\n\r\nnope");
  });
  setenv("CUPS_SERVER", peer.Address().c_str(), 1);
  cupsSetServer(nullptr);
  {
    TCupsConnection connection;
    const TIppAnswer answer = ExchangeIpp(connection, NewPrinterRequest(IPP_OP_CUPS_GET_PRINTERS, ""));
    EXPECT_FALSE(answer.Response);
    EXPECT_EQ(answer.Status, IPP_STATUS_ERROR_NOT_AUTHENTICATED);
    EXPECT_EQ(answer.Message, "Unauthorized");
    EXPECT_TRUE(ExchangeIpp(connection, NewPrinterRequest(IPP_OP_CUPS_GET_PRINTERS, "")).Ok());
  }
  unsetenv("CUPS_SERVER");
  cupsSetServer(nullptr);
}

}  // namespace
}  // namespace kestrane
