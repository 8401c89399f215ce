/*
 * Lets a page that is itself already allowed mark another site as allowed or not; a request
 * without "site" or "action" is refused before the origin is checked.
 */
#include "server/SiteManagement.h"

#include <fmt/printf.h>

#include "core/Exceptions.h"
#include "server/SiteLists.h"

namespace kestrane {

void ManageSite(const Json& data, const std::string& origin, const std::filesystem::path& siteFolder) {
  if (!JsonHas(data, "site")) throw Exception(kErrNoSite);
  if (!JsonHas(data, "action")) throw Exception(kErrNoSiteAction);
  if (GetSiteStatus(siteFolder, origin) != siteAllowed) throw Exception(fmt::sprintf(kErrOriginNotTrusted, origin));
  // Any action text other than exactly "allow" passes false.
  AddSiteToList(siteFolder, JsonString(data, "site"), JsonString(data, "action") == "allow");
}

}  // namespace kestrane
