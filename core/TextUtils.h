#pragma once
// Small text helpers shared by the request handlers, the printer queries and the server.

#include <string>
#include <string_view>
#include <utility>

namespace kestrane {

// Only the character 32 counts as a blank: tabs and line breaks are data.
std::string TrimLeftSpaces(std::string_view text);
std::string TrimRightSpaces(std::string_view text);
std::string TrimSpaces(std::string_view text);

std::string_view BoolToText(bool value);

// (text before the first separator, text after it); without a separator (whole text, "").
std::pair<std::string, std::string> SplitFirst(std::string_view text, std::string_view separator);
// SplitFirst with both parts passed through TrimSpaces.
std::pair<std::string, std::string> SplitTrimmed(std::string_view text, std::string_view separator);
std::string TextBefore(std::string_view text, std::string_view separator);
std::string TextAfter(std::string_view text, std::string_view separator);

// For a single- or double-quoted query string literal: backslashes doubled, then quotes escaped.
std::string EscapeWqlString(std::string_view text);

// Decimal digits only, value 0 to 255, leading zeros allowed.
bool IsByteText(std::string_view text);
// Dotted IPv4 literal; blanks around the four parts are accepted.
bool IsIPv4Address(std::string_view text);

// The path and query of a request target: "/..." targets unchanged, absolute URLs parsed.
// Text that is neither gives "".
std::string GetUrlPath(std::string_view uri);

// ASCII lower case; identity values and keys are ASCII.
std::string LowerAscii(std::string_view text);

}  // namespace kestrane
