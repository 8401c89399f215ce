/*
 * Tests the ipp_message one-shot handler through TMiscPage against a loopback HTTP server that
 * records each request and answers with a fixed IPP body. The fixture puts that server's host and
 * port in the site allow list. Each test checks the reply data or the error text, and what the
 * server saw. The cases cover how the byte array becomes the POST body, when Basic authorization
 * is added, an unreachable allowed printer, the response size bound, and requests refused before
 * anything is sent.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "fixtures/net/LoopbackHttpServer.h"
#include "server/oneshot/MiscPage.h"

namespace kestrane {
namespace {

using test::ScopedEnv;
using test::TLoopbackHttpServer;
using test::TMiscPage;
using test::TReply;
using test::TSeenRequest;

// A loopback port that nothing listens on.
std::uint16_t ClosedPort() {
  // Binds port 0 to get a port from the OS, reads it back with getsockname and closes the socket,
  // so nothing listens on it when the test connects.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

class IppMessageTest : public ::testing::Test {
 protected:
  // Allow must follow emplace: SiteFolder resolves through the LOCALAPPDATA variable that the page
  // points at its own temp folder.
  IppMessageTest() {
    TMiscSources sources;
    sources.ippTimeoutMs = 5000;
    page_.emplace(sources);
    Allow("127.0.0.1:" + std::to_string(server_.Port()));
  }
  void Allow(const std::string& site) {
    // Appends one host:port line ending in CRLF, so repeated calls add entries.
    std::ofstream(TMiscPage::SiteFolder() / "allow_list", std::ios::app | std::ios::binary) << site << "\r\n";
  }
  std::string Uri(const std::string& rest = "/ipp/print") const {
    return "ipp://127.0.0.1:" + std::to_string(server_.Port()) + rest;
  }
  // extra is merged over the base object, adding keys such as user_name and password.
  static Json Request(const std::string& uri, Json bytes, Json extra = Json::object()) {
    Json data{{"device_uri", uri}, {"ipp_message", Json{{"data", std::move(bytes)}}}};
    data.update(extra);
    return data;
  }

  // Every request gets status 200 and the same nine-byte body, which tests compare as the numbers
  // in responseData.
  TLoopbackHttpServer server_{[](const TSeenRequest&, std::size_t) {
    return TReply{200, std::string("\x02\x00\x00\x00\x00\x00\x00\x01\x03", 9), {{"Content-Type", "application/ipp"}}};
  }};
  std::optional<TMiscPage> page_;
};

TEST_F(IppMessageTest, PostsTheLowBytesAndRepliesTheResponse) {
  // A proxy on port 1 would make the exchange fail, so a 200 reply and a request seen here show
  // the variable was ignored.
  ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");  // an IPP exchange never goes through a proxy
  const Json reply = page_->Data("ipp_message", Request(Uri("/ipp/print#@127.0.0.2/"), Json::parse("[257, 1.9]")));
  EXPECT_EQ(reply, Json::parse(R"({"result": {"responseCode": 200, "responseData": [2, 0, 0, 0, 0, 0, 0, 1, 3]}})"));
  const auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/ipp/print");
  EXPECT_EQ(seen[0].body, std::string("\x01\x01", 2));
  EXPECT_EQ(seen[0].Header("content-type"), "application/ipp");
}

// Authorization is sent only when user_name and password are both present and non-empty; an empty
// password, or a password alone, sends none.
TEST_F(IppMessageTest, BasicAuthorizationOnlyWithUserAndPassword) {
  struct Case {
    Json extra;
    std::string authorization;  // "" : none
  } cases[] = {
      {Json::object(), ""},
      {Json{{"user_name", "alice"}, {"password", ""}}, ""},
      {Json{{"password", "pw"}}, ""},
      {Json{{"user_name", "alice"}, {"password", "pw"}}, "Basic YWxpY2U6cHc="},
  };
  for (const auto& c : cases) page_->Data("ipp_message", Request(Uri(), Json::array({1}), c.extra));
  const auto seen = server_.Requests();
  // One request per case, so seen[i] pairs with cases[i] by order.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Has checks that the header is absent, not merely empty, when none is expected.
    EXPECT_EQ(seen[i].Has("authorization"), !cases[i].authorization.empty()) << i;
    EXPECT_EQ(seen[i].Header("authorization"), cases[i].authorization) << i;
  }
}

TEST_F(IppMessageTest, AnAllowedPrinterThatDoesNotAnswerGivesResponseCodeZero) {
  // Allowing the closed port gets the request past the list check; the failed connection then
  // comes back as a normal reply with code 0 and no data, not as an error.
  const std::string site = "127.0.0.1:" + std::to_string(ClosedPort());
  Allow(site);
  EXPECT_EQ(page_->Data("ipp_message", Request("ipp://" + site + "/ipp", Json::array({1}))),
            Json::parse(R"({"result": {"responseCode": 0, "responseData": []}})"));
}

TEST_F(IppMessageTest, AResponsePastTheBoundIsAnErrorThatSaysSo) {
  // A body of 2 << 20 = 2097152 bytes is twice the 1048576-byte bound named in the error.
  TLoopbackHttpServer large([](const TSeenRequest&, std::size_t) {
    return TReply{200, std::string(std::size_t{2} << 20, '\x02'), {{"Content-Type", "application/ipp"}}};
  });
  const std::string site = "127.0.0.1:" + std::to_string(large.Port());
  Allow(site);
  EXPECT_EQ(page_->Error("ipp_message", Request("ipp://" + site + "/ipp", Json::array({1}))),
            "The IPP response is larger than 1048576 bytes.");
}

TEST_F(IppMessageTest, RefusedRequestsReachNoPrinter) {
  const std::string port = std::to_string(server_.Port());
  const std::string allowed = "127.0.0.1:" + port;
  // This entry is listed only so the URIs below can carry an allowed host:port after an at sign in
  // a fragment, a query or user info.
  Allow("allowed.host:631");
  const auto notAllowed = [](const std::string& uri) {
    return "Cannot connect to `" + uri + "` because it's not in the allow list.";
  };
  const std::string credentials =
      "The IPP Device URI holds credentials (a user name or password); send them as \"user_name\" and \"password\", "
      "not in the URI.";
  struct Case {
    const char* what;
    Json data;
    std::string error;
  } cases[] = {
      {"no URI", Json{{"ipp_message", Json{{"data", Json::array()}}}}, "The IPP Device URI was not specified."},
      {"no message", Json{{"device_uri", Uri()}}, "The IPP Message was not specified."},
      {"a message that is no object", Json{{"device_uri", Uri()}, {"ipp_message", "abc"}}, "The IPP Message was not specified."},
      {"message data that is no array", Request(Uri(), "abc"), "The IPP Message is not valid."},
      {"a byte that is text", Request(Uri(), Json::array({1, "2"})), "The IPP Message is not valid."},
      {"a number no integer holds", Request(Uri(), Json::parse("[1, 2e128]")), "The IPP Message is not valid."},
      {"a negative one", Request(Uri(), Json::parse("[-1e300]")), "The IPP Message is not valid."},
      {"a printer not in the list", Request("ipp://127.0.0.1:1/ipp", Json::array({1})), notAllowed("ipp://127.0.0.1:1/ipp")},
      {"another port of an allowed host", Request("ipp://127.0.0.1/ipp", Json::array({1})), notAllowed("ipp://127.0.0.1/ipp")},
      {"not a URL", Request("127.0.0.1", Json::array({1})), notAllowed("127.0.0.1")},
      // Texts whose host depends on who reads them: the check and the request use one reading.
      {"a fragment that looks like user info", Request("ipp://evil.host/#@allowed.host:631/", Json::array({1})),
       notAllowed("ipp://evil.host/#@allowed.host:631/")},
      {"a query that looks like user info", Request("ipp://evil.host?@allowed.host:631/", Json::array({1})),
       notAllowed("ipp://evil.host?@allowed.host:631/")},
      {"an allowed host as user info", Request("ipp://" + allowed + "@127.0.0.2:" + port + "/", Json::array({1})),
       credentials},
      // What comes before the at sign is a user part to the one reading that is used.
      {"a backslash before the at sign", Request("ipp://127.0.0.2:" + port + "\\@" + allowed + "/", Json::array({1})),
       credentials},
      {"user info on an allowed host", Request("ipp://alice:pw@" + allowed + "/", Json::array({1})), credentials},
      {"a user name alone on an allowed host", Request("ipp://alice@" + allowed + "/", Json::array({1})), credentials},
  };
  // Error checks that each reply is two frames, the first of type error, before its text is
  // compared.
  for (const auto& c : cases) EXPECT_EQ(page_->Error("ipp_message", c.data), c.error) << c.what;
  // Every case is refused before connecting, so the server saw nothing.
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
}  // namespace kestrane
