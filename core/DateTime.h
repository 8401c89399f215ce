#pragma once
// Instants are UTC; on the wire and in stores they are written yyyy-mm-ddThh:nn:ss.zzzZ.

#include <chrono>
#include <string>

namespace kestrane {

using TInstant = std::chrono::system_clock::time_point;

std::string FormatUtcInstant(TInstant instant);

// isUtc: the UTC text above, whatever the machine's time zone. Otherwise the local wall-clock time of
// the instant followed by the offset in force at that instant ("+02:00", "-00:30"), or Z where the
// offset is zero, so the text still names the same instant across daylight-saving changes.
std::string DateTimeToISO8601(TInstant value, bool isUtc);

}  // namespace kestrane
