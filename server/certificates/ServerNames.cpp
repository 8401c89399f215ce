#include "server/certificates/ServerNames.h"

#include <cctype>

namespace kestrane {

namespace {

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLdh(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

TAltName::TKind KindOf(std::string_view entry) {
  return IsDottedQuadAddress(entry) ? TAltName::TKind::IPv4 : TAltName::TKind::Dns;
}

}  // namespace

bool IsDottedQuadAddress(std::string_view text) {
  int parts = 0;
  std::size_t pos = 0;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (pos < text.size() && IsDecimalDigit(text[pos]) && digits < 4) {
      value = value * 10 + (text[pos] - '0');
      ++pos;
      ++digits;
    }
    // The digit loop stops at four digits, so a fourth one fails here: "1234.0.0.1" is refused,
    // while leading zeros pass ("010" reads as 10).
    if (digits == 0 || digits > 3 || value > 255) return false;
    ++parts;
    if (pos == text.size()) return parts == 4;
    // A dot after the fourth part, as in "1.2.3.4.", fails.
    if (text[pos] != '.' || parts == 4) return false;
    ++pos;
  }
}

bool IsDnsName(std::string_view text) {
  // A bare "*." is not stripped; its "*" then fails as a label.
  if (text.size() > 2 && text.substr(0, 2) == "*.") text.remove_prefix(2);
  if (text.empty() || text.size() > 253) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t dot = text.find('.', start);
    const std::string_view label = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty label catches doubled and trailing dots: "a..b" and "a." fail.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!IsLdh(c)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
  return false;
}

std::vector<std::string> ParseSanLines(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (IsDottedQuadAddress(line) || IsDnsName(line)) entries.emplace_back(line);
    // A CRLF ending leaves an empty line between CR and LF, which matches neither form and is
    // dropped.
    start = end + 1;
  }
  return entries;
}

std::vector<TAltName> ServerAltNames(const std::vector<std::string>& hostIPv4, const std::vector<std::string>& sanLines) {
  std::vector<TAltName> names{{TAltName::TKind::Dns, "localhost"}, {TAltName::TKind::IPv4, "127.0.0.1"}};
  for (const std::string& address : hostIPv4) {
    const std::string_view trimmed = TrimBlanks(address);
    if (IsDottedQuadAddress(trimmed)) names.push_back({TAltName::TKind::IPv4, std::string(trimmed)});
  }
  for (const std::string& line : sanLines) {
    // The lines are checked again, so entries from any source are filtered alike; KindOf tags a
    // dotted quad as IPv4.
    if (IsDottedQuadAddress(line) || IsDnsName(line)) names.push_back({KindOf(line), line});
  }
  return names;
}

}  // namespace kestrane
