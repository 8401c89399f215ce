#pragma once
// Reads a site list back for a table row; "<missing>" stands for a file that was never created.

#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace kestrane::test {

inline std::string ReadListFile(const std::filesystem::path& folder, const std::string& name) {
  return std::filesystem::exists(folder / name) ? ReadFile(folder / name) : "<missing>";
}

}  // namespace kestrane::test
