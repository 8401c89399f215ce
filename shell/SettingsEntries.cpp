#include "shell/SettingsEntries.h"

#include <fmt/format.h>

#include "core/TextUtils.h"
#include "server/certificates/ServerNames.h"
#include "server/sites/SiteAddress.h"

namespace kestrane {

namespace {

std::string Quoted(std::string_view text) { return fmt::format("`{}`", text); }

}  // namespace

std::string SiteListEntry(std::string_view typed) {
  const std::string text = TrimSpaces(typed);
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw EInvalidEntry("A site cannot contain a line break or a NUL character");
  if (text.empty() || IsMacAddress(text)) return text;
  if (const auto url = SplitSiteUrl(text)) {
    return url->port == 0 ? url->host : fmt::format("{}:{}", url->host, url->port);
  }
  if (text.find("://") == std::string::npos) return text;
  throw EInvalidEntry(Quoted(text) + " names no valid host and port");
}

std::string SanEntry(std::string_view typed) {
  const std::string text = TrimSpaces(typed);
  if (text.empty() || IsDottedQuadAddress(text) || IsDnsName(text)) return text;
  throw EInvalidEntry(Quoted(text) + " is neither an IPv4 address nor a DNS name");
}

}  // namespace kestrane
