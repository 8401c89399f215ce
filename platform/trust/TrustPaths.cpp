/*
 * Builds TTrustPaths from the environment and maps absolute system paths below the optional root
 * prefix.
 */
#include "platform/trust/TrustPaths.h"

#include <cstdlib>

#include "core/HostInfo.h"

namespace kestrane {

TTrustPaths TTrustPaths::FromEnvironment() {
  TTrustPaths paths;
  if (const char* root = std::getenv("KESTRANE_SYSROOT"); root != nullptr && *root != '\0') paths.rootPrefix = root;
  const auto home = GetUserHomeFolder();
  if (!home) throw ETrustStore("The home folder of the user is unknown");
  paths.home = *home;
  return paths;
}

std::filesystem::path TTrustPaths::Under(std::string_view absolute) const {
  if (rootPrefix.empty()) return std::filesystem::path(absolute);
  while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
  return rootPrefix / absolute;
}

}  // namespace kestrane
