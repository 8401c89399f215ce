#pragma once
// The white-label identity of this build. Set once at program start from the build configuration;
// only the start-up code may replace placeholder values, before anything else reads them.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrane {

extern std::string ProductName;
extern std::string InternalName;
extern std::string CompanyName;
extern std::string ShortCompanyName;
extern std::string CompanyCountry;
extern std::string Website;
extern std::int32_t Port;

// The placeholder a build leaves when it does not set a value.
inline constexpr std::string_view ProductNamePlaceholder = "{product_name}";
inline constexpr std::string_view InternalNamePlaceholder = "{internal_name}";
inline constexpr std::string_view CompanyNamePlaceholder = "{company_name}";
inline constexpr std::string_view ShortCompanyNamePlaceholder = "{short_company_name}";
inline constexpr std::string_view CompanyCountryPlaceholder = "{company_country}";
inline constexpr std::string_view WebsitePlaceholder = "{website}";

// The port a build's port text stands for: a decimal integer other than 0, else 28443.
std::int32_t PortFromText(std::string_view text);

// The build's version text a.b.c.d.
std::string_view BuildVersion();

// The web address the debug fallback uses when the build left the placeholder.
std::string_view DebugWebsite();

}  // namespace kestrane
