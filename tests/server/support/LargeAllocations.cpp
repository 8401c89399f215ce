#include "server/support/LargeAllocations.h"

#include <cstdlib>
#include <new>

namespace kestrane::test {
namespace {

thread_local std::size_t tAtLeast = 0;  // 0: not counting
thread_local std::size_t tLarge = 0;

}  // namespace

TLargeAllocations::TLargeAllocations(std::size_t atLeast) {
  tLarge = 0;
  tAtLeast = atLeast;
}

TLargeAllocations::~TLargeAllocations() { tAtLeast = 0; }

std::size_t TLargeAllocations::Count() const { return tLarge; }

}  // namespace kestrane::test

// Every other form of new and delete that the library provides ends in these two.
void* operator new(std::size_t size) {
  using namespace kestrane::test;
  if (tAtLeast != 0 && size >= tAtLeast) ++tLarge;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
