#pragma once
// A pseudo-terminal for tests of code that writes to serial or printer ports.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "core/UniqueFd.h"

namespace kestrane::test {

// A pseudo-terminal: the port opens its slave side, the test plays the device on the master side.
class TPty {
 public:
  TPty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    path_ = ::ptsname(master_.get());
  }
  const std::string& Path() const { return path_; }
  int Master() const { return master_.get(); }
  // Reads from the device side until `size` bytes came or nothing more comes for a while.
  std::string Read(std::size_t size) {
    std::string got;
    char chunk[256];
    while (got.size() < size) {
      pollfd entry{master_.get(), POLLIN, 0};
      if (::poll(&entry, 1, 10000) <= 0) break;
      const auto n = ::read(master_.get(), chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  TUniqueFd master_;
  std::string path_;
};


}  // namespace kestrane::test
