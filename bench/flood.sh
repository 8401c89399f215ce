#!/usr/bin/env bash
# Silent sockets and half-open TLS handshakes held by another process while a new page connects, with
# the descriptor limit as it is and at 1,024 (as some sessions have), from this account and, when run
# as root, a second one (Release build). Prints the figures; asserts nothing, not part of the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"
other=${BENCH_OTHER_UID:-54321}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-3}" --target kestrane_bench_flood >/dev/null
bench="$build/bench/kestrane_bench_flood"
"$bench" wss silent 3000
"$bench" ws silent 3000
if [ "$(id -u)" = 0 ]; then "$bench" wss silent 3000 "$other"; fi
"$bench" wss hello 1000
"$bench" wss hello 3000
prlimit --nofile=1024:1024 "$bench" wss silent 900
if [ "$(id -u)" = 0 ]; then prlimit --nofile=1024:1024 "$bench" wss silent 900 "$other"; fi
prlimit --nofile=1024:1024 "$bench" wss hello 1000
