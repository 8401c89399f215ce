#pragma once
// Whole small files (policy documents, the vault, its password), read with a bound so that a huge or
// endless file is never loaded whole.

#include <filesystem>
#include <string>

namespace kestrane {

// At most `limit` bytes (a larger file is cut there). False with errno set when the file cannot be
// opened or read.
bool ReadSmallFile(const std::filesystem::path& path, std::size_t limit, std::string& content);

}  // namespace kestrane
