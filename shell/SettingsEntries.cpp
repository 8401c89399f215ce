#include "shell/SettingsEntries.h"

#include <fmt/format.h>

#include "core/TextUtils.h"
#include "server/certificates/ServerNames.h"
#include "server/sites/SiteAddress.h"

namespace kestrane {

namespace {

std::string Quoted(std::string_view text) { return fmt::format("`{}`", text); }

// What a device value is written with: a camera's name ("UVC Camera (046d:0825)"), a serial port, an
// address; letters of any script too. Other signs name no device, and no host either: such a text is a typo.
bool IsDeviceValue(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'))
      continue;
    if (std::string_view(" -_.:/()@,+#&'*").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::string SiteListEntry(std::string_view typed) {
  const std::string text = TrimSpaces(typed);
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw EInvalidEntry("A site cannot contain a line break or a NUL character");
  if (text.empty() || IsMacAddress(text)) return text;
  if (const auto url = SplitSiteUrl(text)) {
    return url->port == 0 ? url->host : fmt::format("{}:{}", url->host, url->port);
  }
  if (text.find("://") != std::string::npos) throw EInvalidEntry(Quoted(text) + " names no valid host and port");
  if (!IsDeviceValue(text)) throw EInvalidEntry(Quoted(text) + " is neither a site nor a device name");
  return text;
}

std::string SanEntry(std::string_view typed) {
  const std::string text = TrimSpaces(typed);
  if (text.empty() || IsDottedQuadAddress(text) || IsDnsName(text)) return text;
  throw EInvalidEntry(Quoted(text) + " is neither an IPv4 address nor a DNS name");
}

}  // namespace kestrane
