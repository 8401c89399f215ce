/*
 * Tests SystemProxyLookup against desktop proxy settings read through GSettings, against the proxy
 * environment variables, and against proxy scripts served from a loopback HTTP server. A global
 * environment points GSettings at a keyfile in a temporary config folder. Each test starts with
 * every proxy variable unset and the mode set to none. The cases cover fixed proxies from the
 * environment and from manual settings, with the manual settings winning; the proxy a script picks
 * for each URL; the code for each way a script can fail; and HTTPClient following a proxy found by
 * a script but not one set manually.
 */
#include "platform/proxy/SystemProxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "core/HTTPClient.h"
#include "fixtures/net/LoopbackHttpServer.h"
#include "platform/system/GLibHandles.h"
#include "support/TempDir.h"

namespace kestrane {
namespace {

using test::TLoopbackHttpServer;
using test::TReply;
using test::TSeenRequest;

// GSettings reads its backend once per process: a keyfile in a private config folder, set before
// anything asks for settings.
class TPrivateDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<test::TempDir>();
    ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
    ::setenv("XDG_CONFIG_HOME", dir_->path().c_str(), 1);
  }
  // The folder lives until every test has run, so all tests share one keyfile.
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<test::TempDir> dir_;
};
// Registering during static initialisation puts the environment in place before any test runs;
// gtest takes ownership of it.
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new TPrivateDesktop);

constexpr const char* kPac = R"JS(
function FindProxyForURL(url, host) {
  if (isPlainHostName(host) || dnsDomainIs(host, ".intra.example")) return "DIRECT";
  if (/^\d+\.\d+\.\d+\.\d+$/.test(host) && isInNet(host, "10.0.0.0", "255.0.0.0")) return "DIRECT";
  if (shExpMatch(url, "https:*")) return "PROXY s1:8443; DIRECT";
  return "PROXY p1:8080; PROXY p2:8080";
}
)JS";

class ProxyDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both spellings of each variable are cleared, since either may be read. Mode none starts each
    // test with no desktop proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
    SetMode("none", "");
  }

  // The autoconfig URL is written along with the mode, so no URL lingers from an earlier test.
  // g_settings_sync makes the writes reach the keyfile before the lookup reads it.
  void SetMode(const char* mode, const std::string& url) {
    GObjectPtr<GSettings> settings(g_settings_new("org.gnome.system.proxy"));
    g_settings_set_string(settings.get(), "mode", mode);
    g_settings_set_string(settings.get(), "autoconfig-url", url.c_str());
    g_settings_sync();
  }

  // Each scheme has its own child schema, such as org.gnome.system.proxy.https.
  void SetManual(const char* scheme, const char* host, int port) {
    GObjectPtr<GSettings> settings(g_settings_new((std::string("org.gnome.system.proxy.") + scheme).c_str()));
    g_settings_set_string(settings.get(), "host", host);
    g_settings_set_int(settings.get(), "port", port);
    g_settings_sync();
  }

  std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(scripts_.Port()) + path; }

  // Served at /proxy.pac and /wpad.dat. The server reads it at each request, so tests can swap in
  // broken or other scripts.
  std::string script_ = kPac;
  TLoopbackHttpServer scripts_{[this](const TSeenRequest& request, std::size_t) {
    if (request.target == "/proxy.pac" || request.target == "/wpad.dat")
      return TReply{200, script_, {{"Content-Type", "application/x-ns-proxy-autoconfig"}}};
    // Any other path gets 404, which is how a script download is made to fail.
    return TReply{404, ""};
  }};
};

// Per-scheme variables give "http=host:port;https=host:port", with credentials and scheme dropped.
// Upper- and lower-case names both count, and no_proxy's commas become semicolons. Host and Port
// follow the scheme of the URL asked for.
TEST_F(ProxyDiscovery, EnvironmentGivesAFixedProxyPerScheme) {
  ::setenv("http_proxy", "http://user:secret@e1:3128/", 1);
  ::setenv("HTTPS_PROXY", "e2:3129", 1);
  ::setenv("no_proxy", "localhost,.corp", 1);
  TProxyInfo info;
  ASSERT_EQ(SystemProxyLookup("http://www.example.com/", info), 0);
  EXPECT_EQ(info.Proxy, "http=e1:3128;https=e2:3129");
  EXPECT_EQ(info.ProxyBypass, "localhost;.corp");
  EXPECT_FALSE(info.AutoDetected);
  EXPECT_EQ(info.Host, "e1");
  EXPECT_EQ(info.Port, 3128);
  ASSERT_EQ(SystemProxyLookup("https://www.example.com/", info), 0);
  EXPECT_EQ(info.Host, "e2");
  EXPECT_EQ(info.Port, 3129);
}

TEST_F(ProxyDiscovery, DesktopManualSettingsAreFixedAndWinOverTheEnvironment) {
  ::setenv("http_proxy", "e1:3128", 1);
  SetManual("http", "m1", 8080);
  SetManual("https", "m2", 8443);
  SetMode("manual", "");
  TProxyInfo info;
  ASSERT_EQ(SystemProxyLookup("https://www.example.com/", info), 0);
  EXPECT_EQ(info.Proxy, "http=m1:8080;https=m2:8443");
  EXPECT_FALSE(info.AutoDetected);
  EXPECT_EQ(info.Host, "m2");
  EXPECT_EQ(info.Port, 8443);
}

