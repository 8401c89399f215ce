/*
 * Writes TNullable fields into a JSON object so that an empty field appears as null. Each public
 * Add function forwards to one of two templates. AddMember handles a single value and applies a
 * conversion to it: the identity for strings, booleans and numbers, and ISO 8601 text for
 * instants. AddArray handles vectors and writes only the elements that hold a value.
 */
#include "core/Nullable.h"

namespace kestrane {

namespace {

template <typename T, typename ToJson>
void AddMember(Json& object, std::string_view name, const TNullable<T>& value, ToJson toJson) {
  // GetValue is reached only after HasValue is true, so ThrowNoValue cannot fire here; a member
  // already present under the same name is overwritten.
  object[std::string(name)] = value.HasValue() ? Json(toJson(value.GetValue())) : Json(nullptr);
}

template <typename T>
void AddArray(Json& object, std::string_view name, const std::vector<TNullable<T>>& values) {
  Json array = Json::array();
  for (const auto& value : values) {
    // Empty elements are dropped, not written as null, so positions shift: {"a", empty, "b"}
    // becomes ["a","b"].
    if (value.HasValue()) array.push_back(value.GetValue());
  }
  object[std::string(name)] = std::move(array);
}

// Identity conversion for the types Json accepts directly.
const auto Same = [](const auto& value) { return value; };

}  // namespace

// Called by TNullable::GetValue when the value is empty.
void ThrowNoValue() { throw Exception("Variable has no value"); }

void AddNullableString(Json& object, std::string_view name, const TNullableString& value) {
  AddMember(object, name, value, Same);
}

void AddNullableBoolean(Json& object, std::string_view name, const TNullableBoolean& value) {
  AddMember(object, name, value, Same);
}

void AddNullableDateTime(Json& object, std::string_view name, const TNullableDateTime& value) {
  AddMember(object, name, value, [](TInstant instant) { return DateTimeToISO8601(instant, true); });
}

void AddNullableLongWord(Json& object, std::string_view name, const TNullableLongWord& value) {
  AddMember(object, name, value, Same);
}

void AddNullableWord(Json& object, std::string_view name, const TNullableWord& value) {
  AddMember(object, name, value, Same);
}

void AddNullableStringArray(Json& object, std::string_view name, const TNullableStringArray& values) {
  AddArray(object, name, values);
}

void AddNullableWordArray(Json& object, std::string_view name, const TNullableUInt16Array& values) {
  AddArray(object, name, values);
}

}  // namespace kestrane
