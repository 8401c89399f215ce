/*
 * Reports the bytes free to unprivileged users on a folder's file system.
 */
#include "platform/system/FreeSpace.h"

#include <sys/statvfs.h>

namespace kestrane {

std::int64_t FreeBytes(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  // f_bavail excludes blocks reserved for root, times the fragment size.
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

}  // namespace kestrane
