#pragma once
// Makes a file one that the test process may not open, as a user without access would find it. Root
// opens whatever the mode says, so a test running as root gives up root for good: call it only in a
// child process (the statement of EXPECT_EXIT), never in the test process itself.

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kestrane::test {

// False when the permissions could not be taken away.
inline bool LoseAccessTo(const std::string& path) {
  constexpr uid_t kNobody = 65534;
  if (::chmod(path.c_str(), 0) != 0) return false;
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

}  // namespace kestrane::test
