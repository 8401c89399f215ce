#include "server/connection/MessageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace kestrane {

std::shared_ptr<TFileStream> CreateMessageFile(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // File systems without anonymous files: a named one, removed before anyone else can use it.
    std::string name = (folder / "tmpXXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      ::fchmod(fd, S_IRUSR | S_IWUSR);
      ::unlink(name.c_str());
    }
  }
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "Cannot create a message file in " + folder.string());
  return std::make_shared<TFileStream>(fd);
}

}  // namespace kestrane
