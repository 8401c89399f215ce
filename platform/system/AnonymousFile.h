#pragma once
// Spooled documents can be large, so they go to an unnamed file in the private temp folder on disk
// (GetPrivateTempFolder), never to RAM-backed runtime folders or the shared /tmp.

#include <filesystem>

namespace kestrane {

// An unnamed read-write file in `folder` that disappears when its descriptor is closed.
int OpenAnonymousFile(const std::filesystem::path& folder);

}  // namespace kestrane
