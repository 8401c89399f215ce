#include "server/sites/SiteManagement.h"

#include <fmt/printf.h>

#include "core/Exceptions.h"
#include "core/TextUtils.h"
#include "server/sites/SiteLists.h"

namespace kestrane {

namespace {

// Lists are looked up whole line by whole line without regard to case, so a second equal line changes nothing.
bool ListHolds(const std::filesystem::path& file, std::string_view site) {
  const std::string wanted = LowerAscii(site);
  for (const std::string& line : ReadSiteList(file))
    if (LowerAscii(line) == wanted) return true;
  return false;
}

}  // namespace

void ManageSite(const Json& data, const std::string& origin, const std::filesystem::path& siteFolder) {
  // An empty site, or one that is no text, would only add an empty line that matches nothing.
  const std::string site = JsonString(data, "site");
  if (site.empty()) throw Exception(kErrNoSite);
  if (!JsonHas(data, "action")) throw Exception(kErrNoSiteAction);
  if (GetSiteStatus(siteFolder, origin) != siteAllowed) throw Exception(fmt::sprintf(kErrOriginNotTrusted, origin));
  const bool allowed = JsonString(data, "action") == "allow";
  if (ListHolds(siteFolder / (allowed ? AllowListFileName : BlockListFileName), site)) return;
  AddSiteToList(siteFolder, site, allowed);
}

}  // namespace kestrane
