#include "server/connection/ThreadStack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kestrane {

namespace {

// Whether any page of [low, high) is resident; mincore walks the page tables only, unlike madvise,
// which makes every core that runs a thread of the process flush its TLB.
bool AnyResident(std::uintptr_t low, std::uintptr_t high, std::uintptr_t page) {
  unsigned char states[256];
  for (std::uintptr_t from = low; from < high;) {
    const std::uintptr_t to = std::min(high, from + sizeof states * page);
    if (::mincore(reinterpret_cast<void*>(from), to - from, states) != 0) return true;
    for (std::uintptr_t i = 0; i < (to - from) / page; ++i)
      if (states[i] & 1) return true;
    from = to;
  }
  return false;
}

}  // namespace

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
  if (high <= low) return;
  // Each release makes every core that runs a thread of the process flush its TLB. A request handled on
  // the loop's frames goes a page or two below them, and is not worth that after every quiet moment;
  // a TLS handshake leaves five more pages (a third of an idle TLS page's memory), given back once as
  // the page goes quiet. So only a stack that has gone deeper than kKept pages is released.
  const std::uintptr_t deep = high - std::min(high - low, kKeptStackPages * page);
  if (!AnyResident(low, deep, page)) return;
  ::madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}

}  // namespace kestrane
