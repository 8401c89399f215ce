#pragma once
// Replacing a file so that a crash, a full disk or a failed write never leaves it half written:
// the new content goes to a temp file in the same folder, is flushed to disk, and is renamed over the
// old file in one step. Readers see the old file or the new one, nothing in between.

#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace kestrane {

// Throws std::filesystem::filesystem_error (with the system's error) and leaves the old file intact.
void WriteFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600);

// The same, but only where no file is yet: a file another thread or process made meanwhile is left as it
// is (false). For files that several threads may create at once, where the later one must not wipe what
// the earlier one already wrote into it.
bool CreateFileAtomically(const std::filesystem::path& path, std::string_view content, mode_t mode = 0600);

}  // namespace kestrane
