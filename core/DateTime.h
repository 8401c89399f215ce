#pragma once
// Instants are UTC; on the wire and in stores they are written yyyy-mm-ddThh:nn:ss.zzzZ.

#include <chrono>
#include <string>

namespace kestrane {

using TInstant = std::chrono::system_clock::time_point;

std::string FormatUtcInstant(TInstant instant);

}  // namespace kestrane
