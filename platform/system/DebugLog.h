#pragma once
// Diagnostic lines for developers (the debug output): never shown to users, never raised.

#include <string_view>

namespace kestrane {

void DebugLog(std::string_view line);

}  // namespace kestrane
