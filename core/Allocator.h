#pragma once
// glibc gives each thread that allocates an arena of its own, up to eight per core, and memory freed in
// an arena mostly stays with it: a trim gives back the whole free pages, not the pieces between blocks
// still in use. With a thread per page, every page that has come and gone leaves its arena's pieces
// behind. A few arenas, shared by all threads, keep what is freed where the next page reuses it.

namespace kestrane {

// Measured with bench/memory.sh (pages coming and going, messages, a soak): see the figures there.
inline constexpr int kAllocatorArenas = 2;

// Bounds the arenas at kAllocatorArenas, unless MALLOC_ARENA_MAX chooses otherwise. Call first thing in
// main, before any thread exists.
void BoundAllocatorArenas();

}  // namespace kestrane
