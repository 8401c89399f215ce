#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "server/ThreadStack.h"

namespace kestrane::test {
namespace {

constexpr std::size_t kDeep = 64 * 1024;

// A call that runs deep into the stack, as a TLS handshake does; returns the lowest address it wrote.
__attribute__((noinline)) std::uintptr_t TouchDeepStack() {
  volatile char deep[kDeep];
  for (std::size_t i = 0; i < kDeep; i += 256) deep[i] = 1;
  return reinterpret_cast<std::uintptr_t>(&deep[0]);
}

std::size_t ResidentPages(std::uintptr_t from, std::uintptr_t to) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  from = (from + page - 1) & ~(page - 1);
  to &= ~(page - 1);
  if (to <= from) return 0;
  std::vector<unsigned char> pages((to - from) / page);
  if (::mincore(reinterpret_cast<void*>(from), to - from, pages.data()) != 0) return SIZE_MAX;
  std::size_t resident = 0;
  for (const auto state : pages) resident += state & 1;
  return resident;
}

TEST(ThreadStack, GivesBackWhatADeepCallTouchedAndKeepsTheCallersFrames) {
  std::thread([] {
    // The caller's own frame, right above the release: it must come through untouched.
    volatile char mine[3000];
    for (std::size_t i = 0; i < sizeof mine; ++i) mine[i] = static_cast<char>(i * 31 + 7);

    const std::uintptr_t low = TouchDeepStack();
    // The top few pages of the deep frame lie beside the release's own frame and may stay.
    const std::uintptr_t high = low + kDeep - 12 * 1024;
    ASSERT_GT(ResidentPages(low, high), 8u);

    ReleaseUnusedStack();

    EXPECT_EQ(ResidentPages(low, high), 0u);
    for (std::size_t i = 0; i < sizeof mine; ++i) ASSERT_EQ(mine[i], static_cast<char>(i * 31 + 7)) << i;
    // The released pages come back, zeroed, when the stack grows again.
    EXPECT_GT(ResidentPages(TouchDeepStack(), high), 8u);
  }).join();
}

}  // namespace
}  // namespace kestrane::test
