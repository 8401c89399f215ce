#include "server/sites/SiteAddress.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestrane {

namespace {

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsHostChar(char c) { return IsAlpha(c) || IsDigit(c) || c == '.' || c == '_' || c == '-'; }
bool IsIpv6Char(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'; }

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool IsMacAt(std::string_view text, std::size_t at) {
  for (std::size_t i = 0; i < 17; ++i) {
    const char c = text[at + i];
    if (i % 3 == 2 ? c != ':' : !IsUpperHex(c)) return false;
  }
  return true;
}

// Drops a leading "scheme://"; false when "://" is there but what precedes it is not a scheme.
bool SkipScheme(std::string_view& rest) {
  const auto mark = rest.find("://");
  if (mark == std::string_view::npos || rest.substr(0, mark).find('/') != std::string_view::npos) return true;
  const auto scheme = rest.substr(0, mark);
  if (scheme.empty() || !IsAlpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  rest.remove_prefix(mark + 3);
  return true;
}

// Only the characters a user part may hold: one with a backslash, a space or another "@" is read
// differently by other URL parsers, which could then connect to another host than the one checked.
bool IsUserChar(char c) {
  return IsAlpha(c) || IsDigit(c) || std::string_view("-._~%!$&'()*+,;=:").find(c) != std::string_view::npos;
}

// Drops a "user@" that comes before the first "/"; false when that user part is not plain.
bool SkipUser(std::string_view& rest) {
  const auto at = rest.find('@');
  if (at == std::string_view::npos || rest.substr(0, at).find('/') != std::string_view::npos) return true;
  if (!std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(at), IsUserChar)) return false;
  rest.remove_prefix(at + 1);
  return true;
}

std::optional<std::string_view> TakeHost(std::string_view& rest) {
  std::size_t end = 0;
  if (!rest.empty() && rest.front() == '[') {
    end = rest.find(']');
    if (end == std::string_view::npos || end == 1) return std::nullopt;
    if (!std::all_of(rest.begin() + 1, rest.begin() + static_cast<std::ptrdiff_t>(end), IsIpv6Char)) {
      return std::nullopt;
    }
    ++end;
  } else {
    while (end < rest.size() && IsHostChar(rest[end])) ++end;
    if (end == 0) return std::nullopt;
  }
  const auto host = rest.substr(0, end);
  rest.remove_prefix(end);
  return host;
}

std::optional<std::uint16_t> TakePort(std::string_view& rest) {
  if (rest.empty() || rest.front() != ':') return std::uint16_t{0};
  rest.remove_prefix(1);
  std::size_t end = 0;
  unsigned long value = 0;
  while (end < rest.size() && IsDigit(rest[end])) {
    value = value * 10 + static_cast<unsigned long>(rest[end] - '0');
    if (value > 65535) return std::nullopt;
    ++end;
  }
  if (end == 0 || value == 0) return std::nullopt;
  rest.remove_prefix(end);
  return static_cast<std::uint16_t>(value);
}

std::string SiteOf(const TSiteUrl& url) {
  return Lower(url.port == 0 ? url.host : fmt::format("{}:{}", url.host, url.port));
}

// "*" + what follows each ".", from the left, each followed by `suffix`.
void AddWildcards(std::vector<std::string>& out, std::string_view name, std::string_view suffix) {
  for (auto dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
    out.push_back(fmt::format("*{}{}", name.substr(dot + 1), suffix));
  }
}

// Sandboxed frames and local files send this instead of an origin; it names no site.
constexpr std::string_view OpaqueOrigin = "null";

}  // namespace

bool IsMacAddress(std::string_view text) {
  for (std::size_t at = 0; at + 17 <= text.size(); ++at) {
    if (IsMacAt(text, at)) return true;
  }
  return false;
}

std::optional<TSiteUrl> SplitSiteUrl(std::string_view value) {
  std::string_view rest = value;
  if (!SkipScheme(rest) || !SkipUser(rest)) return std::nullopt;
  const auto host = TakeHost(rest);
  if (!host) return std::nullopt;
  const auto port = TakePort(rest);
  if (!port || (!rest.empty() && rest.front() != '/')) return std::nullopt;
  return TSiteUrl{std::string(*host), *port};
}

std::string SiteText(std::string_view value) {
  if (value == OpaqueOrigin || IsMacAddress(value)) return {};
  const auto url = SplitSiteUrl(value);
  return url ? SiteOf(*url) : std::string();
}

std::vector<std::string> SiteCandidates(std::string_view value) {
  if (value.empty() || value == OpaqueOrigin) return {};
  if (IsMacAddress(value)) return {std::string(value)};
  const auto url = SplitSiteUrl(value);
  if (!url) return {Lower(value)};

  const std::string site = SiteOf(*url);
  const std::string host = Lower(url->host);
  std::vector<std::string> out{site, host + ":*"};
  AddWildcards(out, site, "");
  AddWildcards(out, host, ":*");
  return out;
}

}  // namespace kestrane
