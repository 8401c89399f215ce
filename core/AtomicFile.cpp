#include "core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Exceptions.h"

namespace kestrane {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, int error) {
  throw Exception("Cannot write file " + path.string() + ": " + std::strerror(error));
}

class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) : name_(target.string() + ".XXXXXX") {
    fd_ = ::mkostemp(name_.data(), O_CLOEXEC);
    if (fd_ < 0) Fail(target, errno);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // 0, or the errno of a failed close (where delayed write errors show up).
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }
  void Committed() { committed_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  bool committed_ = false;
};

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  TempFile temp(path);
  if (::fchmod(temp.fd(), mode) != 0) Fail(path, errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t put = ::write(temp.fd(), content.data() + done, content.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail(path, errno);
    }
    done += static_cast<std::size_t>(put);
  }
  if (::fsync(temp.fd()) != 0) Fail(path, errno);
  if (const int error = temp.Close(); error != 0) Fail(path, error);
  if (::rename(temp.name().c_str(), path.c_str()) != 0) Fail(path, errno);
  temp.Committed();
  SyncFolder(path.parent_path());
}

}  // namespace kestrane
