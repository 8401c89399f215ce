#pragma once
// The "sites_manager" request: a trusted page adds a site to the allow list or the block list.

#include <filesystem>
#include <string>

#include "core/Json.h"

namespace kestrane {

inline constexpr const char* kErrNoSite = "The site was not specified.";
inline constexpr const char* kErrNoSiteAction = "The sites manager action was not specified.";
inline constexpr const char* kErrOriginNotTrusted = "The origin %s is not trusted.";

// "site" (non-empty text) goes into the allow list when "action" is exactly "allow", into the block list
// otherwise, unless that list already holds it; the requesting origin must itself be allowed. Throws Exception with the texts above, or the site lists'
// own error; the lists are unchanged after every failure.
void ManageSite(const Json& data, const std::string& origin, const std::filesystem::path& siteFolder);

}  // namespace kestrane
