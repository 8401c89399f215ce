#include "core/DateTime.h"

#include <fmt/format.h>

namespace kestrane {

std::string FormatUtcInstant(TInstant instant) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(instant);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), static_cast<int>(time.seconds().count()),
                     static_cast<int>(time.subseconds().count()));
}

}  // namespace kestrane
