#pragma once
// Counts the allocations of at least a given size that the calling thread makes while a
// TLargeAllocations lives: a page's payload copied where it must not be shows up as one. The count
// comes from the program's own operator new (LargeAllocations.cpp, built into the test programs that
// use it).

#include <cstddef>

namespace kestrane::test {

class TLargeAllocations {
 public:
  explicit TLargeAllocations(std::size_t atLeast);
  ~TLargeAllocations();
  TLargeAllocations(const TLargeAllocations&) = delete;
  TLargeAllocations& operator=(const TLargeAllocations&) = delete;

  std::size_t Count() const;
};

}  // namespace kestrane::test
