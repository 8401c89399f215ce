#!/usr/bin/env bash
# The allocator's arenas against the memory pages leave behind: bench/memory.sh (1000 idle pages coming
# and going, 16 pages with unfinished 60 MB text messages) once for each bound on glibc's arenas, the
# last being glibc's own default (eight per core). The agent bounds them at kAllocatorArenas
# (core/Allocator.h); MALLOC_ARENA_MAX overrides that, which is how each run sets its bound. Prints the
# figures; not part of the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"
if [ -z "${BENCH_BUILD:-}" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target kestrane_bench_server kestrane_bench_client >/dev/null
fi
for arenas in ${BENCH_ARENAS:-1 2 4 $((8 * $(nproc)))}; do
  echo "== MALLOC_ARENA_MAX=$arenas"
  MALLOC_ARENA_MAX=$arenas BENCH_BUILD="$build" "$top/bench/memory.sh"
done
