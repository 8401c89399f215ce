#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "server/connection/ThreadStack.h"

namespace kestrane::test {
namespace {

// As deep as a TLS handshake goes below the loop's frames, and a little more.
constexpr std::size_t kDeep = 8 * 4096;
static_assert(kDeep >= (kKeptStackPages + 4) * 4096, "deeper than the pages a stack keeps");

// A call that runs `depth` bytes into the stack; returns the lowest address it wrote.
__attribute__((noinline)) std::uintptr_t TouchStack(std::size_t depth) {
  volatile char* deep = static_cast<volatile char*>(__builtin_alloca(depth));
  for (std::size_t i = 0; i < depth; i += 256) deep[i] = 1;
  return reinterpret_cast<std::uintptr_t>(&deep[0]);
}
std::uintptr_t TouchDeepStack() { return TouchStack(kDeep); }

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
    ASSERT_GT(ResidentPages(low, high), 3u);

    ReleaseUnusedStack();

    EXPECT_EQ(ResidentPages(low, high), 0u);
    for (std::size_t i = 0; i < sizeof mine; ++i) ASSERT_EQ(mine[i], static_cast<char>(i * 31 + 7)) << i;
    // The released pages come back, zeroed, when the stack grows again.
    EXPECT_GT(ResidentPages(TouchDeepStack(), high), 3u);
  }).join();
}

// As deep as a request's handling goes below the loop: giving that back after every quiet moment would
// cost every core a TLB flush each time.
TEST(ThreadStack, KeepsAShallowStackAsItIs) {
  std::thread([] {
    const std::size_t shallow = kKeptStackPages * 4096 / 2;
    // The thread's first allocation (its arena's set-up) goes deeper: that is over before.
    void* volatile first = std::malloc(64);
    std::free(first);
    ReleaseUnusedStack();
    const std::uintptr_t low = TouchStack(shallow);
    // With the pages on either side, whichever of them are resident.
    const std::size_t before = ResidentPages(low - 4096, low + shallow + 4096);
    ASSERT_GE(before, 1u);

    ReleaseUnusedStack();

    EXPECT_EQ(ResidentPages(low - 4096, low + shallow + 4096), before);
  }).join();
}

}  // namespace
}  // namespace kestrane::test
