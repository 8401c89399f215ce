/*
 * Parses setting text strictly. Integers go through std::from_chars after one leading plus is
 * removed. Booleans are "true"/"false" in any case, or else a decimal number that counts as true
 * when it holds any digit other than zero. TryTextToInt reports failure as nullopt; the other two
 * functions raise EConvertError quoting the text.
 */
#include "core/Convert.h"

#include <charconv>
#include <string>

#include "core/TextUtils.h"

namespace kestrane {

namespace {

// Sign, digits, at most one point with digits on at least one side of it.
bool IsDecimalNumber(std::string_view text) {
  // Only one leading sign is skipped, so "+-1" fails on its second sign.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  bool digit = false;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  // At least one digit is required, so "", "+" and "." are rejected while ".5" and "5." pass.
  return digit;
}

}  // namespace

std::optional<std::int32_t> TryTextToInt(std::string_view text) {
  // from_chars accepts a leading minus but not a plus, so one plus is stripped here; the check
  // that follows stops "+-5" from parsing as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Out-of-range values and trailing text such as "12a" or "1.0" both give nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int32_t TextToInt(std::string_view text) {
  if (const auto value = TryTextToInt(text)) return *value;
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

bool TextToBool(std::string_view text) {
  const auto lower = LowerAscii(text);
  if (lower == "true") return true;
  if (lower == "false") return false;
  // Any digit other than 0 makes the value true: "0.0" and "-0" are false, "0.5" is true.
  if (IsDecimalNumber(text)) return text.find_first_not_of("+-0.") != std::string_view::npos;
  throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
}

}  // namespace kestrane
