#!/usr/bin/env bash
# One text message near the 64 MB bound (as a request id) while another page pings, over ws and wss
# (Release build). Prints the figures; asserts nothing, not part of the tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${BENCH_BUILD:-$top/build-bench}"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTRANE_BENCH=ON -DKESTRANE_TESTS=ON >/dev/null
cmake --build "$build" -j"${BENCH_JOBS:-3}" --target kestrane_bench_large_message >/dev/null
for scheme in ws wss; do
  "$build/bench/kestrane_bench_large_message" "$scheme" "${BENCH_MEGABYTES:-60}" "${BENCH_ROUNDS:-3}"
done
