#pragma once
// The agent's private temp folder on disk ($XDG_CACHE_HOME, else ~/.cache, + "/<company>/<product>/tmp/"):
// spooled documents can be large, so they do not go to RAM-backed runtime folders or the shared /tmp.

#include <filesystem>

namespace kestrane {

// Creates the folder (0700) when missing and checks that it is a real folder of ours; raises
// Exception otherwise.
std::filesystem::path PrivateTempFolder();

// An unnamed read-write file in `folder` that disappears when its descriptor is closed.
int OpenAnonymousFile(const std::filesystem::path& folder);

}  // namespace kestrane
