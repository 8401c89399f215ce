#include "platform/trust/TrustPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kestrane {

namespace {

std::filesystem::path HomeOfUser() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return found->pw_dir;
  throw ETrustStore("The home folder of the user is unknown");
}

}  // namespace

TTrustPaths TTrustPaths::FromEnvironment() {
  TTrustPaths paths;
  if (const char* root = std::getenv("KESTRANE_SYSROOT"); root != nullptr && *root != '\0') paths.rootPrefix = root;
  paths.home = HomeOfUser();
  return paths;
}

std::filesystem::path TTrustPaths::Under(std::string_view absolute) const {
  if (rootPrefix.empty()) return std::filesystem::path(absolute);
  while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
  return rootPrefix / absolute;
}

}  // namespace kestrane
