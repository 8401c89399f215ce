#pragma once
// How a value that asks for access (a page's origin, a device URI, "host:port" of a TCP target, a
// Bluetooth address, a camera name) is turned into the entries of the site lists that can decide it.
// Pure functions: no files, no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

// True when the text contains, anywhere, six pairs of upper-case hexadecimal digits joined by ":".
bool IsMacAddress(std::string_view text);

// The host and port of a value that is strictly a URL with a host:
//   [scheme "://"] [user "@"] host [":" port] ["/" rest]
// where the host is made of A-Z a-z 0-9 . _ - or is a bracketed IPv6 address, and the port is 1 to 65535
// written in digits only. Anything else is not a URL, so a device name that happens to contain ":"
// ("UVC Camera (046d:0825)") is never cut into a host and a port. Callers that connect to what they
// checked must connect to exactly this host and port.
struct TSiteUrl {
  std::string host;        // as written, brackets kept for IPv6
  std::uint16_t port = 0;  // 0: no port written
};
std::optional<TSiteUrl> SplitSiteUrl(std::string_view value);

// The site of a URL in lower case: the host, followed by ":" and the port when one is written.
// Empty for every value that is not strictly a URL, for a MAC address and for the opaque origin "null":
// such a value names no site the user could be asked about or that could be remembered.
std::string SiteText(std::string_view value);

// The list entries that decide a value, the ones that decide first first. The site lists are compared
// without regard to case, so a MAC address keeps its case here.
std::vector<std::string> SiteCandidates(std::string_view value);

}  // namespace kestrane
