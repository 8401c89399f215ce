#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/IppUrl.h"

namespace kestrane {
namespace {

std::string SentUrl(const TIppUrl& url) {
  char* text = nullptr;
  if (curl_url_get(url.Handle(), CURLUPART_URL, &text, 0) != CURLUE_OK) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

TEST(IppUrl, TheCheckedHostIsTheHostTheRequestGoesTo) {
  struct Case {
    const char* uri;
    std::optional<std::string> site;  // nullopt: not a URL with a host
    bool userInfo;
    const char* sent;  // as libcurl holds it; a fragment stays in the handle but is never sent
  } cases[] = {
      {"ipp://printer/ipp/print", "printer", false, "http://printer:631/ipp/print"},
      {"ipps://10.0.0.5:8631/printers/a", "10.0.0.5:8631", false, "https://10.0.0.5:8631/printers/a"},
      {"IPP://Printer.LAN/x", "printer.lan", false, "http://Printer.LAN:631/x"},
      {"http://printer:8080/ipp", "printer:8080", false, "http://printer:8080/ipp"},
      {"ipp://[::1]:8631/x", "[::1]:8631", false, "http://[::1]:8631/x"},
      // Texts that other readers take for another host than the one the request goes to.
      {"ipp://evil.host/#@allowed.host:631/", "evil.host", false, "http://evil.host:631/#@allowed.host:631/"},
      {"ipp://evil.host/?@allowed.host:631/", "evil.host", false, "http://evil.host:631/?@allowed.host:631/"},
      {"ipp://allowed.host:631@evil.host/", "evil.host", true, "http://allowed.host:631@evil.host:631/"},
      {"ipp://user@printer/", "printer", true, "http://user@printer:631/"},
      {"ipp://[fe80::1%25eth0]/x", std::nullopt, false, ""},
      {"printer/ipp", std::nullopt, false, ""},
      {"", std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    const auto url = TIppUrl::Parse(c.uri);
    ASSERT_EQ(url.has_value(), c.site.has_value()) << c.uri;
    if (!url) continue;
    EXPECT_EQ(url->Site(), *c.site) << c.uri;
    EXPECT_EQ(url->HasUserInfo(), c.userInfo) << c.uri;
    EXPECT_EQ(SentUrl(*url), c.sent) << c.uri;
  }
}

}  // namespace
}  // namespace kestrane
