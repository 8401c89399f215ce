#pragma once
// The printer query every caller uses: class, properties and condition, answered by the provider over
// the spooler on a connection of the calling thread.

#include <string>
#include <vector>

#include "platform/wmi/WmiValue.h"

namespace kestrane {

// Never raises for a query that fails: with reportErrors false the result is then empty; with it true
// the result holds one pseudo-object instead, with a value for each requested property: "Name" holds
// errorName, "ErrorDescription" the failure's message, every other property null. A query that
// matches nothing gives an empty result either way.
TWmiResult QueryWmi(const std::string& className, const std::vector<std::string>& properties, const std::string& where,
                    const std::string& errorName, bool reportErrors);

}  // namespace kestrane
