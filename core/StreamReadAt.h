#pragma once
// Reading a stream at an offset, for parsers that pick fields out of a body by position.

#include <cstddef>
#include <cstdint>

#include "core/Stream.h"

namespace kestrane {

// Reads up to `count` bytes from `offset`; returns how many there were (fewer only at the end).
std::size_t ReadAt(TStream& stream, std::int64_t offset, void* buffer, std::size_t count);

}  // namespace kestrane
