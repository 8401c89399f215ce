#pragma once
// How much a file system still takes from us: what the agent checks before it writes a page's bytes
// (received messages, unpacked job files) so that a page never fills the disk.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace kestrane {

// The bytes free for unprivileged users on the file system of a folder; 0 when that cannot be read,
// so that nothing more is written.
std::int64_t FreeBytes(const std::filesystem::path& folder);

// FreeBytes, or what a test says instead.
using TFreeSpaceProbe = std::function<std::int64_t(const std::filesystem::path& folder)>;

// What every writer of page data leaves free.
inline constexpr std::int64_t kMinFreeSpace = std::int64_t{512} << 20;

}  // namespace kestrane
