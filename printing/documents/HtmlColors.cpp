/*
 * Reads a web colour from the front of a text: an optional "#", then the whole run of identifier
 * characters, which must be three or six hexadecimal digits. The run's length is reported even
 * when the fallback is returned.
 */
#include "printing/documents/HtmlColors.h"

namespace kestrane {
namespace {

bool IsIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

TColor ParseHtmlColor(std::string_view text, int& length, TColor fallback) {
  length = 0;
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::size_t kept = 0;
  while (kept < text.size() && IsIdentifierChar(text[kept])) ++kept;
  text = text.substr(0, kept);
  length = static_cast<int>(kept);
  // The length is already set here, so "#12345" reports 5 and still gives the fallback.
  if (kept != 3 && kept != 6) return fallback;
  int digits[6] = {};
  for (std::size_t i = 0; i < kept; ++i) {
    digits[i] = HexValue(text[i]);
    if (digits[i] < 0) return fallback;
  }
  // A short colour doubles each digit: f80 is ff8800.
  const auto channel = [&](int index) {
    // Six digits: "3a" gives 3*16+10 = 58. Three digits: "a" gives 10*17 = 170, the same as "aa".
    return kept == 6 ? digits[2 * index] * 16 + digits[2 * index + 1] : digits[index] * 17;
  };
  return static_cast<TColor>(channel(0)) | static_cast<TColor>(channel(1)) << 8 |
         static_cast<TColor>(channel(2)) << 16;
}

}  // namespace kestrane
