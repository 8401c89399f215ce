/*
 * Turns query values, which may arrive as integers, booleans, instants, texts or arrays, into the
 * nullable record fields. Each public scalar converter first treats a null or an empty text as no
 * value through IsWmiNull. It then takes the value's native form when there is one, and otherwise
 * parses the value's text. Integer feeds the range check in Unsigned, ParseWmiDateTime reads the
 * text field by field at fixed positions, and List applies a per-element converter to arrays. A
 * failure raises EConvertError carrying the offending text or position.
 */
#include "printing/queries/WmiConverters.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <limits>

namespace kestrane {

namespace {

[[noreturn]] void InvalidInteger(const TWmiValue& value) {
  throw EConvertError(fmt::format("\"{}\" is an invalid integer", value.Text()));
}

// A native integer is returned as is. A text must be an optional '+' followed by decimal digits
// that fill the whole text, so "+12" gives 12, while "", "+", " 12" and "12x" fail. A value that
// is neither an integer nor a text fails too.
std::int64_t Integer(const TWmiValue& value) {
  if (const std::int64_t* integer = value.AsInteger()) return *integer;
  const std::string* text = value.AsText();
  if (!text) InvalidInteger(value);
  std::int64_t number = 0;
  const char* first = text->data();
  const char* last = first + text->size();
  // from_chars rejects a leading '+', so it is stepped over here.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, number, 10);
  // first == last catches both an empty text and a text that was only "+".
  if (first == last || error != std::errc() || end != last) InvalidInteger(value);
  return number;
}

template <typename T>
TNullable<T> Unsigned(const TWmiValue& value) {
  if (IsWmiNull(value)) return {};
  const std::int64_t number = Integer(value);
  // For uint16_t, 65535 passes, while 65536 and -1 fail with the invalid-integer message.
  if (number < 0 || number > static_cast<std::int64_t>(std::numeric_limits<T>::max())) InvalidInteger(value);
  return TNullable<T>::CreateValue(static_cast<T>(number));
}

[[noreturn]] void PatternMismatch(std::string_view text, std::size_t at) {
  // Past the end of the text the found character is empty. The position is reported one-based, so
  // index 4 shows as position 5.
  const std::string found = at < text.size() ? std::string(1, text[at]) : std::string();
  throw EConvertError(fmt::format("Pattern mismatch char \"{}\" at position {}.", found, at + 1));
}

// Reads exactly count digits from index at, so "0930" at 0 with count 2 gives 9. Running past the
// end or meeting a non-digit raises PatternMismatch at that index.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int number = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) PatternMismatch(text, i);
    number = number * 10 + (text[i] - '0');
  }
  return number;
}

// Layout: year at 0–3, month 4–5, day 6–7, hours 8–9, minutes 10–11, seconds 12–13. Then an
// optional '.' with one to six digits, then an optional sign with exactly three offset digits, and
// nothing after. The shape is checked before the values.
TInstant ParseWmiDateTime(std::string_view text) {
  using namespace std::chrono;
  const year_month_day date{year(Digits(text, 0, 4)), month(static_cast<unsigned>(Digits(text, 4, 2))),
                            day(static_cast<unsigned>(Digits(text, 6, 2)))};
  const int h = Digits(text, 8, 2), n = Digits(text, 10, 2), s = Digits(text, 12, 2);
  std::size_t at = 14;
  microseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    std::size_t digits = 0;
    // At most six fraction digits are taken. A seventh is left in place and then fails the sign
    // check below.
    while (at + 1 + digits < text.size() && digits < 6 &&
           std::isdigit(static_cast<unsigned char>(text[at + 1 + digits])))
      ++digits;
    if (digits == 0) PatternMismatch(text, at + 1);
    int value = Digits(text, at + 1, digits);
    // Scales the fraction to microseconds: ".5" gives 500000 and ".123" gives 123000.
    for (std::size_t i = digits; i < 6; ++i) value *= 10;
    fraction = microseconds(value);
    at += 1 + digits;
  }
  minutes offset{0};
  if (at < text.size()) {
    if (text[at] != '+' && text[at] != '-') PatternMismatch(text, at);
    // Exactly three digits are required, so a text ending "+60" fails at the position past its
    // end.
    const int value = Digits(text, at + 1, 3);
    offset = minutes(text[at] == '-' ? -value : value);
    at += 4;
  }
  if (at < text.size()) PatternMismatch(text, at);
  // A text of the right shape can still hold a month 13, a day the month lacks, hour 24 or second
  // 60; those are refused here.
  if (!date.ok() || h > 23 || n > 59 || s > 59)
    throw EConvertError(fmt::format("\"{}\" is not a valid date and time", text));
  // The text is the wall-clock time at the given offset east of UTC.
  return sys_days(date) + hours(h) + minutes(n) + seconds(s) + fraction - offset;
}

