#pragma once
// What the kernel has not sent yet on a socket: written, but held back (corked, or waiting for room).
// Sent but unacknowledged bytes do not count, so the figure does not wait on the peer's ACK.

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace kestrane::test {

inline int UnsentBytes(int fd) {
  int queued = -1;
  ::ioctl(fd, SIOCOUTQNSD, &queued);
  return queued;
}

}  // namespace kestrane::test
