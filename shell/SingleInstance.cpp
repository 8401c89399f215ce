/*
 * Builds a per-user lock file path and takes the exclusive, non-blocking flock that marks the
 * first running instance. A caller passes ExecutableFileName() to SingleInstanceLockPath and that
 * path to Acquire. The lock lasts as long as the returned object, which owns the descriptor.
 */
#include "shell/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/Exceptions.h"

namespace kestrane {

std::filesystem::path SingleInstanceLockPath(const std::string& executableName) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty XDG_RUNTIME_DIR is ignored. The /tmp fallback adds the real uid so users
  // who share /tmp get separate files: name app with uid 1000 gives /tmp/app-1000.lock.
  if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / (executableName + ".lock");
  return std::filesystem::path("/tmp") / (executableName + "-" + std::to_string(::getuid()) + ".lock");
}

std::string ExecutableFileName() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw Exception("Cannot find the program's file: " + error.message());
  return exe.filename().string();
}

std::optional<TSingleInstance> TSingleInstance::Acquire(const std::filesystem::path& lockFile) {
  // O_NOFOLLOW: in the shared /tmp someone else may have planted a link under our name. O_CLOEXEC:
  // a child process that outlives us must not keep the lock.
  TUniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) throw Exception("Cannot open the lock file " + lockFile.string() + ": " + std::strerror(errno));
  struct stat info {};
  // The check runs on the opened descriptor, so it covers the very file that will be locked. A
  // directory, device or file owned by another effective user is refused.
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    throw Exception("The lock file " + lockFile.string() + " is not this user's file");
  // A signal interrupting flock (EINTR) only retries, while EWOULDBLOCK means another process
  // holds the lock.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) throw Exception("Cannot lock " + lockFile.string() + ": " + std::strerror(errno));
  }
  return TSingleInstance(std::move(fd));
}

}  // namespace kestrane
