#pragma once
// The number of descriptors the process may hold. Every page costs a few (its socket, its thread's event
// loop), so the agent starts with the most the system lets it have rather than the shell's default.

#include <cstdint>

namespace kestrane {

// Raises the soft limit to the hard one; gives the soft limit in force afterwards (unchanged when the
// system refuses).
std::uint64_t RaiseDescriptorLimit();

}  // namespace kestrane
