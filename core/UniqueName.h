#pragma once
// Names for temporary files and folders that no other run or thread will pick.

#include <string>
#include <string_view>

namespace kestrane {

// prefix ("tmp" when empty) + 32 upper-case hex digits of a random (version 4) identifier.
std::string GetUniqueName(std::string_view prefix = {});

}  // namespace kestrane
