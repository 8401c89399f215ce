/*
 * Checks the parsing of site values into lookup keys: the ordered candidate keys a value is looked
 * up under, the host and port a URL connects to, the lower-case site text of an origin, and the
 * detection of MAC addresses. The candidate cases run as a parameterised table, one test per row,
 * and the other functions are checked by looping over local tables. Each failure message repeats
 * the input value, so a failing row can be found in the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/sites/SiteAddress.h"

namespace kestrane {
namespace {

// One row: an input value and the exact candidate keys expected for it, in order, since the
// vectors are compared element by element.
struct CandidateCase {
  const char* value;
  std::vector<std::string> candidates;
};

// gtest calls this to name a parameter in its output, so a failing row shows its input value
// rather than the raw bytes of the struct.
void PrintTo(const CandidateCase& row, std::ostream* out) { *out << "value " << row.value; }

class SiteCandidatesTest : public ::testing::TestWithParam<CandidateCase> {};

// The whole list must match, so a missing, extra or reordered candidate fails the row.
TEST_P(SiteCandidatesTest, InDecidingOrder) {
  EXPECT_EQ(SiteCandidates(GetParam().value), GetParam().candidates) << GetParam().value;
}

// Worked from the first row: lower-casing gives shop.example.com:8443, then the host with ":*",
// then the wildcard domains that drop one leading label at a time ("*example.com", "*com") with
// the exact port, then the same domains with ":*". In the third row, "0443" becomes 443 and the
// user info and path are dropped; "example.com" has only one label to drop, so only "*com"
// appears. IPv6 literals get no wildcard domains.
INSTANTIATE_TEST_SUITE_P(
    Values, SiteCandidatesTest,
    ::testing::Values(
        // An origin with a port: the site first, then the host with any port, then the wildcard domains.
        CandidateCase{"https://Shop.Example.com:8443",
                      {"shop.example.com:8443", "shop.example.com:*", "*example.com:8443", "*com:8443",
                       "*example.com:*", "*com:*"}},
        CandidateCase{"https://Shop.Example.com",
                      {"shop.example.com", "shop.example.com:*", "*example.com", "*com", "*example.com:*", "*com:*"}},
        CandidateCase{"HTTPS://user:pw@Example.com:0443/path?x=1",
                      {"example.com:443", "example.com:*", "*com:443", "*com:*"}},
        // Device URIs and "host:port" of a TCP target.
        CandidateCase{"ipp://192.168.1.5:631/ipp/print",
                      {"192.168.1.5:631", "192.168.1.5:*", "*168.1.5:631", "*1.5:631", "*5:631", "*168.1.5:*",
                       "*1.5:*", "*5:*"}},
        CandidateCase{"10.0.0.7:9100", {"10.0.0.7:9100", "10.0.0.7:*", "*0.0.7:9100", "*0.7:9100", "*7:9100",
                                        "*0.0.7:*", "*0.7:*", "*7:*"}},
        CandidateCase{"https://[FE80::1]:8443", {"[fe80::1]:8443", "[fe80::1]:*"}},
        CandidateCase{"[::1]", {"[::1]", "[::1]:*"}},
        // Bluetooth addresses: only upper-case digits make a MAC address, which is looked up as it is.
        CandidateCase{"00:1A:7D:DA:71:13", {"00:1A:7D:DA:71:13"}},
        CandidateCase{"00:1a:7d:da:71:13", {"00:1a:7d:da:71:13"}},
        // Camera names are whole values, even with a ":" in them.
        CandidateCase{"UVC Camera (046d:0825)", {"uvc camera (046d:0825)"}},
        CandidateCase{"Integrated Webcam: Integrated C", {"integrated webcam: integrated c"}},
        CandidateCase{"/dev/video0", {"/dev/video0"}},
        // Not strictly a URL: the whole value, never a host cut out of it.
        CandidateCase{"https://example.com:99999", {"https://example.com:99999"}},
        CandidateCase{"https://example.com:", {"https://example.com:"}},
        CandidateCase{"https://example.com:80:81", {"https://example.com:80:81"}},
        CandidateCase{"https://exa mple.com", {"https://exa mple.com"}},
        CandidateCase{"https://evil.example\\@good.example", {"https://evil.example\\@good.example"}},
        CandidateCase{"https://good.example?@evil.example", {"https://good.example?@evil.example"}},
        CandidateCase{"https://", {"https://"}},
        // The opaque origin and the empty value name nothing.
        CandidateCase{"null", {}}, CandidateCase{"", {}}));

// One row; port 0 is expected when the value names no port.
struct SplitCase {
  const char* value;
  const char* host;  // nullptr: not a URL
  int port;
};

TEST(SplitSiteUrlTest, GivesTheHostAndPortToConnectTo) {
  const SplitCase cases[] = {
      {"ipp://Printer.lan:631/ipp/print", "Printer.lan", 631},
      {"ipps://user@10.1.2.3/printers/a", "10.1.2.3", 0},
      {"[::1]:9100", "[::1]", 9100},
      {"127.0.0.1:9100", "127.0.0.1", 9100},
      {"127.0.0.1:9100x", nullptr, 0},
      {"127.0.0.1:0", nullptr, 0},
      {"[::1", nullptr, 0},
      {"[not-v6]:80", nullptr, 0},
      {"ipp://a@b@c/", nullptr, 0},
  };
  // Rows with no host only check for rejection; continue skips the host and port checks.
  for (const auto& row : cases) {
    const auto url = SplitSiteUrl(row.value);
    if (row.host == nullptr) {
      EXPECT_FALSE(url.has_value()) << row.value;
      continue;
    }
    // ASSERT rather than EXPECT, so the test stops before dereferencing an empty optional.
    ASSERT_TRUE(url.has_value()) << row.value;
    EXPECT_EQ(url->host, row.host) << row.value;
    EXPECT_EQ(url->port, row.port) << row.value;
  }
}

TEST(SiteTextTest, IsTheLowerCaseSiteOrEmpty) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://Shop.Example.COM:8443", "shop.example.com:8443"},
      {"https://Shop.Example.COM", "shop.example.com"},
      {"http://[::1]:8080", "[::1]:8080"},
      {"", ""},
      {"null", ""},
      {"https://<b>x</b>", ""},
      {"00:1A:7D:DA:71:13", ""},
  };
  for (const auto& [origin, site] : cases) EXPECT_EQ(SiteText(origin), site) << origin;
}

// A match needs six colon-separated pairs of upper-case hex digits and may sit inside longer text;
// a lower-case digit, dashes, five pairs or a one-digit last pair all fail.
TEST(IsMacAddressTest, SixUpperCasePairsAnywhere) {
  const std::pair<const char*, bool> cases[] = {
      {"00:1A:7D:DA:71:13", true},      {"device 00:1A:7D:DA:71:13 (left)", true},
      {"00:1a:7d:da:71:13", false},     {"00:1A:7d:DA:71:13", false},
      {"00-1A-7D-DA-71-13", false},     {"00:1A:7D:DA:71", false},
      {"00:1A:7D:DA:71:1", false},      {"", false},
  };
  for (const auto& [text, mac] : cases) EXPECT_EQ(IsMacAddress(text), mac) << text;
}

}  // namespace
}  // namespace kestrane
