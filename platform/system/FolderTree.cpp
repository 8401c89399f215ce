/*
 * Creates a folder and its missing ancestors, parents first, each with the same mode.
 */
#include "platform/system/FolderTree.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/Exceptions.h"

namespace kestrane {

void CreateFolderTree(const std::filesystem::path& folder, mode_t mode) {
  std::error_code error;
  // Stops at an existing folder or empty path; the recursion ends at the root, whose parent is
  // itself.
  if (folder.empty() || std::filesystem::is_directory(folder, error)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder) CreateFolderTree(folder.parent_path(), mode);
  // EEXIST counts as success, for a folder that appeared after the check.
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
    throw Exception("Cannot create folder " + folder.string() + ": " + std::strerror(errno));
}

}  // namespace kestrane
