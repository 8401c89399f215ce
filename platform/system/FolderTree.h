#pragma once
// Folders made with the mode their content needs (0700 for per-user data, 0755 for what other users
// and Firefox must read); existing folders are left as they are.

#include <filesystem>
#include <sys/types.h>

namespace kestrane {

// Creates `folder` and its missing parents with `mode` (before the umask). Throws kestrane::Exception
// with the system's error text.
void CreateFolderTree(const std::filesystem::path& folder, mode_t mode);

}  // namespace kestrane
