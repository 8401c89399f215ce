#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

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

IppPtr SmallRequest() { return NewPrinterRequest(IPP_OP_CUPS_GET_PRINTERS, ""); }
// A request far larger than what the loopback's socket buffers hold: sending it waits for the server to read.
IppPtr LargeRequest() {
  IppPtr request = SmallRequest();
  const std::string value(32000, 'v');
  for (int i = 0; i < 512; ++i)
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_TEXT, "filler", nullptr, value.c_str());
  return request;
}

// Sends `piece` each `pause` until the client goes: the trickle itself, not a wait for anything.
void Trickle(THostileSpooler& peer, int fd, const std::string& head, const std::string& piece,
             std::chrono::milliseconds pause) {
  if (!peer.Send(fd, head)) return;
  while (peer.Send(fd, piece)) std::this_thread::sleep_for(pause);
}

struct THostileCase {
  const char* name;
  THostileScript script;
  const char* message;  // the exchange's failure
  // The exchange's deadline: long where the size bound is meant to end it first, short where time is.
  std::chrono::milliseconds time = 20s;
  IppPtr (*request)() = SmallRequest;
  // What the server does with the first request before its body is read; nothing when empty.
  THostileSpooler::THeadScript onHead = {};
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
    {"a header trickled a byte each half second", [](THostileSpooler& peer, int fd) {
       Trickle(peer, fd, "HTTP/1.1 200 OK\r\nX-Trickle: ", "a", 500ms);
     }, kErrAnswerTooSlow, 1000ms},
    {"header bytes quicker than any wait", [](THostileSpooler& peer, int fd) {
       Trickle(peer, fd, "HTTP/1.1 200 OK\r\n", "X-Trickle: a\r\n", 20ms);
     }, kErrAnswerTooSlow, 1000ms},
    {"a header line longer than any bound", [](THostileSpooler& peer, int fd) {
       Trickle(peer, fd, "HTTP/1.1 200 OK\r\nX-Long: ", std::string(64 * 1024, 'x'), 0ms);
     }, "The answer of the print spooler could not be read", 1000ms},
    {"a status line, then silence", [](THostileSpooler& peer, int fd) {
       if (peer.Send(fd, "HTTP/1.1 200 OK\r\n")) peer.WaitForClose(fd);
     }, kErrAnswerTooSlow, 1000ms},
    {"a refusal and close while the request is sent", [](THostileSpooler&, int) {},
     "Request Entity Too Large", 5000ms, LargeRequest, [](THostileSpooler& peer, int fd, int index) {
       // Closed with the request's body unread, which resets the connection under the sender.
       return index > 0 || !peer.Send(fd, "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\n"
                                          "Content-Length: 0\r\n\r\n");
     }},
    {"a refusal while the request is sent, the rest never read", [](THostileSpooler&, int) {},
     "Request Entity Too Large", 20s, LargeRequest, [](THostileSpooler& peer, int fd, int index) {
       if (index > 0) return true;
       if (peer.Send(fd, "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n\r\n")) peer.HoldUnread(fd);
       return false;
     }},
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
      : peer_(
            [script = GetParam().script](THostileSpooler& peer, int fd, int index) {
              if (index == 0) return script(peer, fd);
              peer.Send(fd, test::SmallIppAnswer());
            },
            GetParam().onHead) {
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
  IppPtr request = GetParam().request();
  const long peakBefore = PeakKilobytes();
  const auto start = std::chrono::steady_clock::now();
  const TIppAnswer answer = ExchangeIpp(connection, std::move(request), "/", bounds);
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_FALSE(answer.Ok());
  EXPECT_FALSE(answer.Response);
  EXPECT_EQ(answer.Message, GetParam().message);
  EXPECT_LT(took, GetParam().time + 2s) << "each wait looks at the deadline every quarter second";
  EXPECT_LE(PeakKilobytes() - peakBefore, long{2 * (16 << 10)}) << "kilobytes beyond the process's peak so far";

  const TIppAnswer next = ExchangeIpp(connection, NewPrinterRequest(IPP_OP_CUPS_GET_PRINTERS, ""), "/", bounds);
  ASSERT_TRUE(next.Ok()) << next.Message << "; requests seen: " << peer_.Requests() << "; last:\n" << peer_.LastHeaders();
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
