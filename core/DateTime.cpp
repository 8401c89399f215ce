/*
 * Formats instants as ISO 8601 text with milliseconds, truncating toward the earlier millisecond
 * instead of rounding. UTC text prints the instant's calendar fields followed by Z. Local text
 * shifts the instant by the offset localtime_r reports for it, prints the shifted fields, and
 * appends that offset.
 */
#include "core/DateTime.h"

#include <ctime>
#include <cstdlib>

#include <fmt/format.h>

namespace kestrane {

namespace {

std::string FormatFields(std::chrono::sys_time<std::chrono::milliseconds> ms) {
  using namespace std::chrono;
  // floor, not duration_cast, so instants before 1970 fall on the right day and the time of day
  // stays non-negative.
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), static_cast<int>(time.seconds().count()),
                     static_cast<int>(time.subseconds().count()));
}

// Seconds east of UTC in force at the instant, from the zone the environment names now.
long LocalOffsetSeconds(std::chrono::sys_seconds instant) {
  ::tzset();  // localtime_r need not notice a changed TZ by itself
  const std::time_t t = instant.time_since_epoch().count();
  std::tm local{};
  // If the conversion fails the offset is taken as 0, so the text falls back to UTC with Z.
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

std::string FormatUtcInstant(TInstant instant) {
  return FormatFields(std::chrono::floor<std::chrono::milliseconds>(instant)) + "Z";
}

std::string DateTimeToISO8601(TInstant value, bool isUtc) {
  using namespace std::chrono;
  if (isUtc) return FormatUtcInstant(value);
  const auto ms = floor<milliseconds>(value);
  // The offset is taken for the instant itself, not for now, so a date across a daylight-saving
  // change gets its own offset.
  const long offset = LocalOffsetSeconds(floor<seconds>(ms));
  if (offset == 0) return FormatFields(ms) + "Z";
  // Examples: -1800 seconds gives 30 minutes, printed "-00:30"; 7200 gives 120, printed "+02:00".
  // Any leftover seconds of an offset are dropped.
  const long magnitude = std::labs(offset) / 60;
  // Formatting the shifted instant as if it were UTC yields the local wall-clock fields.
  return FormatFields(ms + seconds(offset)) +
         fmt::format("{}{:02d}:{:02d}", offset > 0 ? '+' : '-', magnitude / 60, magnitude % 60);
}

}  // namespace kestrane
