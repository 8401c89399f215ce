/*
 * Tests the parser for single-comparison WHERE clauses and the LIKE matcher that evaluates them. A
 * clause must be one property, = or LIKE, and one quoted literal; anything else raises EWmiQuery.
 * The escape helpers from the text utilities are checked against both: an escaped name must parse
 * back unchanged, and an escaped LIKE text must match only itself.
 */
#include <gtest/gtest.h>

#include "core/TextUtils.h"
#include "platform/wmi/WmiCondition.h"

namespace kestrane {
namespace {

struct TParseCase {
  const char* Where;
  const char* Property;
  bool Like;
  const char* Literal;
};

TEST(WmiCondition, ReadsTheShapesTheAgentBuilds) {
  // Whitespace around the clause or the operator is allowed, the LIKE keyword is matched in either
  // case, and either quote character works. Backslash escapes are undone, so a\"b\\c\'d yields
  // a"b\c'd.
  const TParseCase cases[] = {
      {R"(Caption = "Office")", "Caption", false, "Office"},
      {R"(  Caption="Office"  )", "Caption", false, "Office"},
      {R"(Name LIKE "Kestrane Office 4200%")", "Name", true, "Kestrane Office 4200%"},
      {R"(Document like '%report.pdf%')", "Document", true, "%report.pdf%"},
      {R"(Caption = "a\"b\\c\'d")", "Caption", false, R"(a"b\c'd)"},
      {R"(Caption = '')", "Caption", false, ""},
  };
  for (const auto& c : cases) {
    const TWmiCondition condition = ParseWmiCondition(c.Where);
    EXPECT_EQ(condition.Property, c.Property) << c.Where;
    EXPECT_EQ(condition.Like, c.Like) << c.Where;
    EXPECT_EQ(condition.Literal, c.Literal) << c.Where;
  }
}

// A name escaped for a literal comes back unchanged, so no name can end the literal early.
TEST(WmiCondition, UnescapesWhatTheEscapingMade) {
  for (const std::string name :
       {"plain", R"(quote"inside)", "it's", R"(back\slash)", R"(\" OR Name LIKE "%)", R"(trailing\)", "ünïcode ☃"}) {
    for (const char* quote : {"\"", "'"}) {
      const std::string where = std::string("Caption = ") + quote + EscapeWqlString(name) + quote;
      EXPECT_EQ(ParseWmiCondition(where).Literal, name) << where;
    }
  }
}

TEST(WmiCondition, RefusesEveryOtherShape) {
  // Rejected shapes include chained conditions, unquoted or unterminated literals, other
  // operators, parentheses, LIKE with no space before the quote, a name starting with a digit,
  // trailing text, and a final backslash that escapes the closing quote.
  for (const char* where :
       {"", "Caption", R"(Caption = "x" OR Name LIKE "%")", R"(Caption = "x" AND 1=1)", "Caption = x",
        R"(Caption == "x")", R"(Caption <> "x")", R"(Caption = "x)", R"((Caption = "x"))", R"(Caption LIKE"x")",
        R"(1Caption = "x")", R"(Caption = "x" --)", R"(Caption = "x\)"}) {
    EXPECT_THROW(ParseWmiCondition(where), EWmiQuery) << where;
  }
}

struct TLikeCase {
  const char* Text;
  const char* Pattern;
  bool Matches;
};

TEST(WqlLike, MatchesLikeTheQueryLanguage) {
  // Matching ignores case. _ takes exactly one character, [...] takes a set or range and [^...]
  // its complement, and a [ with no closing bracket is taken literally. % matches the empty text
  // but _ does not.
  const TLikeCase cases[] = {
      {"report.pdf", "%report.pdf%", true},
      {"C:/jobs/Report.PDF (copy)", "%report.pdf%", true},
      {"report.pd", "%report.pdf%", false},
      {"Kestrane Office 4200,3,Linux x86_64", "Kestrane Office 4200%", true},
      {"Kestrane Office 42", "Kestrane Office 4200%", false},
      {"axb", "a_b", true},
      {"ab", "a_b", false},
      {"a_b", "a[_]b", true},
      {"axb", "a[_]b", false},
      {"100%", "100[%]", true},
      {"1000", "100[%]", false},
      {"x", "[a-z]", true},
      {"X", "[a-z]", true},
      {"5", "[^a-z]", true},
      {"x", "[^a-z]", false},
      {"[", "[", true},
      {"abcabd", "%ab_", true},
      {"", "%", true},
      {"", "_", false},
      {"mississippi", "%iss%ppi", true},
      {"mississippi", "%iss%ppx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WqlLike(c.Text, c.Pattern), c.Matches) << c.Text << " LIKE " << c.Pattern;
}

TEST(WqlLike, AnEscapedTextMatchesOnlyItself) {
  for (const std::string name : {"50%_off[1].pdf", "a_b", "%", "[x]"}) {
    const std::string pattern = "%" + EscapeWqlLike(name) + "%";
    EXPECT_TRUE(WqlLike("job " + name + " copy", pattern)) << name;
    std::string other = name;
    // Replacing each wildcard character with z gives a text that the unescaped pattern would still
    // match, so a false result shows the escaped characters are matched literally.
    for (char& c : other)
      if (c == '%' || c == '_' || c == '[') c = 'z';
    EXPECT_FALSE(WqlLike(other, pattern)) << name;
  }
}

// Long texts against many wildcards stay correct (and, being linear, finish).
TEST(WqlLike, ManyWildcardsOverALongText) {
  const std::string text(20000, 'a');
  EXPECT_FALSE(WqlLike(text, "%a%a%a%a%a%a%b"));
  EXPECT_TRUE(WqlLike(text + "b", "%a%a%a%a%a%a%b"));
}

}  // namespace
}  // namespace kestrane
