#include "core/HTTPClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/crc.hpp>

#include "fixtures/net/LoopbackHttpServer.h"
#include "fixtures/net/TestPki.h"
#include "server/connection/TlsContext.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::TLoopbackHttpServer;
using test::TReply;
using test::TSeenRequest;

std::string Text(const TMemoryStream& stream) { return std::string(stream.Bytes().begin(), stream.Bytes().end()); }

// Routes of the test site.
TReply Site(const TSeenRequest& request, std::size_t) {
  const std::string& target = request.target;
  if (target.rfind("/ok", 0) == 0) return {200, "hello " + target};
  if (target == "/redirect") return {302, "", {{"Location", "/ok/after-redirect"}}};
  if (target == "/redirect-ftp") return {302, "", {{"Location", "ftp://127.0.0.1/file"}}};
  if (target == "/auth") return {request.Header("authorization") == "Bearer token" ? 200 : 401, ""};
  return {404, "not here"};
}

struct TGetCase {
  const char* name;
  const char* path;
  const char* query;
  int status;
  const char* body;
};

class GetTest : public ::testing::TestWithParam<TGetCase> {};

TEST_P(GetTest, AnswersWithStatusAndBody) {
  TLoopbackHttpServer server(&Site);
  const auto& row = GetParam();
  TMemoryStream body;
  HTTPClient client;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + row.path;
  EXPECT_EQ(client.Get(url, row.query, &body), row.status);
  EXPECT_EQ(Text(body), row.body);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, GetTest,
    ::testing::Values(TGetCase{"ok", "/ok", "", 200, "hello /ok"},
                      TGetCase{"query_joined_unchanged", "/ok", "?a=1&b=2", 200, "hello /ok?a=1&b=2"},
                      TGetCase{"missing", "/nothing", "", 404, "not here"},
                      TGetCase{"redirect_followed", "/redirect", "", 200, "hello /ok/after-redirect"},
                      // Only http and https, also for redirects: both attempts fail.
                      TGetCase{"redirect_to_ftp_refused", "/redirect-ftp", "", 0, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HTTPClient, SendsAuthorizationAndUserAgentAndDiscardsWithoutStream) {
  TLoopbackHttpServer server(&Site);
  HTTPClient client;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(client.Get(base + "/auth", "", nullptr, "Bearer token"), 200);
  EXPECT_EQ(client.Get(base + "/auth", "", nullptr), 401);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("user-agent"), HTTPClient::UserAgent());
  EXPECT_FALSE(requests[1].Has("authorization"));
}

TEST(HTTPClient, UnreachableServerGivesZero) {
  // A port that was just free and is closed again.
  std::uint16_t port = 0;
  { TLoopbackHttpServer probe(&Site); port = probe.Port(); }
  HTTPClient client;
  EXPECT_EQ(client.Get("http://127.0.0.1:" + std::to_string(port) + "/ok", "", nullptr), 0);
}

TEST(HTTPClient, RetryReplacesAHalfWrittenBody) {
  test::TempDir dir;
  const std::string full(100000, 'x');
  TLoopbackHttpServer server([&](const TSeenRequest&, std::size_t index) {
    TReply reply{200, full};
    if (index == 0) reply.kind = TReply::Kind::CutBody;
    return reply;
  });
  const auto path = dir.path() / "download";
  {
    TFileStream file(path, TFileStream::Mode::Create);
    HTTPClient client;
    EXPECT_EQ(client.Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/file", "", &file), 200);
  }
  EXPECT_EQ(server.Requests().size(), 2u);
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.size(), full.size());
  EXPECT_EQ(written, full);
}

// ---- bounds against servers that go silent ----

enum class TPeer { Answering, Silent, Stalling, Unconnectable };

struct TBoundCase {
  const char* name;
  TPeer peer;
  std::chrono::milliseconds connect;
  std::chrono::milliseconds idle;
  std::chrono::milliseconds total;
  std::int32_t status;
  const char* error;  // part of LastError
  friend void PrintTo(const TBoundCase& row, std::ostream* os) { *os << row.name; }
};

class BoundTest : public ::testing::TestWithParam<TBoundCase> {};

TEST_P(BoundTest, ASilentServerEndsTheCallWithItsReason) {
  const auto& row = GetParam();
  const std::string body(1000, 'b');
  TLoopbackHttpServer server([&](const TSeenRequest&, std::size_t) {
    TReply reply{200, body};
    if (row.peer == TPeer::Stalling) reply.kind = TReply::Kind::Stall;
    return reply;
  });
  test::TSilentPort silent(row.peer == TPeer::Unconnectable);
  const bool served = row.peer == TPeer::Answering || row.peer == TPeer::Stalling;
  const std::uint16_t port = served ? server.Port() : silent.Port();

  THTTPClientOptions options;
  options.ConnectTimeout = row.connect;
  options.IdleTimeout = row.idle;
  options.TotalTimeout = row.total;
  HTTPClient client(options);
  TMemoryStream received;
  EXPECT_EQ(client.Get("http://127.0.0.1:" + std::to_string(port) + "/file", "", &received), row.status);
  EXPECT_NE(client.LastError().find(row.error), std::string::npos) << client.LastError();
  if (row.peer == TPeer::Stalling) {
    // A server that took the request and went quiet is not asked again; what came stays.
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(Text(received), body.substr(0, body.size() / 2));
  }
}

using std::chrono::milliseconds;
INSTANTIATE_TEST_SUITE_P(
    Peers, BoundTest,
    ::testing::Values(
        TBoundCase{"answering", TPeer::Answering, milliseconds(5000), milliseconds(300), milliseconds(0), 200, ""},
        TBoundCase{"silent_after_the_request", TPeer::Silent, milliseconds(5000), milliseconds(300), milliseconds(0), 0,
                   "nothing arrived for 300 ms"},
        TBoundCase{"stalling_in_the_body", TPeer::Stalling, milliseconds(5000), milliseconds(300), milliseconds(0), 0,
                   "nothing arrived for 300 ms"},
        TBoundCase{"never_connecting", TPeer::Unconnectable, milliseconds(200), milliseconds(10000), milliseconds(0), 0,
                   "no connection within 200 ms"},
        // The whole call is bounded as well, also when no byte ever comes to be written.
        TBoundCase{"silent_past_the_overall_bound", TPeer::Silent, milliseconds(5000), milliseconds(10000),
                   milliseconds(400), 0, "the download took longer than 400 ms"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- proxies ----

class ProxyTest : public ::testing::Test {
 protected:
  // The proxy answers every request itself and so shows what reached it.
  TLoopbackHttpServer proxy_{[](const TSeenRequest& request, std::size_t) { return TReply{200, "via proxy " + request.target}; }};
  TLoopbackHttpServer origin_{&Site};
  std::string OriginUrl() const { return "http://127.0.0.1:" + std::to_string(origin_.Port()) + "/ok"; }
};

TEST_F(ProxyTest, FixedProxyIsUsedWithoutLookingUp) {
  THTTPClientOptions options;
  options.Proxy.ProxyHost = "127.0.0.1";
  options.Proxy.ProxyPort = proxy_.Port();
  options.Proxy.ProxyAutoDetect = "True";
  bool looked = false;
  options.ProxyLookup = [&](const std::string&, TProxyInfo&) { looked = true; return 0; };
  TMemoryStream body;
  EXPECT_EQ(HTTPClient(options).Get(OriginUrl(), "", &body), 200);
  EXPECT_EQ(Text(body), "via proxy " + OriginUrl());
  EXPECT_FALSE(looked);
  EXPECT_TRUE(origin_.Requests().empty());
}

struct TAutoCase {
  const char* name;
  int result;
  bool autoDetected;
  bool viaProxy;
};

class AutoProxyTest : public ProxyTest, public ::testing::WithParamInterface<TAutoCase> {};

TEST_P(AutoProxyTest, OnlyAnAutoDetectedProxyIsUsed) {
  const auto& row = GetParam();
  THTTPClientOptions options;
  options.Proxy.ProxyAutoDetect = "true";
  const std::uint16_t port = proxy_.Port();
  options.ProxyLookup = [&](const std::string&, TProxyInfo& info) {
    info.Proxy = "127.0.0.1:" + std::to_string(port);
    info.Host = "127.0.0.1";
    info.Port = port;
    info.AutoDetected = row.autoDetected;
    return row.result;
  };
  TMemoryStream body;
  EXPECT_EQ(HTTPClient(options).Get(OriginUrl(), "", &body), 200);
  EXPECT_EQ(Text(body).rfind("via proxy", 0) == 0, row.viaProxy) << Text(body);
}

INSTANTIATE_TEST_SUITE_P(Lookups, AutoProxyTest,
                         ::testing::Values(TAutoCase{"auto_detected", 0, true, true},
                                           TAutoCase{"fixed_system_proxy", 0, false, false},
                                           TAutoCase{"lookup_failed", 12180, true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProxyTest, CredentialsGoToTheProxyOnlyWithAScheme) {
  for (const auto& [auth, expectCredentials] : {std::pair{"BASIC", true}, std::pair{"", false}, std::pair{"basic", false}}) {
    THTTPClientOptions options;
    options.Proxy = {"127.0.0.1", proxy_.Port(), "user", "secret", auth, ""};
    // A proxy asks for credentials first; libcurl sends Basic ones up front.
    HTTPClient(options).Get(OriginUrl(), "", nullptr);
    const auto seen = proxy_.Requests().back();
    EXPECT_EQ(seen.Has("proxy-authorization"), expectCredentials) << "ProxyAuth=" << auth;
  }
}

TEST(HTTPClient, AutoDetectTextThatIsNoBooleanThrowsBeforeSending) {
  THTTPClientOptions options;
  options.Proxy.ProxyAutoDetect = "perhaps";
  TLoopbackHttpServer server(&Site);
  EXPECT_THROW(HTTPClient(options).Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/ok", "", nullptr),
               EConvertError);
  EXPECT_TRUE(server.Requests().empty());
}

// ---- TLS ----

class HttpsTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::TTestPki pki_ = test::MakeTestPki(dir_.path());
  TLoopbackHttpServer server_{&Site, MakeServerTlsContext(*pki_.server)};
};

TEST_F(HttpsTest, ServerNameIsSentForHostNamesOnly) {
  THTTPClientOptions options;
  options.TrustedCAPem = pki_.caPem;
  HTTPClient client(options);
  const std::string port = std::to_string(server_.Port());
  EXPECT_EQ(client.Get("https://localhost:" + port + "/ok", "?q=1", nullptr), 200);
  EXPECT_EQ(client.Get("https://127.0.0.1:" + port + "/ok", "", nullptr), 200);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].serverName, "localhost");
  EXPECT_EQ(requests[0].target, "/ok?q=1");
  EXPECT_EQ(requests[1].serverName, "");
}

TEST_F(HttpsTest, UnknownAuthorityFailsBothAttempts) {
  // Another authority than the one that issued the server's certificate.
  test::TempDir otherDir;
  THTTPClientOptions options;
  options.TrustedCAPem = test::MakeTestPki(otherDir.path()).caPem;
  EXPECT_EQ(HTTPClient(options).Get("https://localhost:" + std::to_string(server_.Port()) + "/ok", "", nullptr), 0);
  EXPECT_TRUE(server_.Requests().empty());
}

// ---- IPP ----

TEST(IppToHttpUrl, ConvertsSchemeAndAddsTheIppPort) {
  const std::pair<const char*, const char*> rows[] = {
      {"ipp://printer/ipp/print", "http://printer:631/ipp/print"},
      {"ipps://10.0.0.5:631/printers/a", "https://10.0.0.5:631/printers/a"},
      {"ipp://[::1]/x", "http://[::1]:631/x"},
      {"ipp://[::1]:8631/x", "http://[::1]:8631/x"},
      {"IPP://user:pw@host?x", "http://user:pw@host:631?x"},
      {"http://printer/ipp", "http://printer/ipp"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(IppToHttpUrl(in), out) << in;
}

class PostIppTest : public ::testing::Test {
 protected:
  std::string Url(const char* scheme = "ipp") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server_.Port()) + "/ipp/print";
  }
  std::function<TReply(const TSeenRequest&, std::size_t)> reply_ = [](const TSeenRequest&, std::size_t) {
    return TReply{200, std::string("\x02\x00\x00\x00", 4), {{"Content-Type", "application/ipp"}}};
  };
  TLoopbackHttpServer server_{[this](const TSeenRequest& r, std::size_t i) { return reply_(r, i); }};
  const std::vector<std::uint8_t> body_{0x02, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x03};
};

TEST_F(PostIppTest, PostsTheMessageWithoutProxyAndReturnsTheResponse) {
  // A proxy in the environment must not be taken for IPP.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  const IPPResult result = HTTPClient().PostIPP(Url(), 5000, "", "", body_);
  ::unsetenv("http_proxy");
  EXPECT_EQ(result.ResponseCode, 200);
  EXPECT_EQ(result.ResponseData, (std::vector<std::uint8_t>{0x02, 0x00, 0x00, 0x00}));
  const auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/ipp/print");
  EXPECT_EQ(seen[0].Header("content-type"), "application/ipp");
  EXPECT_EQ(seen[0].Header("accept"), "application/ipp");
  EXPECT_EQ(seen[0].body, std::string(body_.begin(), body_.end()));
}

TEST_F(PostIppTest, BasicCredentialsOnlyWithUserAndPassword) {
  HTTPClient client;
  client.PostIPP(Url(), 5000, "alice", "", body_);
  client.PostIPP(Url(), 5000, "", "pw", body_);
  client.PostIPP(Url(), 5000, "alice", "pw", body_);
  const auto seen = server_.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].Has("authorization"));
  EXPECT_FALSE(seen[1].Has("authorization"));
  EXPECT_EQ(seen[2].Header("authorization"), "Basic YWxpY2U6cHc=");
}

TEST_F(PostIppTest, RedirectIsNotFollowed) {
  reply_ = [](const TSeenRequest&, std::size_t) { return TReply{307, "", {{"Location", "/elsewhere"}}}; };
  EXPECT_EQ(HTTPClient().PostIPP(Url(), 5000, "", "", body_).ResponseCode, 307);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(PostIppTest, ARequestThatReachedThePrinterIsNotSentAgain) {
  reply_ = [](const TSeenRequest&, std::size_t) { return TReply{0, "", {}, TReply::Kind::CloseWithoutReply}; };
  const IPPResult result = HTTPClient().PostIPP(Url(), 5000, "", "", body_);
  EXPECT_EQ(result.ResponseCode, 0);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// A gzip body holding `size` zero bytes: a few KB that inflate to the whole size.
std::string GzipOfZeros(std::size_t size) {
  namespace zlib = boost::beast::zlib;
  const std::string plain(size, '\0');
  std::string deflated(size / 512 + 1024, '\0');
  zlib::deflate_stream deflater;
  deflater.reset(9, 15, 8, zlib::Strategy::normal);
  zlib::z_params params;
  params.next_in = plain.data();
  params.avail_in = plain.size();
  params.next_out = deflated.data();
  params.avail_out = deflated.size();
  boost::system::error_code error;
  deflater.write(params, zlib::Flush::finish, error);
  EXPECT_EQ(error, zlib::error::end_of_stream);
  deflated.resize(params.total_out);
  boost::crc_32_type crc;
  crc.process_bytes(plain.data(), plain.size());
  const auto le32 = [](std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
  };
  return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + deflated + le32(crc.checksum()) +
         le32(static_cast<std::uint32_t>(size));
}

struct TIppBoundCase {
  const char* name;
  TReply reply;
  std::size_t delivered;  // the bytes handed back; 0: the response is refused as too large
};

const std::size_t kIppBound = static_cast<std::size_t>(THTTPClientOptions{}.MaxIppResponse);

const TIppBoundCase kIppBoundCases[] = {
    {"AtTheBound", {200, std::string(kIppBound, 'x')}, kIppBound},
    {"AnnouncedPastTheBound", {200, std::string(kIppBound + 1, 'x')}, 0},
    {"ChunkedPastTheBound", {200, std::string(kIppBound + 1, 'x'), {}, TReply::Kind::Normal, true}, 0},
    {"GzipInflatingPastTheBound", {200, GzipOfZeros(16 << 20), {{"Content-Encoding", "gzip"}}}, 0},
    {"GzipInflatingWithin", {200, GzipOfZeros(kIppBound / 2), {{"Content-Encoding", "gzip"}}}, kIppBound / 2},
};

class IppBoundTest : public ::testing::TestWithParam<TIppBoundCase> {};

TEST_P(IppBoundTest, AResponsePastTheBoundIsDroppedAndNotAskedForAgain) {
  const auto& c = GetParam();
  TLoopbackHttpServer server([&](const TSeenRequest&, std::size_t) { return c.reply; });
  const std::string url = "ipp://127.0.0.1:" + std::to_string(server.Port()) + "/ipp/print";
  const IPPResult result = HTTPClient().PostIPP(url, 5000, "", "", {0x02, 0x00});
  EXPECT_EQ(result.TooLarge, c.delivered == 0);
  EXPECT_EQ(result.ResponseCode, c.delivered == 0 ? 0 : 200);
  EXPECT_EQ(result.ResponseData.size(), c.delivered);
  EXPECT_EQ(server.Requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Replies, IppBoundTest, ::testing::ValuesIn(kIppBoundCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrane
