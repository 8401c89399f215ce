#pragma once
// Waiting for a process to end, whether or not it is a child of the test.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kestrane::test {

// Whether the process ends (or has ended), waiting for that as long as a start of LibreOffice may take
// on a loaded machine; a process that never ends fails the test rather than hanging it.
inline bool Ends(pid_t pid) {
  // (glibc 2.36's own declaration of pidfd_open lacks C linkage for C++.)
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd ended{fd, POLLIN, 0};
  const bool done = ::poll(&ended, 1, 300'000) == 1;
  ::close(fd);
  return done;
}

}  // namespace kestrane::test
