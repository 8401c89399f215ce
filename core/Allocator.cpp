#include "core/Allocator.h"

#include <malloc.h>

#include <cstdlib>

namespace kestrane {

void BoundAllocatorArenas() {
  // glibc has read the variable itself already; it is left to decide, so that a measurement can vary it.
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  ::mallopt(M_ARENA_MAX, kAllocatorArenas);
}

}  // namespace kestrane
