#pragma once
// Shared by the record and converter tests: one instant with milliseconds, and nullables as text.

#include <chrono>
#include <string>

#include "core/DateTime.h"
#include "core/Nullable.h"

namespace kestrane::test {

// 2021-03-04 05:06:07.089 UTC.
inline TInstant SampleInstant() {
  using namespace std::chrono;
  return sys_days(year(2021) / 3 / 4) + hours(5) + minutes(6) + seconds(7) + milliseconds(89);
}

}  // namespace kestrane::test
