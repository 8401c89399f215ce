#pragma once
// Joining a folder with a path that came from a page (a file name, an archive entry). Such a path may
// only ever name something inside the folder.

#include <filesystem>
#include <string_view>

#include "core/Exceptions.h"

namespace kestrane {

class EUnsafePath : public Exception {
 public:
  using Exception::Exception;
};

// base / relative, where relative is made of plain names separated by "/" or "\" ("." and empty parts
// are skipped). Throws EUnsafePath for an empty or absolute path, a drive prefix, a NUL byte, a ".."
// part, or a path that names the folder itself.
std::filesystem::path SafeJoin(const std::filesystem::path& base, std::string_view relative);

}  // namespace kestrane