// A null value or an empty text gives an empty list, and a scalar gives a list of one. Null array
// elements become a default Element, which has no value, without calling convert.
template <typename Element, typename Convert>
std::vector<Element> List(const TWmiValue& value, Convert convert) {
  std::vector<Element> list;
  if (IsWmiNull(value)) return list;
  if (!value.IsArray()) {
    list.push_back(convert(value));
    return list;
  }
  // Only IsNull is checked per element, so an empty-text element reaches convert. For words it
  // becomes no value through WmiToNullableWord.
  for (const TWmiValue& element : value.Elements()) list.push_back(element.IsNull() ? Element() : convert(element));
  return list;
}

}  // namespace

bool IsWmiNull(const TWmiValue& value) {
  const std::string* text = value.AsText();
  return value.IsNull() || (text && text->empty());
}

TNullableWord WmiToNullableWord(const TWmiValue& value) { return Unsigned<std::uint16_t>(value); }

TNullableLongWord WmiToNullableLongWord(const TWmiValue& value) { return Unsigned<std::uint32_t>(value); }

TNullableString WmiToNullableString(const TWmiValue& value) {
  if (IsWmiNull(value)) return {};
  const std::string* text = value.AsText();
  // A value that is not text, such as an integer, is kept as its Text() rendering.
  return TNullableString::CreateValue(text ? *text : value.Text());
}

TNullableBoolean WmiToNullableBoolean(const TWmiValue& value) {
  if (IsWmiNull(value)) return {};
  if (const bool* b = value.AsBoolean()) return TNullableBoolean::CreateValue(*b);
  // Any nonzero integer is true, so 2 gives true.
  if (const std::int64_t* i = value.AsInteger()) return TNullableBoolean::CreateValue(*i != 0);
  if (const std::string* text = value.AsText()) {
    try {
      return TNullableBoolean::CreateValue(TextToBool(*text));
    } catch (const EConvertError&) {  // reworded below, as every query value failure is
    }
  }
  throw EConvertError(fmt::format("\"{}\" is not a valid boolean.", value.Text()));
}

TNullableDateTime WmiToNullableDateTime(const TWmiValue& value) {
  if (IsWmiNull(value)) return {};
  // A native instant is used directly; anything else has its Text() rendering parsed.
  if (const TInstant* instant = value.AsInstant()) return TNullableDateTime::CreateValue(*instant);
  return TNullableDateTime::CreateValue(ParseWmiDateTime(value.Text()));
}

TNullableUInt16Array WmiToWordArray(const TWmiValue& value) {
  // One element outside 0..65535 throws and fails the whole list.
  return List<TNullableWord>(value, [](const TWmiValue& element) { return WmiToNullableWord(element); });
}

TNullableStringArray WmiToStringArray(const TWmiValue& value) {
  // Inside a list an empty text is an element like any other.
  return List<TNullableString>(value, [](const TWmiValue& element) {
    const std::string* text = element.AsText();
    return TNullableString::CreateValue(text ? *text : element.Text());
  });
}

}  // namespace kestrane
