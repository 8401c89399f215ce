#include "platform/cups/OptionFiles.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrane {

std::filesystem::path MachineOptionFile() {
  const char* root = std::getenv("CUPS_SERVERROOT");
  return std::filesystem::path(root && *root ? root : "/etc/cups") / "lpoptions";
}

std::optional<std::filesystem::path> UserOptionFile() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / ".cups" / "lpoptions";
}

}  // namespace kestrane
