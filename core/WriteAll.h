#pragma once
// All of a buffer written to a descriptor, through short writes and signals.

#include <cstddef>

namespace kestrane {

// False, with errno set, when a write fails (a write that takes nothing counts as failed).
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace kestrane
