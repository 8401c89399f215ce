#pragma once
// One running instance per executable name and user. The first instance holds an exclusive flock on
// a lock file named after its executable for as long as it lives; the kernel drops the lock with the
// process however it ends, so a killed instance never leaves a stale lock behind.

#include <filesystem>
#include <optional>
#include <string>

#include "core/UniqueFd.h"

namespace kestrane {

// $XDG_RUNTIME_DIR/<name>.lock when that folder is set and absolute, else /tmp/<name>-<uid>.lock.
std::filesystem::path SingleInstanceLockPath(const std::string& executableName);

// The file name of the running executable.
std::string ExecutableFileName();

class TSingleInstance {
 public:
  // The lock when no other instance holds it; nothing when one does. Throws kestrane::Exception when
  // the lock file cannot be opened (a link or another user's file in its place).
  static std::optional<TSingleInstance> Acquire(const std::filesystem::path& lockFile);

 private:
  explicit TSingleInstance(TUniqueFd fd) : fd_(std::move(fd)) {}
  TUniqueFd fd_;
};

}  // namespace kestrane
