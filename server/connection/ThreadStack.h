#pragma once
// A connection's thread keeps, for as long as it lives, every stack page its
// deepest call ever touched. A page that has gone quiet hands those pages back
// when they are more than a request's handling takes, so an idle page costs
// the few pages at the top of its stack that its event loop stands on.

#include <cstdint>

namespace kestrane {

// How many pages below the caller's frame a stack keeps without being released.
inline constexpr std::uintptr_t kKeptStackPages = 2;

// Gives the system back the pages of the calling thread's stack below this
// call's own frame (nothing below the caller is live while it runs) when any
// page more than kKeptStackPages below it is resident. They read as zeros if
// touched again. Does nothing where the thread's stack cannot be told.
void ReleaseUnusedStack();

}  // namespace kestrane
