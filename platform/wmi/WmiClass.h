#pragma once
// How one query class is answered: its rows come from the spooler, and each row gives the value of any
// property the class knows. A property without a getter is one the spooler has no fact for: null.

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/wmi/WmiValue.h"

namespace kestrane {

class TCupsConnection;

class IWmiRow {
 public:
  virtual ~IWmiRow() = default;
  // `property` is one the class knows (the provider checks before it asks).
  virtual TWmiValue Value(std::string_view property) = 0;
};

using TWmiRows = std::vector<std::unique_ptr<IWmiRow>>;

struct TWmiClass {
  std::string_view Name;
  bool (*Knows)(std::string_view property);
  TWmiRows (*Rows)(TCupsConnection& connection);
};

const TWmiClass& Win32PrinterClass();
const TWmiClass& Win32PrinterDriverClass();
const TWmiClass& Win32PrintJobClass();

template <typename Row>
struct TWmiProperty {
  std::string_view Name;
  TWmiValue (*Get)(Row&) = nullptr;
};

bool SameWmiName(std::string_view a, std::string_view b);

// A fact the spooler may leave out: null when it does.
inline TWmiValue WmiOptional(const std::optional<int>& value) { return value ? TWmiValue(*value) : TWmiValue(); }

template <typename Row>
const TWmiProperty<Row>* FindWmiProperty(std::span<const TWmiProperty<Row>> table, std::string_view name) {
  for (const auto& property : table)
    if (SameWmiName(property.Name, name)) return &property;
  return nullptr;
}

// The value of a known property of a row through its class's table.
template <typename Row>
TWmiValue WmiRowValue(std::span<const TWmiProperty<Row>> table, Row& row, std::string_view name) {
  const TWmiProperty<Row>* property = FindWmiProperty(table, name);
  return property && property->Get ? property->Get(row) : TWmiValue();
}

}  // namespace kestrane
