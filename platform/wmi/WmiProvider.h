#pragma once
// Printer queries in the shape the agent has always asked them (class, properties, condition),
// answered from the spooler: Win32_Printer, Win32_PrinterDriver and Win32_PrintJob. The parts of a
// query arrive separately and are never pasted into a query text, so a property list or a name that
// came from a page cannot change what is asked.

#include <string>
#include <vector>

#include "platform/wmi/WmiCondition.h"
#include "platform/wmi/WmiValue.h"

namespace kestrane {

class TCupsConnection;

struct TWmiQuery {
  std::string ClassName;
  std::vector<std::string> Properties;
  std::string Where;  // empty: every object of the class
};

class TWmiProvider {
 public:
  // Property lists come from pages too; a list longer than any real one is refused.
  static constexpr std::size_t MaxProperties = 256;

  explicit TWmiProvider(TCupsConnection& connection) : connection_(connection) {}

  // The matching objects, each with the requested properties in the requested order. EWmiQuery for an
  // unknown class or property, an empty or too long property list, or a condition of another shape;
  // ESpooler when the spooler cannot be asked.
  TWmiResult ExecQuery(const TWmiQuery& query);

 private:
  TCupsConnection& connection_;
};

}  // namespace kestrane
