/*
 * Answers a query in fixed order. It resolves the class by case-insensitive name among the three
 * classes, checks the property list's size and every name in it, and parses the condition and
 * checks its property. Rows are requested from the spooler only after all these checks pass, so a
 * refused query never reaches it. Each matching row then yields one object.
 */
#include "platform/wmi/WmiProvider.h"

#include <strings.h>

#include <optional>

#include "platform/wmi/WmiClass.h"

namespace kestrane {

namespace {

const TWmiClass& FindClass(const std::string& name) {
  for (const TWmiClass* c : {&Win32PrinterClass(), &Win32PrinterDriverClass(), &Win32PrintJobClass()})
    if (SameWmiName(c->Name, name)) return *c;
  throw EWmiQuery("Invalid class \"" + name + "\"");
}

void CheckProperty(const TWmiClass& c, const std::string& property) {
  if (!c.Knows(property))
    throw EWmiQuery("Invalid query: " + std::string(c.Name) + " has no property \"" + property + "\"");
}

}  // namespace

bool SameWmiName(std::string_view a, std::string_view b) {
  // Equal length plus strncasecmp, so "win32_printer" names Win32_Printer.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

TWmiResult TWmiProvider::ExecQuery(const TWmiQuery& query) {
  const TWmiClass& c = FindClass(query.ClassName);
  if (query.Properties.empty()) throw EWmiQuery("Invalid query: no property is requested");
  if (query.Properties.size() > MaxProperties) throw EWmiQuery("Invalid query: too many properties");
  for (const std::string& property : query.Properties) CheckProperty(c, property);
  std::optional<TWmiCondition> condition;
  if (!query.Where.empty()) {
    condition = ParseWmiCondition(query.Where);
    CheckProperty(c, condition->Property);
  }

  TWmiResult result;
  for (const auto& row : c.Rows(connection_)) {
    // The condition's property is read once per row. For printers, a detail property makes every
    // row fetch its details.
    if (condition && !condition->Matches(row->Value(condition->Property))) continue;
    TWmiObject object;
    // Names keep the caller's spelling and order, and the values come from the row.
    for (const std::string& property : query.Properties) object.Add(property, row->Value(property));
    result.push_back(std::move(object));
  }
  return result;
}

}  // namespace kestrane
