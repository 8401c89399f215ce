#pragma once
// JSON as the system speaks it: ordered documents, the one-line wire writer, and typed readers with
// defaults for data that pages send (a missing key or another JSON kind gives the default; never throws).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrane {

using Json = nlohmann::ordered_json;

// How deeply JSON from outside may nest. Each level is a node on the heap, so a short text of brackets
// would otherwise cost far more memory than its size.
constexpr int kMaxJsonDepth = 256;

// Json::parse for text from pages and files they send: nesting deeper than maxDepth levels fails with a
// Json::parse_error as any other syntax error does, as soon as the parser reaches the level, so the
// tree never grows past it.
Json ParseJson(std::string_view text, int maxDepth = kMaxJsonDepth);

// "{ " + members joined by ", " + " }", member = "name" : value; "{}" for an empty object;
// "[" + elements joined by ", " + "]". Strings use standard escaping; invalid UTF-8 becomes U+FFFD.
std::string WriteJsonLine(const Json& value);

std::string JsonString(const Json& object, std::string_view key, std::string_view fallback = {});
// The value as a whole number, also when written with a fraction of zero (5.0 or 2e3); nothing for a
// fraction, another kind or a number outside the 64-bit range. Every integer the system reads goes
// through it, so that a number means the same wherever it is sent.
std::optional<std::int64_t> JsonWholeNumber(const Json& value);
// A whole number, also when written with a fraction of zero (5.0); a fractional number is another kind.
std::int64_t JsonInt(const Json& object, std::string_view key, std::int64_t fallback = 0);
// JsonInt for a 32-bit field: a number outside its range is the fallback, as a missing one is.
std::int32_t JsonInt32(const Json& object, std::string_view key, std::int32_t fallback);
// True when the member is a number with a fractional part: where an integer with a valid range is
// asked, such a value is refused with that range's text rather than taken as the default.
bool JsonIsFraction(const Json& object, std::string_view key);
double JsonDouble(const Json& object, std::string_view key, double fallback = 0.0);
bool JsonBool(const Json& object, std::string_view key, bool fallback = false);
// The member when it is an object, else an empty object.
Json JsonObject(const Json& object, std::string_view key);
// The member when it is an array, else an empty array.
Json JsonArray(const Json& object, std::string_view key);
bool JsonHas(const Json& object, std::string_view key);

}  // namespace kestrane
