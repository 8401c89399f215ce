#pragma once
// The alternative names of the server certificate: the names a browser may use to reach the agent.

#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

struct TAltName {
  enum class TKind { Dns, IPv4 };
  TKind kind;
  std::string value;
  bool operator==(const TAltName&) const = default;
};

// Four dot-separated decimal parts, each 0 to 255 (no signs, no blanks, at most three digits).
bool IsDottedQuadAddress(std::string_view text);
// Dot-separated labels of letters, digits and hyphens (1 to 63 each, no hyphen at either end, 253 in
// all); a leading "*." label is accepted as a wildcard.
bool IsDnsName(std::string_view text);

// The usable entries of a "san" file: each line without its CR; empty lines and lines that are neither
// a DNS name nor an IPv4 address are dropped (one empty name makes browsers refuse the names after it).
std::vector<std::string> ParseSanLines(std::string_view text);

// "localhost", 127.0.0.1, the host's IPv4 addresses (trimmed of blanks; others skipped), then the "san"
// entries in file order.
std::vector<TAltName> ServerAltNames(const std::vector<std::string>& hostIPv4, const std::vector<std::string>& sanLines);

}  // namespace kestrane