struct TPacCase {
  const char* url;
  const char* proxy;
  const char* host;
  int port;
};

class PacScript : public ProxyDiscovery, public ::testing::WithParamInterface<TPacCase> {};

TEST_P(PacScript, ConfiguredScriptChoosesTheProxy) {
  const auto& row = GetParam();
  SetMode("auto", Url("/proxy.pac"));
  TProxyInfo info;
  ASSERT_EQ(SystemProxyLookup(row.url, info), 0);
  EXPECT_TRUE(info.AutoDetected);
  EXPECT_EQ(info.Proxy, row.proxy);
  EXPECT_EQ(info.Host, row.host);
  EXPECT_EQ(info.Port, row.port);
}

// A plain http URL gets both proxies, and an https one gets only s1, because DIRECT entries are
// dropped. Host and port come from the first proxy. The last three rows go direct and give an
// empty proxy with port 0.
INSTANTIATE_TEST_SUITE_P(Urls, PacScript,
                         ::testing::Values(TPacCase{"http://www.example.com/a", "p1:8080;p2:8080", "p1", 8080},
                                           TPacCase{"https://www.example.com/a", "s1:8443", "s1", 8443},
                                           TPacCase{"http://wiki.intra.example/", "", "", 0},
                                           TPacCase{"http://printer/", "", "", 0},
                                           TPacCase{"http://10.1.2.3:8080/x", "", "", 0}),
                         [](const auto& p) { return "row" + std::to_string(p.index); });

// A 404 for the script is a download failure. An unfinished script, one without FindProxyForURL,
// and one that throws are script errors. With no configured URL, the WPAD URL from the options is
// tried. It fails with kProxyAutoDetectFailed where nothing is served there and gives 0 where the
// script is served.
TEST_F(ProxyDiscovery, ScriptFailuresGiveTheirCodes) {
  const struct {
    const char* mode;
    std::string url;
    std::string script;
    std::string wpad;
    int code;
  } rows[] = {
      {"auto", Url("/missing.pac"), kPac, "", kProxyScriptDownload},
      {"auto", Url("/proxy.pac"), "function FindProxyForURL(url, host) { return ", "", kProxyScriptError},
      {"auto", Url("/proxy.pac"), "var x = 1;", "", kProxyScriptError},
      {"auto", Url("/proxy.pac"), "function FindProxyForURL() { throw 'no'; }", "", kProxyScriptError},
      {"auto", "", kPac, Url("/nowhere.dat"), kProxyAutoDetectFailed},
      {"auto", "", kPac, Url("/wpad.dat"), 0},
  };
  for (const auto& row : rows) {
    // Set before the lookup, because the server reads it when the script is fetched.
    script_ = row.script;
    SetMode(row.mode, row.url);
    TProxyInfo info;
    TProxyDiscoveryOptions options;
    options.WpadUrl = row.wpad;
    EXPECT_EQ(SystemProxyLookup("http://www.example.com/", info, options), row.code) << row.url << " " << row.script;
  }
}

// The same options serve both requests. With a script, the client goes through the loopback proxy,
// which echoes the target; with the same proxy set manually, the test expects the client to go
// straight to the origin.
TEST_F(ProxyDiscovery, HttpClientUsesTheDetectedProxyButNotAFixedOne) {
  TLoopbackHttpServer proxy([](const TSeenRequest& request, std::size_t) { return TReply{200, "via proxy " + request.target}; });
  TLoopbackHttpServer origin([](const TSeenRequest&, std::size_t) { return TReply{200, "direct"}; });
  script_ = "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" + std::to_string(proxy.Port()) + "'; }";
  THTTPClientOptions options;
  options.Proxy.ProxyAutoDetect = "True";
  // The client receives the lookup as a callback and calls it for each URL it fetches.
  options.ProxyLookup = [](const std::string& url, TProxyInfo& info) { return SystemProxyLookup(url, info); };
  const std::string target = "http://127.0.0.1:" + std::to_string(origin.Port()) + "/page";

  SetMode("auto", Url("/proxy.pac"));
  TMemoryStream viaScript;
  EXPECT_EQ(HTTPClient(options).Get(target, "", &viaScript), 200);
  // A proxy receives the full URL as its target, so this echo shows the request went through it.
  EXPECT_EQ(std::string(viaScript.Bytes().begin(), viaScript.Bytes().end()), "via proxy " + target);

  SetManual("http", "127.0.0.1", proxy.Port());
  SetMode("manual", "");
  TMemoryStream direct;
  EXPECT_EQ(HTTPClient(options).Get(target, "", &direct), 200);
  // The origin answers "direct", so this shows the manual proxy was passed over.
  EXPECT_EQ(std::string(direct.Bytes().begin(), direct.Bytes().end()), "direct");
}

}  // namespace
}  // namespace kestrane
