/*
 * Defines this build's identity values from the macros of the generated IdentityBuild.h, and turns
 * the build's port text into a port number.
 */
#include "core/AppIdentity.h"

#include <charconv>

#include "IdentityBuild.h"

namespace kestrane {

std::int32_t PortFromText(std::string_view text) {
  constexpr std::int32_t fallback = 28443;
  std::int32_t value = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto* first = text.data();
  const auto* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value, 10);
  // Example: "+8443" loses its plus sign and gives 8443, while "", "0", "84x" and any number too
  // large for an int32 all give 28443.
  if (text.empty() || ec != std::errc() || ptr != last || value == 0) return fallback;
  return value;
}

std::string_view BuildVersion() { return KESTRANE_BUILD_VERSION; }
std::string_view DebugWebsite() { return KESTRANE_BUILD_DEBUG_WEBSITE; }

std::string ProductName = KESTRANE_BUILD_PRODUCT_NAME;
std::string InternalName = KESTRANE_BUILD_INTERNAL_NAME;
std::string CompanyName = KESTRANE_BUILD_COMPANY_NAME;
std::string ShortCompanyName = KESTRANE_BUILD_SHORT_COMPANY_NAME;
std::string CompanyCountry = KESTRANE_BUILD_COMPANY_COUNTRY;
std::string Website = KESTRANE_BUILD_WEBSITE;
std::int32_t Port = PortFromText(KESTRANE_BUILD_PORT);

}  // namespace kestrane
