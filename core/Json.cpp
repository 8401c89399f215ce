/*
 * Provides the one-line wire writer and the typed readers over nlohmann's ordered_json. Write
 * walks the tree recursively, writing containers, null and booleans itself and leaving numbers and
 * strings that need escaping to the library's dump. Every reader goes through Member, which finds
 * a key only in an object, and falls back when the member is absent or of another kind. ParseJson
 * bounds nesting with a parser callback.
 */
#include "core/Json.h"

#include <algorithm>
#include <cmath>

namespace kestrane {

namespace {

// Printable ASCII other than the quote and the backslash is written as it is by any JSON writer: most
// names and texts of the wire need no serializer, which would be set up anew for each of them.
bool NeedsNoEscaping(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
}

void WriteString(std::string_view text, std::string& out) {
  if (!NeedsNoEscaping(text)) {
    // Indent -1 keeps the output on one line; the replace handler turns invalid UTF-8 into U+FFFD
    // instead of throwing.
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

void Write(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += "{ ";
      bool first = true;
      // ordered_json keeps members in insertion order, so they are written in that order.
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        WriteString(name, out);
        out += " : ";
        Write(member, out);
      }
      out += " }";
      return;
    }
    case Json::value_t::array: {
      // Arrays take no inner spaces, unlike objects: [1, 2] but { "a" : 1 }.
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        Write(element, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      WriteString(value.get_ref<const std::string&>(), out);
      return;
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    default:
      // Integers and floating-point numbers reach this branch and are formatted as dump writes
      // them.
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

const Json* Member(const Json& object, std::string_view key) {
  // An array, string or null has no members, so every reader returns its fallback for it.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Json ParseJson(std::string_view text, int maxDepth) {
  // The depth a container's start is reported with is the number of containers around it.
  const Json::parser_callback_t refuseDeep = [maxDepth](int depth, Json::parse_event_t event, Json&) {
    // With maxDepth 2, the first "[" is reported at depth 0 and the second at depth 1; a third, at
    // depth 2, throws.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) && depth >= maxDepth)
      throw Json::parse_error::create(101, 0, "JSON nested deeper than " + std::to_string(maxDepth) + " levels", nullptr);
    return true;
  };
  return Json::parse(text, refuseDeep);
}

std::string WriteJsonLine(const Json& value) {
  std::string out;
  Write(value, out);
  return out;
}

std::string JsonString(const Json& object, std::string_view key, std::string_view fallback) {
  const Json* member = Member(object, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string(fallback);
}

std::optional<std::int64_t> JsonWholeNumber(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // An unsigned value above INT64_MAX, such as 2^64-1, gives nothing rather than wrapping to a
    // negative number.
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // Pages write 5.0 where they mean 5; a whole number is that number whatever its spelling.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^63 is the first double past INT64_MAX; every double below it converts exactly.
    constexpr double kPastInt64 = 9223372036854775808.0;
    // 5.0 gives 5, while 5.5 fails the trunc test; NaN fails the equality test, and an infinity
    // fails the range test.
    if (std::trunc(number) == number && number >= -kPastInt64 && number < kPastInt64)
      return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

std::int64_t JsonInt(const Json& object, std::string_view key, std::int64_t fallback) {
  const Json* member = Member(object, key);
  if (member == nullptr) return fallback;
  return JsonWholeNumber(*member).value_or(fallback);
}

std::int32_t JsonInt32(const Json& object, std::string_view key, std::int32_t fallback) {
  const std::int64_t value = JsonInt(object, key, fallback);
  // 3000000000 lies outside the 32-bit range, so it yields the fallback rather than a truncated
  // value.
  return value < INT32_MIN || value > INT32_MAX ? fallback : static_cast<std::int32_t>(value);
}

bool JsonIsFraction(const Json& object, std::string_view key) {
  const Json* member = Member(object, key);
  if (member == nullptr || !member->is_number_float()) return false;
  const double value = member->get<double>();
  // 2.5 gives true, 2.0 false; infinities and NaN give false.
  return std::isfinite(value) && std::trunc(value) != value;
}

double JsonDouble(const Json& object, std::string_view key, double fallback) {
  const Json* member = Member(object, key);
  // Integer members are accepted too and converted to double.
  return member != nullptr && member->is_number() ? member->get<double>() : fallback;
}

bool JsonBool(const Json& object, std::string_view key, bool fallback) {
  const Json* member = Member(object, key);
  return member != nullptr && member->is_boolean() ? member->get<bool>() : fallback;
}

Json JsonObject(const Json& object, std::string_view key) {
  const Json* member = Member(object, key);
  return member != nullptr && member->is_object() ? *member : Json::object();
}

Json JsonArray(const Json& object, std::string_view key) {
  const Json* member = Member(object, key);
  return member != nullptr && member->is_array() ? *member : Json::array();
}

bool JsonHas(const Json& object, std::string_view key) { return Member(object, key) != nullptr; }

}  // namespace kestrane
