#include "server/ThreadStack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace kestrane {

// Not inlined: what lies below this frame is this function's own few locals and
// madvise's, never a caller's.
__attribute__((noinline)) void ReleaseUnusedStack() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* base = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  const bool known =
      pthread_attr_getstack(&attributes, &base, &size) == 0 && pthread_attr_getguardsize(&attributes, &guard) == 0;
  pthread_attr_destroy(&attributes);
  if (!known) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Room for this function's locals, madvise's frame and the red zone below it.
  constexpr std::uintptr_t kMargin = 1024;
  const auto low = (reinterpret_cast<std::uintptr_t>(base) + guard + page - 1) & ~(page - 1);
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < low + kMargin + page) return;
  const auto high = (here - kMargin) & ~(page - 1);
  if (high > low) ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

}  // namespace kestrane
