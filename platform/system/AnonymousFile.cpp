/*
 * Opens an unnamed temporary file in a given folder, throwing with the system's error text on
 * failure.
 */
#include "platform/system/AnonymousFile.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "core/Exceptions.h"

namespace kestrane {

int OpenAnonymousFile(const std::filesystem::path& folder) {
  // O_CLOEXEC keeps the descriptor out of programs the agent spawns.
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) throw Exception("Unable to create a temporary file in " + folder.string() + ": " + std::strerror(errno));
  return fd;
}

}  // namespace kestrane
