/*
 * Chooses the proxy for one URL scheme from a proxy list. SplitEntries cuts the list at ";" and
 * white space. ChooseProxyForScheme scans the entries for a matching "scheme=" prefix, compared
 * without case, or falls back to the first bare entry. SplitHostPort then turns the chosen text
 * into host and port.
 */
#include "core/ProxyInfo.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace kestrane {

namespace {

std::vector<std::string_view> SplitEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = list.find_first_of("; \t\r\n", start);
    const std::size_t stop = end == std::string_view::npos ? list.size() : end;
    // Adjacent separators give empty spans, which are skipped: "a;; b" yields "a" and "b".
    if (stop > start) entries.push_back(list.substr(start, stop - start));
    start = stop + 1;
  }
  return entries;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // ASCII letters only; any other byte is compared as it is.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// host:port, [v6]:port or a bare host; an optional http:// prefix and trailing path are dropped.
void SplitHostPort(std::string_view value, std::string& host, std::int32_t& port) {
  if (const auto scheme = value.find("://"); scheme != std::string_view::npos) value.remove_prefix(scheme + 3);
  if (const auto slash = value.find('/'); slash != std::string_view::npos) value = value.substr(0, slash);
  if (const auto at = value.rfind('@'); at != std::string_view::npos) value.remove_prefix(at + 1);
  std::string_view portText;
  if (!value.empty() && value.front() == '[') {
    const auto close = value.find(']');
    // An unclosed bracket keeps the whole text as host with port 0.
    if (close == std::string_view::npos) {
      host = std::string(value);
      port = 0;
      return;
    }
    host = std::string(value.substr(1, close - 1));
    // "[::1]:3128" gives host "::1" and port 3128; "[::1]" alone leaves the port text empty, hence
    // 0.
    if (close + 1 < value.size() && value[close + 1] == ':') portText = value.substr(close + 2);
  } else if (const auto colon = value.find(':'); colon != std::string_view::npos) {
    host = std::string(value.substr(0, colon));
    portText = value.substr(colon + 1);
  } else {
    host = std::string(value);
  }
  port = 0;
  std::int32_t parsed = 0;
  // Empty, non-numeric or trailing text, or a value outside 1..65535, leaves 0: "proxy:abc" and
  // "proxy:70000" both give port 0.
  const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), parsed);
  if (error == std::errc{} && end == portText.data() + portText.size() && parsed > 0 && parsed <= 65535)
    port = parsed;
}

}  // namespace

void ChooseProxyForScheme(const std::string& scheme, TProxyInfo& info) {
  // Reset first, so the result of an earlier call never survives when no entry serves the scheme.
  info.Host.clear();
  info.Port = 0;
  std::string_view chosen;
  bool found = false;
  for (const std::string_view entry : SplitEntries(info.Proxy)) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      // Only the first bare entry is kept as a fallback; a later match for the scheme replaces it
      // and ends the scan. For "p1:80;https=p2:443", "https" picks p2:443 and "http" picks p1:80.
      if (!found) {
        chosen = entry;
        found = true;
      }
      continue;
    }
    // An entry for another scheme, such as "ftp=host:21", is neither chosen nor used as the
    // fallback.
    if (EqualsNoCase(entry.substr(0, equals), scheme)) {
      chosen = entry.substr(equals + 1);
      found = true;
      break;
    }
  }
  if (found) SplitHostPort(chosen, info.Host, info.Port);
}

}  // namespace kestrane
