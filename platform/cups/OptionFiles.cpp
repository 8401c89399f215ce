/*
 * Locates the lpoptions files libcups reads: the machine's under $CUPS_SERVERROOT (unset or empty
 * gives /etc/cups), and the user's under the home folder.
 */
#include "platform/cups/OptionFiles.h"

#include <cstdlib>

#include "core/HostInfo.h"

namespace kestrane {

std::filesystem::path MachineOptionFile() {
  const char* root = std::getenv("CUPS_SERVERROOT");
  return std::filesystem::path(root && *root ? root : "/etc/cups") / "lpoptions";
}

std::optional<std::filesystem::path> UserOptionFile() {
  const auto home = GetUserHomeFolder();
  if (!home) return std::nullopt;
  return *home / ".cups" / "lpoptions";
}

}  // namespace kestrane
