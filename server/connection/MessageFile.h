#pragma once
// The file that collects a binary message: created in the private temp folder, readable only by us,
// and unlinked at once so that nothing is left behind whatever way the connection ends.

#include <filesystem>
#include <memory>

#include "core/Stream.h"

namespace kestrane {

std::shared_ptr<TFileStream> CreateMessageFile(const std::filesystem::path& folder);

}  // namespace kestrane
