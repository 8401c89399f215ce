/*
 * Tests ISO 8601 text for an instant, written in UTC or in the local zone taken from TZ, with
 * milliseconds and a numeric offset.
 */
#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "core/DateTime.h"

namespace kestrane {
namespace {

using namespace std::chrono;

// 2021-03-04 05:06:07.089 UTC
const TInstant Sample = sys_days{year{2021} / March / 4} + hours{5} + minutes{6} + seconds{7} + milliseconds{89};

TEST(DateTimeToISO8601, UtcTextIsTheSameInEveryZone) {
  // POSIX TZ strings give the offset with the sign reversed: "<+02>-2" means two hours east of
  // UTC.
  for (const char* zone : {"UTC0", "<+02>-2", "<-0030>+0:30", "<+1245>-12:45", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
    test::ScopedEnv tz("TZ", zone);
    EXPECT_EQ(DateTimeToISO8601(Sample, true), "2021-03-04T05:06:07.089Z") << zone;
  }
}

struct LocalCase {
  const char* zone;
  const char* text;
};

TEST(DateTimeToISO8601, LocalTextCarriesTheOffsetOfTheInstant) {
  // 05:06 plus 2:00 gives 07:06, minus 0:30 gives 04:36, and plus 12:45 gives 17:51; a zero offset
  // is written as Z.
  const LocalCase cases[] = {
      {"<+02>-2", "2021-03-04T07:06:07.089+02:00"},
      {"<-0030>+0:30", "2021-03-04T04:36:07.089-00:30"},
      {"<+1245>-12:45", "2021-03-04T17:51:07.089+12:45"},
      {"UTC0", "2021-03-04T05:06:07.089Z"},
      // Winter time in March, whatever the season when the test runs.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2021-03-04T06:06:07.089+01:00"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv tz("TZ", c.zone);
    EXPECT_EQ(DateTimeToISO8601(Sample, false), c.text) << c.zone;
  }
}

TEST(DateTimeToISO8601, SummerInstantUsesSummerOffset) {
  test::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  const TInstant july = sys_days{year{2021} / July / 1} + hours{12};
  // Noon UTC plus the two-hour summer offset is 14:00.
  EXPECT_EQ(DateTimeToISO8601(july, false), "2021-07-01T14:00:00.000+02:00");
}

TEST(FormatUtcInstant, TruncatesToMillisecondsAndPadsFields) {
  const TInstant early = sys_days{year{2000} / January / 2} + hours{3} + minutes{4} + seconds{5} + microseconds{1999};
  // 1999 microseconds show as .001: the extra microseconds are dropped, not rounded.
  EXPECT_EQ(FormatUtcInstant(early), "2000-01-02T03:04:05.001Z");
  const TInstant beforeEpoch = sys_days{year{1969} / December / 31} + hours{23} + minutes{59} + seconds{59} +
                               microseconds{999999};
  // Before 1970 the fraction still counts forward within the second, so the last microsecond of
  // 1969 shows as .999.
  EXPECT_EQ(FormatUtcInstant(beforeEpoch), "1969-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace kestrane
