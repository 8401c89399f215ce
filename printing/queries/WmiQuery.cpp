/*
 * Runs one query through a provider on a connection created for this call, and turns any
 * std::exception thrown along the way into either an empty result or a single error object. The
 * connection and provider live only for the duration of the call.
 */
#include "printing/queries/WmiQuery.h"

#include "platform/cups/CupsConnection.h"
#include "platform/wmi/WmiClass.h"
#include "platform/wmi/WmiProvider.h"

namespace kestrane {

namespace {

// Keeps the caller's property order and matches names through SameWmiName. When neither Name nor
// ErrorDescription is requested, every value is null.
TWmiObject ErrorObject(const std::vector<std::string>& properties, const std::string& errorName,
                       const std::string& message) {
  TWmiObject object;
  for (const std::string& property : properties) {
    if (SameWmiName(property, "Name"))
      object.Add(property, errorName);
    else if (SameWmiName(property, "ErrorDescription"))
      object.Add(property, message);
    else
      object.Add(property, TWmiValue());
  }
  return object;
}

}  // namespace

TWmiResult QueryWmi(const std::string& className, const std::vector<std::string>& properties, const std::string& where,
                    const std::string& errorName, bool reportErrors) {
  try {
    TCupsConnection connection;
    TWmiProvider provider(connection);
    return provider.ExecQuery(TWmiQuery{className, properties, where});
  } catch (const std::exception& error) {
    TWmiResult result;
    if (reportErrors) result.push_back(ErrorObject(properties, errorName, error.what()));
    return result;
  }
}

}  // namespace kestrane
