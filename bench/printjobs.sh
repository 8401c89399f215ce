#!/usr/bin/env bash
# Raw print jobs through the running agent beside `lp -o raw` on the same queue of a private cupsd,
# interleaved over several rounds (Release build); the large job over wss and over ws, and the page's
# upload beside what the loopback socket carries (the file written straight to the device), beside what the
# page alone sends to a peer that discards, and the processor time of the page's thread in the agent beside
# the page's own. Prints the figures; asserts nothing, not part of the tests.
# BENCH_ROUNDS, BENCH_BIG_ROUNDS, BENCH_BIG_MB and BENCH_SERIES change the rounds and sizes;
# BENCH_PAGE_WRITE_KB how large the large job's page writes its frames (1024; 0: 4 KB frames, a write each).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target kestrane kestrane_bench_printjob >/dev/null
"$build/bench/kestrane_bench_printjob" "$build/shell/kestrane"
