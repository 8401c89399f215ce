#pragma once
// Files the agent rewrites (settings, site lists, vault, policies) are replaced whole: a temp file in
// the same folder is written, fsynced and renamed over the old one, so a crash or a full disk leaves
// either the old file or the new one, never a torn mixture.

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace kestrane {

// Throws kestrane::Exception with the system's error text when the file cannot be written; the old
// file is then unchanged. `mode` applies to the new file.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600);

}  // namespace kestrane
