/*
 * Writes a file's whole content to a uniquely named hidden temp file beside it, then renames that
 * file into place, either over any existing file or only where no file exists yet. TempFile owns
 * the descriptor and deletes the temp file on every exit the rename did not take, so a throw from
 * Write or a failed rename leaves no stray file. The folder is synced only after a rename
 * succeeded.
 */
#include "core/AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/UniqueFd.h"
#include "core/UniqueName.h"

namespace kestrane {

namespace {

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Removes the temp file unless the rename took it.
class TempFile {
 public:
  TempFile(std::filesystem::path path, mode_t mode) : path_(std::move(path)) {
    // With O_EXCL and O_NOFOLLOW, a name already present, or a symbolic link at that name, makes
    // the open fail instead of being written through.
    fd_ = TUniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd_) Fail("Cannot create the file", path_, errno);
  }
  ~TempFile() {
    fd_.Reset();
    if (!renamed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(std::string_view content, mode_t mode) {
    // The umask must not decide who may read a private file.
    if (::fchmod(fd_.get(), mode) != 0) Fail("Cannot set the file's mode", path_, errno);
    while (!content.empty()) {
      const ssize_t put = ::write(fd_.get(), content.data(), content.size());
      if (put < 0) {
        // A write interrupted by a signal is retried; a short write continues with the bytes not
        // yet written.
        if (errno == EINTR) continue;
        Fail("Cannot write the file", path_, errno);
      }
      content.remove_prefix(static_cast<std::size_t>(put));
    }
    // The data is synced before the rename so that a crash cannot leave the target's name on
    // content not yet on disk. The result of close is checked because a write error can first show
    // there.
    if (::fsync(fd_.get()) != 0) Fail("Cannot write the file", path_, errno);
    if (fd_.Close() != 0) Fail("Cannot write the file", path_, errno);
  }

  void RenameTo(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) Fail("Cannot replace the file", target, errno);
    renamed_ = true;
  }

  // False, and the target untouched, when the target exists.
  bool RenameToNew(const std::filesystem::path& target) {
    // RENAME_NOREPLACE makes the existence check and the rename a single step, so of two creators
    // racing for the same target only one succeeds.
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return false;
      Fail("Cannot create the file", target, errno);
    }
    renamed_ = true;
    return true;
  }

 private:
  std::filesystem::path path_;
  TUniqueFd fd_;
  bool renamed_ = false;
};

// Makes the rename itself durable; a folder that cannot be opened or synced loses nothing already written.
void SyncFolder(const std::filesystem::path& folder) {
  const TUniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  TempFile temp(folder / GetUniqueName("." + path.filename().string() + "."), mode);
  temp.Write(content, mode);
  temp.RenameTo(path);
  SyncFolder(folder);
}

bool CreateFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  TempFile temp(folder / GetUniqueName("." + path.filename().string() + "."), mode);
  temp.Write(content, mode);
  if (!temp.RenameToNew(path)) return false;
  SyncFolder(folder);
  return true;
}

}  // namespace kestrane
