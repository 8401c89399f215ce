#pragma once
// Values of the printer queries: null, a scalar (Boolean, integer, text, instant) or an array of values.
// The provider hands them over typed, so nothing is lost between the spooler and the converters; the
// text form exists for logs and for callers that only show a value.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/DateTime.h"

namespace kestrane {

class TWmiValue {
 public:
  using TArray = std::vector<TWmiValue>;

  TWmiValue() = default;  // null
  TWmiValue(bool value) : data_(value) {}
  TWmiValue(std::int64_t value) : data_(value) {}
  TWmiValue(int value) : data_(static_cast<std::int64_t>(value)) {}
  TWmiValue(std::uint32_t value) : data_(static_cast<std::int64_t>(value)) {}
  TWmiValue(std::string value) : data_(std::move(value)) {}
  TWmiValue(const char* value) : data_(std::string(value)) {}
  TWmiValue(TInstant value) : data_(value) {}
  static TWmiValue Array(TArray elements);
  static TWmiValue TextArray(const std::vector<std::string>& texts);

  bool IsNull() const { return std::holds_alternative<std::monostate>(data_); }
  bool IsArray() const { return std::holds_alternative<TArray>(data_); }
  const bool* AsBoolean() const { return std::get_if<bool>(&data_); }
  const std::int64_t* AsInteger() const { return std::get_if<std::int64_t>(&data_); }
  const std::string* AsText() const { return std::get_if<std::string>(&data_); }
  const TInstant* AsInstant() const { return std::get_if<TInstant>(&data_); }
  // The elements of an array; empty for anything else.
  const TArray& Elements() const;

  // "<null>"; arrays "[" + element texts joined with "," + "]"; decimal numbers; True or False; texts
  // as they are; instants in the query language's UTC form yyyymmddhhnnss.uuuuuu+000.
  std::string Text() const;

 private:
  std::variant<std::monostate, bool, std::int64_t, std::string, TInstant, TArray> data_;
};

// One result object: a value per requested property, in the requested order.
class TWmiObject {
 public:
  void Add(std::string name, TWmiValue value) { properties_.emplace_back(std::move(name), std::move(value)); }
  // Names compare without regard to ASCII letter case, as the query language does; a property that
  // was not requested reads as null.
  const TWmiValue& Value(std::string_view name) const;
  const std::vector<std::pair<std::string, TWmiValue>>& Properties() const { return properties_; }
  // name=text, one line per property.
  std::vector<std::string> Lines() const;

 private:
  std::vector<std::pair<std::string, TWmiValue>> properties_;
};

using TWmiResult = std::vector<TWmiObject>;

}  // namespace kestrane
