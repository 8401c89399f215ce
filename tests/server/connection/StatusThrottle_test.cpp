/*
 * Feeds TStatusThrottle a table of status reports, each stamped with a time after one start, and
 * checks which ones Admit lets through with a 250 ms interval. In the third case, data at 2 and
 * 249 ms is held back, while data at 250 ms is admitted, 250 ms after the first admission at 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "server/connection/StatusThrottle.h"

namespace kestrane {
namespace {

// One call to Admit: the status, its time in milliseconds after the start, and the expected
// answer.
struct TReport {
  TServerStatus Status;
  int AtMs;
  bool Admitted;
};

TEST(StatusThrottle, ReportsChangesAndDataArrivingAtMostEveryInterval) {
  const struct {
    const char* Name;
    std::vector<TReport> Reports;
  } cases[] = {
      {"every chunk of one message reports once",
       {{ssReceivingData, 0, true}, {ssReceivingData, 1, false}, {ssReceivingData, 900, false}, {ssListening, 901, true}}},
      {"small messages one after another",
       {{ssReceivingData, 0, true},
        {ssListening, 2, true},
        {ssReceivingData, 3, false},
        {ssListening, 5, false},
        {ssReceivingData, 260, true},
        {ssListening, 262, true}}},
      {"a long message after a short one is shown once the interval has passed",
       {{ssReceivingData, 0, true},
        {ssListening, 1, true},
        {ssReceivingData, 2, false},
        {ssReceivingData, 249, false},
        {ssReceivingData, 250, true},
        {ssListening, 4000, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new throttle for each case, so no admission time carries over from the previous case.
    TStatusThrottle throttle(std::chrono::milliseconds(250));
    // Admit takes its time as an argument, so the times are built from this start and no real
    // waiting is needed.
    const auto start = TStatusThrottle::TClock::now();
    for (const TReport& r : c.Reports) {
      SCOPED_TRACE(r.AtMs);
      EXPECT_EQ(throttle.Admit(r.Status, start + std::chrono::milliseconds(r.AtMs)), r.Admitted);
    }
  }
}

}  // namespace
}  // namespace kestrane
