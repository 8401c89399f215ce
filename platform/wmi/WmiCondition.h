#pragma once
// The one condition shape the agent's own queries use: <property> = "literal" or <property> LIKE
// "pattern", single or double quoted, with backslash escapes. Anything else is refused rather than
// guessed at, so no text that reaches a condition can widen what a query selects.

#include <string>
#include <string_view>

#include "core/Exceptions.h"
#include "platform/wmi/WmiValue.h"

namespace kestrane {

// A query the provider refuses or cannot answer; the message says why.
class EWmiQuery : public Exception {
 public:
  using Exception::Exception;
};

struct TWmiCondition {
  std::string Property;
  bool Like = false;
  std::string Literal;  // unescaped

  // A text value equal to the literal, or matching the pattern; letter case is ignored (ASCII).
  bool Matches(const TWmiValue& value) const;
};

// EWmiQuery "Invalid query" for anything but the shape above.
TWmiCondition ParseWmiCondition(std::string_view where);

// The query language's LIKE: % any run, _ any one character, [abc] / [a-z] / [^...] one character of
// (or not of) a set; "[%]" is how a literal % is written. ASCII letter case is ignored.
bool WqlLike(std::string_view text, std::string_view pattern);

// A text made safe to put into a LIKE pattern: %, _ and [ each become a one-character set.
std::string EscapeWqlLike(std::string_view text);

}  // namespace kestrane
