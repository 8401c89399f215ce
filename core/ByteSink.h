#pragma once
// Where a producer hands the bytes it makes, in order, as it makes them; it throws when they cannot be
// taken.

#include <cstddef>
#include <functional>

namespace kestrane {

using TByteSink = std::function<void(const void* data, std::size_t size)>;

}  // namespace kestrane
