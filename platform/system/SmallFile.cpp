/*
 * Reads at most limit bytes of a file into a string; false on failure, with errno kept.
 */
#include "platform/system/SmallFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrane {

bool ReadSmallFile(const std::filesystem::path& path, std::size_t limit, std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Cleared only after a successful open, so a failed open leaves content as it was.
  content.clear();
  char buffer[16384];
  // A longer file is cut at limit without error.
  while (content.size() < limit) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - content.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved so close cannot overwrite the read's error.
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

}  // namespace kestrane
