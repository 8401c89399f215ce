/*
 * Small text helpers: trimming of spaces, splitting at the first separator, escaping for WQL
 * string literals, a dotted IPv4 test, and the request target of a URI parsed with Boost.URL.
 */
#include "core/TextUtils.h"

#include <boost/url/parse.hpp>

namespace kestrane {

std::string TrimLeftSpaces(std::string_view text) {
  // Only the space character is trimmed; tabs and line ends stay.
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string{} : std::string(text.substr(first));
}

std::string TrimRightSpaces(std::string_view text) {
  const auto last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string{} : std::string(text.substr(0, last + 1));
}

std::string TrimSpaces(std::string_view text) { return TrimLeftSpaces(TrimRightSpaces(text)); }

std::string_view BoolToText(bool value) { return value ? "true" : "false"; }

std::pair<std::string, std::string> SplitFirst(std::string_view text, std::string_view separator) {
  // An empty separator never matches, so the whole text comes back with an empty rest.
  const auto at = separator.empty() ? std::string_view::npos : text.find(separator);
  // Without a separator the rest is empty, just as with a separator at the very end: "a" and "a="
  // both give rest "".
  if (at == std::string_view::npos) return {std::string(text), std::string{}};
  return {std::string(text.substr(0, at)), std::string(text.substr(at + separator.size()))};
}

std::pair<std::string, std::string> SplitTrimmed(std::string_view text, std::string_view separator) {
  auto [head, rest] = SplitFirst(text, separator);
  return {TrimSpaces(head), TrimSpaces(rest)};
}

std::string TextBefore(std::string_view text, std::string_view separator) {
  return SplitFirst(text, separator).first;
}

std::string TextAfter(std::string_view text, std::string_view separator) {
  return SplitFirst(text, separator).second;
}

std::string EscapeWqlString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    // Backslash, single quote and double quote each get a backslash before them.
    if (c == '\\' || c == '\'' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

bool IsByteText(std::string_view text) {
  if (text.empty()) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Stops as soon as the value passes 255, so it cannot overflow; leading zeros are accepted, so
    // "007" is true and "256" is false.
    if (value > 255) return false;
  }
  return true;
}

bool IsIPv4Address(std::string_view text) {
  std::string rest(text);
  for (int part = 0; part < 3; ++part) {
    // Each part is trimmed of spaces; "1.2.3" fails because the fourth part is empty, and
    // "1.2.3.4.5" fails because the last part "4.5" is not a byte.
    auto [head, tail] = SplitTrimmed(rest, ".");
    if (!IsByteText(head)) return false;
    rest = std::move(tail);
  }
  return IsByteText(rest);
}

std::string GetUrlPath(std::string_view uri) {
  // Text starting with "/" is returned unchanged without parsing.
  if (!uri.empty() && uri.front() == '/') return std::string(uri);
  const auto parsed = boost::urls::parse_uri(uri);
  // Text that is not an absolute URI gives "".
  if (!parsed) return {};
  // The path and query, still percent-encoded.
  const auto target = parsed->encoded_target();
  // An authority without a path still asks for the root.
  if (target.empty() || target.front() != '/') return "/" + std::string(target);
  return std::string(target);
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kestrane
