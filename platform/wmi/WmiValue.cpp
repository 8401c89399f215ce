/*
 * Renders stored values as text and looks up an object's properties. Text works by testing each
 * alternative in turn and recursing through arrays, while instants use a fixed timestamp layout.
 * TWmiObject keeps properties in insertion order, and both Value and Lines follow that order.
 */
#include "platform/wmi/WmiValue.h"

#include <fmt/format.h>
#include <strings.h>

namespace kestrane {

namespace {

// Four-digit year, then two-digit month, day, hour, minute and second, then a dot, six digits of
// microseconds and "+000". Anything finer than a microsecond is dropped by the floor.
std::string InstantText(TInstant instant) {
  using namespace std::chrono;
  const auto us = floor<microseconds>(instant);
  const auto day = floor<days>(us);
  const year_month_day date{day};
  const hh_mm_ss time{us - day};
  return fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}.{:06d}+000", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), static_cast<int>(time.seconds().count()),
                     static_cast<int>(time.subseconds().count()));
}

}  // namespace

TWmiValue TWmiValue::Array(TArray elements) {
  TWmiValue value;
  value.data_ = std::move(elements);
  return value;
}

TWmiValue TWmiValue::TextArray(const std::vector<std::string>& texts) {
  return Array(TArray(texts.begin(), texts.end()));
}

const TWmiValue::TArray& TWmiValue::Elements() const {
  // A non-array value yields this shared empty array.
  static const TArray none;
  const TArray* elements = std::get_if<TArray>(&data_);
  return elements ? *elements : none;
}

std::string TWmiValue::Text() const {
  // Null reads "<null>" and booleans read "True" or "False". Arrays are joined recursively inside
  // brackets, such as "[6,31]".
  if (IsNull()) return "<null>";
  if (const bool* b = AsBoolean()) return *b ? "True" : "False";
  if (const std::int64_t* i = AsInteger()) return std::to_string(*i);
  if (const std::string* s = AsText()) return *s;
  if (const TInstant* t = AsInstant()) return InstantText(*t);
  std::string text = "[";
  const TArray& elements = Elements();
  for (std::size_t i = 0; i < elements.size(); ++i) text += (i ? "," : "") + elements[i].Text();
  return text + "]";
}

const TWmiValue& TWmiObject::Value(std::string_view name) const {
  static const TWmiValue null;
  for (const auto& [property, value] : properties_)
    if (property.size() == name.size() && strncasecmp(property.data(), name.data(), name.size()) == 0) return value;
  return null;
}

std::vector<std::string> TWmiObject::Lines() const {
  std::vector<std::string> lines;
  // One "name=value" line per property, such as "Name=Office".
  for (const auto& [property, value] : properties_) lines.push_back(property + "=" + value.Text());
  return lines;
}

}  // namespace kestrane
