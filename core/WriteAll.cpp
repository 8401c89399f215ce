/*
 * Calls write in a loop until every byte is taken, advancing past partial writes.
 */
#include "core/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace kestrane {

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    // A signal that interrupts the write before it transfers anything is retried, not reported.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace kestrane
