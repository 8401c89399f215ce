/*
 * Finds or makes a per-user folder below the cache directory, and opens unnamed files in it.
 * PrivateTempFolder picks the base and walks three levels below it, making and checking each one
 * with EnsureOwnFolder. OpenAnonymousFile takes that folder as its argument.
 */
#include "platform/TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/AppIdentity.h"
#include "core/Exceptions.h"

namespace kestrane {

namespace {

std::string Lower(std::string text) {
  // The cast to unsigned char keeps bytes above 127 valid input for std::tolower.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

void EnsureOwnFolder(const std::filesystem::path& folder) {
  // EEXIST is accepted so that an existing folder is reused; the check below decides whether it
  // may be.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception("Unable to create folder " + folder.string() + ": " + std::strerror(errno));
  struct stat info {};
  // lstat does not follow links, so a symlink, a file or another user's folder in this place fails
  // here.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
    throw Exception("Folder " + folder.string() + " is not a folder of this user");
}

}  // namespace

std::filesystem::path PrivateTempFolder() {
  std::filesystem::path base;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
    base = cache;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".cache";
  } else {
    throw Exception("Unable to find the cache folder: neither XDG_CACHE_HOME nor HOME is set");
  }
  // The base is only created, not checked; the ownership checks cover the three levels below it.
  std::filesystem::create_directories(base);
  std::filesystem::path folder = base;
  for (const std::string& part : {Lower(ShortCompanyName), Lower(InternalName), std::string("tmp")}) {
    folder /= part;
    EnsureOwnFolder(folder);
  }
  return folder;
}

int OpenAnonymousFile(const std::filesystem::path& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) throw Exception("Unable to create a temporary file in " + folder.string() + ": " + std::strerror(errno));
  return fd;
}

}  // namespace kestrane
