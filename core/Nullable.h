#pragma once
// Fields of spooler, printer-query and Bluetooth records that may or may not be known, and the JSON
// writers that spell an unknown value the same way in every reply (null).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/DateTime.h"
#include "core/Exceptions.h"
#include "core/Json.h"

namespace kestrane {

[[noreturn]] void ThrowNoValue();

template <typename T>
class TNullable {
 public:
  TNullable() = default;
  static TNullable CreateValue(T value) {
    TNullable nullable;
    nullable.SetValue(std::move(value));
    return nullable;
  }

  bool HasValue() const { return hasValue_; }
  void SetValue(T value) {
    value_ = std::move(value);
    hasValue_ = true;
  }
  void Clear() { hasValue_ = false; }
  // Throws Exception "Variable has no value" when empty.
  const T& GetValue() const {
    if (!hasValue_) ThrowNoValue();
    return value_;
  }

 private:
  bool hasValue_ = false;
  T value_{};
};

using TNullableString = TNullable<std::string>;
using TNullableBoolean = TNullable<bool>;
using TNullableDateTime = TNullable<TInstant>;
using TNullableLongWord = TNullable<std::uint32_t>;
using TNullableWord = TNullable<std::uint16_t>;

using TNullableStringArray = std::vector<TNullableString>;
using TNullableUInt16Array = std::vector<TNullableWord>;

// Each adds exactly one member: the value, or null when it is empty.
void AddNullableString(Json& object, std::string_view name, const TNullableString& value);
void AddNullableBoolean(Json& object, std::string_view name, const TNullableBoolean& value);
// The UTC text yyyy-mm-ddThh:nn:ss.zzzZ.
void AddNullableDateTime(Json& object, std::string_view name, const TNullableDateTime& value);
void AddNullableLongWord(Json& object, std::string_view name, const TNullableLongWord& value);
void AddNullableWord(Json& object, std::string_view name, const TNullableWord& value);

// Always add the member: an array of the elements that hold a value, in order ([] when none do).
void AddNullableStringArray(Json& object, std::string_view name, const TNullableStringArray& values);
void AddNullableWordArray(Json& object, std::string_view name, const TNullableUInt16Array& values);

}  // namespace kestrane
