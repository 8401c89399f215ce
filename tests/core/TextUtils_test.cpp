/*
 * Tests the text helpers: trimming that removes only the space character, splitting at the first
 * separator, WQL quoting, IPv4 and byte-text checks, taking path and query out of a URL, and bool
 * and int conversions that throw EConvertError on bad text.
 */
#include <gtest/gtest.h>

#include "core/Convert.h"
#include "core/TextUtils.h"

namespace kestrane {
namespace {

struct TrimCase {
  const char* text;
  const char* left;
  const char* right;
  const char* both;
};

TEST(TrimSpaces, RemovesOnlyTheSpaceCharacter) {
  // Only ' ' is removed: tab, CR and LF stay. Text that is all spaces trims to empty.
  const TrimCase cases[] = {
      {"  a b  ", "a b  ", "  a b", "a b"},
      {"\tab ", "\tab ", "\tab", "\tab"},
      {" ab\r\n", "ab\r\n", " ab\r\n", "ab\r\n"},
      {"    ", "", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TrimLeftSpaces(c.text), c.left);
    EXPECT_EQ(TrimRightSpaces(c.text), c.right);
    EXPECT_EQ(TrimSpaces(c.text), c.both);
  }
}

struct SplitCase {
  const char* text;
  const char* separator;
  const char* head;
  const char* rest;
  const char* trimmedHead;
  const char* trimmedRest;
};

TEST(SplitFirst, SplitsAtTheFirstSeparatorOnly) {
  // With no separator, the whole text is the head and the rest is empty. A two-character separator
  // such as "::" is removed whole. SplitTrimmed also trims spaces from both halves.
  const SplitCase cases[] = {
      {"a=b=c", "=", "a", "b=c", "a", "b=c"},
      {" key : value ", ":", " key ", " value ", "key", "value"},
      {"no separator", "=", "no separator", "", "no separator", ""},
      {"=start", "=", "", "start", "", "start"},
      {"end=", "=", "end", "", "end", ""},
      {"a::b", "::", "a", "b", "a", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitFirst(c.text, c.separator), std::make_pair(std::string(c.head), std::string(c.rest)));
    EXPECT_EQ(SplitTrimmed(c.text, c.separator),
              std::make_pair(std::string(c.trimmedHead), std::string(c.trimmedRest)));
    EXPECT_EQ(TextBefore(c.text, c.separator), c.head);
    EXPECT_EQ(TextAfter(c.text, c.separator), c.rest);
  }
}

// Worked example: for \' the backslash is doubled first, giving \\', and then the quote is
// escaped, giving \\\'. Done the other way round, the backslash added for the quote would be
// doubled too.
TEST(EscapeWqlString, DoublesBackslashesBeforeEscapingQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(a'b\c)", R"(a\'b\\c)"},
      {R"(say "hi")", R"(say \"hi\")"},
      {R"(\')", R"(\\\')"},
      {"plain", "plain"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(EscapeWqlString(text), escaped) << text;
}

struct Ipv4Case {
  const char* text;
  bool valid;
};

// Prints each row's text in quotes, so cases with spaces or empty text can be told apart in gtest
// output.
void PrintTo(const Ipv4Case& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class IsIPv4AddressTest : public testing::TestWithParam<Ipv4Case> {};

TEST_P(IsIPv4AddressTest, Classifies) { EXPECT_EQ(IsIPv4Address(GetParam().text), GetParam().valid); }

// Spaces around parts are allowed, but a trailing tab is not. Leading zeros are fine. A sign, hex,
// an empty part, a part over 255 or a wrong part count fails.
INSTANTIATE_TEST_SUITE_P(Texts, IsIPv4AddressTest,
                         testing::Values(Ipv4Case{"192.168.0.1", true}, Ipv4Case{" 10 . 0 .0. 255 ", true},
                                         Ipv4Case{"001.002.003.004", true}, Ipv4Case{"0.0.0.0", true},
                                         Ipv4Case{"1.2.3", false}, Ipv4Case{"1.2.3.4.5", false},
                                         Ipv4Case{"256.1.1.1", false}, Ipv4Case{"1.2.3.-4", false},
                                         Ipv4Case{"1..2.3", false}, Ipv4Case{"+1.2.3.4", false},
                                         Ipv4Case{"0x1.2.3.4", false}, Ipv4Case{"1.2.3.4\t", false},
                                         Ipv4Case{"", false}, Ipv4Case{"a.b.c.d", false}));

// Stricter than a part of an address: no spaces and no sign. The 20-digit row must fail rather
// than overflow.
TEST(IsByteText, AcceptsDecimalZeroTo255) {
  const Ipv4Case cases[] = {{"0", true},    {"255", true}, {"000255", true}, {"256", false},
                            {"", false},    {"-1", false}, {" 1", false},    {"99999999999999999999", false}};
  for (const auto& c : cases) EXPECT_EQ(IsByteText(c.text), c.valid) << c.text;
}

// A full URI gives its path and query with the fragment dropped. An authority with no path gives
// "/", even before a query. Text that is neither form gives an empty string.
TEST(GetUrlPath, GivesPathAndQueryOfBothForms) {
  const std::pair<const char*, const char*> cases[] = {
      {"/getClientAppInfo?x=1", "/getClientAppInfo?x=1"},
      {"/", "/"},
      {"https://localhost:28503/getInstances?a=b#frag", "/getInstances?a=b"},
      {"wss://127.0.0.1/setLMRQInstance", "/setLMRQInstance"},
      {"http://host", "/"},
      {"http://host?q=1", "/?q=1"},
      {"not a url", ""},
      {"", ""},
  };
  for (const auto& [uri, path] : cases) EXPECT_EQ(GetUrlPath(uri), path) << uri;
}

TEST(BoolToText, IsLowerCase) {
  EXPECT_EQ(BoolToText(true), "true");
  EXPECT_EQ(BoolToText(false), "false");
}

// Words are matched without case. For numbers, any nonzero value is true, including -3 and 2.5,
// and 0.0 is false.
TEST(TextToBool, AcceptsWordsAndNumbers) {
  const std::pair<const char*, bool> cases[] = {{"true", true},  {"TRUE", true}, {"False", false}, {"0", false},
                                                {"1", true},     {"-3", true},   {"0.0", false},   {"2.5", true}};
  for (const auto& [text, value] : cases) EXPECT_EQ(TextToBool(text), value) << text;
}

TEST(TextToBool, RejectsOtherText) {
  // Exponents, inf, nan, leading spaces and a lone dot are refused even though some would pass as
  // numbers elsewhere.
  for (const char* text : {"yes", "", "1e5", "inf", "nan", " true", "."}) {
    EXPECT_THROW(TextToBool(text), EConvertError) << text;
  }
  // The message quotes the rejected text.
  try {
    TextToBool("yes");
  } catch (const EConvertError& error) {
    EXPECT_STREQ(error.what(), "'yes' is not a valid boolean value");
  }
}

// One optional sign, decimal digits only, within 32 bits: 2147483648 is one past the maximum and
// gives nullopt. TextToInt throws EConvertError where TryTextToInt gives nullopt.
TEST(TextToInt, ReadsStrictDecimal32Bit) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"8080", 8080},          {"-12", -12},          {"+7", 7},         {"2147483647", 2147483647},
      {"2147483648", {}},      {"80a", {}},           {" 80", {}},       {"", {}},
      {"0x10", {}},            {"+-1", {}},           {"++1", {}},       {"1.0", {}}};
  for (const auto& [text, value] : cases) EXPECT_EQ(TryTextToInt(text), value) << text;
  EXPECT_EQ(TextToInt("16"), 16);
  EXPECT_THROW(TextToInt("sixteen"), EConvertError);
}

}  // namespace
}  // namespace kestrane
