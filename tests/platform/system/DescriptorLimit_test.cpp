#include "platform/system/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace kestrane {
namespace {

// The soft limit of this test process is lowered, then raised by the start-up step; the hard limit it
// reaches is the process's own, which the test puts back afterwards.
TEST(DescriptorLimit, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  ASSERT_GT(original.rlim_max, 64u);
  rlimit low = original;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  EXPECT_EQ(RaiseDescriptorLimit(), original.rlim_max);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, original.rlim_max);
  EXPECT_EQ(now.rlim_max, original.rlim_max);
  // Already at the top, it stays there.
  EXPECT_EQ(RaiseDescriptorLimit(), original.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &original);
}

}  // namespace
}  // namespace kestrane
