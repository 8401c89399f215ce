/*
 * Parses the single condition a query may carry and tests row values against it. ParseWmiCondition
 * walks a string_view from left to right. SkipBlanks, Identifier and Literal each take the view by
 * reference and consume what they read from its front, so their call order is the grammar itself:
 * a property, then = or LIKE, then one quoted literal, then nothing else. Any other shape throws
 * EWmiQuery through Invalid. TWmiCondition::Matches compares a value's text either with WqlLike, a
 * pattern matcher built on ElementMatches and SetMatches, or by lower-cased equality.
 * EscapeWqlLike turns plain text into a pattern that WqlLike reads literally.
 */
#include "platform/wmi/WmiCondition.h"

#include <cctype>
#include <optional>

#include "core/TextUtils.h"

namespace kestrane {

namespace {

// Every parse failure goes through here, so every refusal message starts with "Invalid query: ".
[[noreturn]] void Invalid(std::string_view why) { throw EWmiQuery("Invalid query: " + std::string(why)); }

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
}

// For "Name = 'x'" this returns "Name" and leaves " = 'x'" in the view.
std::string Identifier(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_')) ++n;
  // Refuses an empty run, for example when the text starts with "=" or a quote, and refuses a name
  // that starts with a digit.
  if (n == 0 || std::isdigit(static_cast<unsigned char>(text[0]))) Invalid("a property name is expected");
  std::string name(text.substr(0, n));
  text.remove_prefix(n);
  return name;
}

// A quoted literal; inside it a backslash takes the next character as it is.
std::string Literal(std::string_view& text) {
  if (text.empty() || (text.front() != '"' && text.front() != '\'')) Invalid("a quoted text is expected");
  const char quote = text.front();
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      // A backslash as the very last character ends the loop, so the text is then reported as not
      // closed.
      if (++i == text.size()) break;
      value += text[i];
    } else if (c == quote) {
      // The closing quote is consumed along with the literal. For example, 'a\'b' rest yields a'b
      // and leaves " rest".
      text.remove_prefix(i + 1);
      return value;
    } else {
      value += c;
    }
  }
  Invalid("the quoted text is not closed");
}

char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The set that starts at pattern[at] == '['; nothing when it is not closed (then '[' is literal).
std::optional<bool> SetMatches(std::string_view pattern, std::size_t at, char c, std::size_t& end) {
  // A ']' directly after '[' or '[^' is a member of the set, not its end, because the check for
  // the end needs i > first.
  std::size_t i = at + 1;
  const bool negate = i < pattern.size() && pattern[i] == '^';
  if (negate) ++i;
  bool found = false;
  const std::size_t first = i;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == ']' && i > first) {
      end = i + 1;
      // A match inside "[^...]" gives false and a miss gives true.
      return found != negate;
    }
    // A '-' followed by ']' is not a range, so in "[a-]" both 'a' and '-' are members. Folding
    // applies to both ends, so "[A-Z]" matches 'q'.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      if (Fold(c) >= Fold(pattern[i]) && Fold(c) <= Fold(pattern[i + 2])) found = true;
      i += 2;
    } else if (Fold(c) == Fold(pattern[i])) {
      found = true;
    }
  }
  // Reached when no ']' follows. The caller then compares the '[' as an ordinary character.
  return std::nullopt;
}

// One pattern element against one character; `end` is where the next element starts.
bool ElementMatches(std::string_view pattern, std::size_t at, char c, std::size_t& end) {
  // '_' consumes exactly one character, whatever it is.
  if (pattern[at] == '_') {
    end = at + 1;
    return true;
  }
  if (pattern[at] == '[') {
    if (auto matched = SetMatches(pattern, at, c, end)) return *matched;
  }
  end = at + 1;
  return Fold(c) == Fold(pattern[at]);
}

}  // namespace

// Trace of "abc" against "a%c": 'a' matches, then '%' records (2,1). 'b' fails against 'c', so the
// match restarts with 'c' at text position 2, which matches. The pattern is exhausted, so the
// result is true.
bool WqlLike(std::string_view text, std::string_view pattern) {
  // Greedy with one back-track point (the last %): linear in practice, never exponential.
  std::size_t t = 0, p = 0;
  std::optional<std::pair<std::size_t, std::size_t>> star;  // (pattern after %, text position)
  while (t < text.size()) {
    std::size_t next = 0;
    if (p < pattern.size() && pattern[p] == '%') {
      // '%' consumes no text here. It only records where to resume if a later element fails.
      star = std::make_pair(p + 1, t);
      ++p;
    } else if (p < pattern.size() && ElementMatches(pattern, p, text[t], next)) {
      p = next;
      ++t;
    } else if (star) {
      // Retry the pattern after the last '%', with that '%' absorbing one more character of text.
      p = star->first;
      t = ++star->second;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  // Only trailing '%' can match an empty remainder, so "" matches "%" but not "_".
  return p == pattern.size();
}

std::string EscapeWqlLike(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // For example, "50%_off" becomes "50[%][_]off", and "[" becomes "[[]", whose first ']' closes
    // the set. A ']' outside any set is already literal and passes through unchanged.
    if (c == '%' || c == '_' || c == '[') {
      escaped += '[';
      escaped += c;
      escaped += ']';
    } else {
      escaped += c;
    }
  }
  return escaped;
}

bool TWmiCondition::Matches(const TWmiValue& value) const {
  const std::string* text = value.AsText();
  // A value that holds no text, such as a number, boolean or null, matches nothing, even with "=".
  if (!text) return false;
  return Like ? WqlLike(*text, Literal) : LowerAscii(*text) == LowerAscii(Literal);
}

TWmiCondition ParseWmiCondition(std::string_view where) {
  TWmiCondition condition;
  SkipBlanks(where);
  condition.Property = Identifier(where);
  SkipBlanks(where);
  if (!where.empty() && where.front() == '=') {
    where.remove_prefix(1);
  } else {
    // Reading four characters of a shorter remainder gives a shorter keyword, which is then
    // refused.
    const std::string keyword = LowerAscii(where.substr(0, 4));
    // The keyword must be followed by whitespace, so "LIKE'x'" and "LIKEx" are both refused.
    if (keyword != "like" || where.size() < 5 || !std::isspace(static_cast<unsigned char>(where[4])))
      Invalid("only = and LIKE are understood");
    condition.Like = true;
    where.remove_prefix(4);
  }
  SkipBlanks(where);
  condition.Literal = Literal(where);
  SkipBlanks(where);
  // Anything after the literal is refused, for example a second clause joined with AND.
  if (!where.empty()) Invalid("unexpected text after the condition");
  return condition;
}

}  // namespace kestrane
